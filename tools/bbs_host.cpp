// The host's side of the shared BBS files, for gwick-host, the test rig and
// the stress run: the layout, XTRN.DAT, USER/NAME.DAT and NODE.DAB, all
// locked by the door's own rule through the door's platform layer.
#include "bbs_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "startup/dorinfo_drop.h"

namespace {

// A door holds a lock for a moment, a stopped door for as long as it is
// stopped: the host waits up to this long before it gives up.
constexpr int LOCK_WAIT_MS = 20000;
// Only these sleeps count toward LOCK_WAIT_MS, not the time the tries take: 20000 over 2 gives
// 10001 tries, with the real wait somewhat longer.
constexpr int LOCK_RETRY_MS = 2;
constexpr int MAX_NODES = 255;

// A directory that already exists counts as made, but a plain file of that name does not. Only the
// last part of the path is created, so the parent must exist first.
bool make_dir(const std::string& path) {
    struct stat st;
    return mkdir(path.c_str(), 0777) == 0 ||
           (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Reads by position from byte 0, so the handle's file position plays no part. An empty file
// succeeds with an empty string; an unknown length or a short read fails. Callers hold the lock,
// so the length stays true while the bytes are read.
bool read_all(int handle, std::string* out) {
    int64_t length = pf_length(handle);
    out->assign(size_t(std::max<int64_t>(length, 0)), '\0');
    return length >= 0 && pread(handle, out->data(), out->size(), 0) == ssize_t(out->size());
}

// A short write counts as failure. Writing past the end lengthens the file, which is how records
// are added.
bool write_at(int handle, const void* data, size_t size, int64_t at) {
    return pwrite(handle, data, size, off_t(at)) == ssize_t(size);
}

// Opens a file of the host for reading and writing (creating it when asked),
// the name found case-blind; below 0 on failure.
int open_shared(const std::string& path, bool create) {
    return pf_open(path.c_str(), create ? PF_RDWR | PF_CREATE : PF_RDWR);
}

// Sizes are compared first, so "Ann" does not match "Anna"; case is then ignored.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// A name as it lies in a record: up to the padding or the line end.
std::string record_name(const std::string& data, size_t offset, int width) {
    std::string name;
    // A name of full width has no padding to stop at, so the width ends it. The size check lets a
    // record cut off by the end of the file give the bytes it has.
    for (int i = 0; i < width && offset + size_t(i) < data.size(); i++) {
        char c = data[offset + size_t(i)];
        if (c == '\x03' || c == '\r') break;
        name += c;
    }
    return name;
}

} // namespace

// ---- The layout ----

bbs_paths bbs_paths_under(const std::string& root) {
    // The control and data directories end in a slash because file names are joined straight onto
    // them; the game directory does not.
    return {root, root + "/GAME", root + "/CTRL/", root + "/DATA/"};
}

std::string bbs_node_dir(const std::string& root, int node) {
    return root + "/NODE" + std::to_string(node) + "/";
}

bool bbs_make_dirs(const bbs_paths& p, int nodes, std::string* failed) {
    // Parents stand before their children: the root first, then the data directory before USER and
    // MSGS, because make_dir creates one level at a time.
    std::vector<std::string> dirs = {p.root,     p.game_dir,          p.ctrl_dir,
                                     p.data_dir, p.data_dir + "USER", p.data_dir + "MSGS"};
    for (int n = 1; n <= nodes; n++) dirs.push_back(bbs_node_dir(p.root, n));
    for (const std::string& d : dirs)
        if (!make_dir(d)) {
            *failed = d;
            // Stops at the first failure and names it; directories made before it stay.
            return false;
        }
    return true;
}

std::string node_dab_path(const bbs_paths& p) {
    return pf_system_path((p.ctrl_dir + "NODE.DAB").c_str());
}

std::string name_dat_path(const bbs_paths& p) {
    return pf_system_path((p.data_dir + "USER/NAME.DAT").c_str());
}

std::string message_file_path(const bbs_paths& p, int node) {
    char name[16];
    // The number is padded to three digits, so node 7 gives MSGS/N007.MSG: 13 characters and the
    // ending zero, within the 16 bytes.
    std::snprintf(name, sizeof name, "MSGS/N%03d.MSG", node);
    return pf_system_path((p.data_dir + name).c_str());
}

// ---- The drop file ----

std::string door32_file_text(const door32_file& d) {
    // A line's place is its only label, so the order must not change. An empty name still takes up
    // its line, which keeps the later ones in position.
    std::string lines[] = {std::to_string(d.comm_type),
                           std::to_string(d.handle),
                           std::to_string(d.baud),
                           d.bbs_name,
                           std::to_string(d.user_number),
                           d.real_name,
                           d.alias,
                           std::to_string(d.security_level),
                           std::to_string(d.minutes_left),
                           std::to_string(d.emulation),
                           std::to_string(d.node)};
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

namespace {

// The last line gets its CR LF too, and an empty entry becomes a blank line, so entry n is always
// line n of the text.
std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

std::string door_sys_text(const classic_caller& c) {
    // All 52 lines exist from the start, so those not set below, such as 37 to 52, come out blank
    // rather than missing.
    std::vector<std::string> l(52, "");
    // Takes line numbers counted from 1 and returns a reference, so at(10) assigns l[9].
    auto at = [&](int n) -> std::string& { return l[size_t(n) - 1]; };
    at(1) = "COM0:";
    at(2) = "0";
    at(3) = "8";
    at(4) = std::to_string(c.node);
    at(5) = "N";
    for (int n : {6, 7, 8, 9}) at(n) = "Y";
    at(10) = c.real_name;
    at(11) = "Earth";
    at(12) = at(13) = at(14) = "555-0100";
    at(15) = std::to_string(c.security_level);
    at(16) = "1";
    at(17) = "01/01/26";
    at(18) = std::to_string(c.seconds_left);
    // The same time left in whole minutes, rounded down: 3599 seconds gives 59.
    at(19) = std::to_string(c.seconds_left / 60);
    at(20) = c.ansi ? "GR" : "NG";
    at(21) = std::to_string(c.screen_rows);
    at(22) = "N";
    at(23) = at(24) = "";
    at(25) = "12/31/99";
    at(26) = std::to_string(c.user_number);
    at(27) = "Z";
    for (int n = 28; n <= 34; n++) at(n) = "0";
    at(35) = c.sysop_name;
    at(36) = c.alias;
    return crlf_lines(l);
}

std::string dorinfo_text(const classic_caller& c) {
    auto split = [](const std::string& name, std::string* first, std::string* last) {
        // Splits at the first blank only: "Mary Ann Smith" gives "Mary" and "Ann Smith". A single
        // word becomes the first name and leaves the last name empty.
        size_t blank = name.find(' ');
        *first = name.substr(0, blank);
        *last = blank == std::string::npos ? "" : name.substr(blank + 1);
    };
    std::string sysop_first, sysop_last, first, last;
    split(c.sysop_name, &sysop_first, &sysop_last);
    // This format has room for one caller name, and it is the alias; the real name is not written
    // here, unlike in the other two classic formats.
    split(c.alias, &first, &last);
    return crlf_lines({c.bbs_name, sysop_first, sysop_last, "COM0", "0 BAUD,N,8,1", "0", first,
                       last, "Earth", c.ansi ? "2" : "0", std::to_string(c.security_level),
                       std::to_string(c.seconds_left / 60), "-1"});
}

std::string chain_txt_text(const classic_caller& c) {
    // Unset lines read "0" here, not blank as in door_sys_text, so the lines that must be empty, 4
    // and 19, are cleared explicitly.
    std::vector<std::string> l(31, "0");
    auto at = [&](int n) -> std::string& { return l[size_t(n) - 1]; };
    at(1) = std::to_string(c.user_number);
    at(2) = c.alias;
    at(3) = c.real_name;
    at(4) = "";
    at(5) = "42";
    at(6) = "M";
    at(8) = "01/01/26";
    at(9) = "80";
    at(10) = std::to_string(c.screen_rows);
    at(11) = std::to_string(c.security_level);
    at(14) = c.ansi ? "1" : "0";
    at(15) = "1";
    // Seconds are written with two decimals: 3600 becomes "3600.00".
    at(16) = std::to_string(c.seconds_left) + ".00";
    at(17) = "C:\\WWIV\\GFILES\\";
    at(18) = "C:\\WWIV\\DATA\\";
    at(19) = "";
    at(20) = "0";
    at(21) = "0";
    at(22) = "0";
    at(23) = c.bbs_name;
    at(24) = c.sysop_name;
    return crlf_lines(l);
}

} // namespace

std::string classic_drop_text(classic_drop kind, const classic_caller& c) {
    switch (kind) {
    case classic_drop::door_sys:
        return door_sys_text(c);
    case classic_drop::dorinfo:
        return dorinfo_text(c);
    case classic_drop::chain_txt:
        // Leaves the switch for the return below it, which also gives a value on every path out of
        // the function.
        break;
    }
    return chain_txt_text(c);
}

std::string classic_drop_name(classic_drop kind, int node) {
    if (kind == classic_drop::door_sys) return "door.sys";
    if (kind == classic_drop::chain_txt) return "chain.txt";
    // Only this kind has a name that depends on the node number.
    std::string name = dorinfo_name_for(node);
    // The cast matters: tolower is undefined for a negative char other than EOF.
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return name;
}

// Case is ignored, but the whole word must match: "dorinfo" is accepted without a number. On an
// unknown name the result is false and *kind is left as it was.
bool classic_drop_from_name(const std::string& name, classic_drop* kind) {
    if (strcasecmp(name.c_str(), "door.sys") == 0)
        *kind = classic_drop::door_sys;
    else if (strcasecmp(name.c_str(), "dorinfo") == 0)
        *kind = classic_drop::dorinfo;
    else if (strcasecmp(name.c_str(), "chain") == 0 || strcasecmp(name.c_str(), "chain.txt") == 0)
        *kind = classic_drop::chain_txt;
    else
        return false;
    return true;
}

bool write_classic_drop(const std::string& node_dir, classic_drop kind, const classic_caller& c) {
    // Earlier drop files are removed first, whichever kind they were, so that an old caller's data
    // does not lie beside the new file.
    std::vector<std::string> others = {"XTRN.DAT", "DOOR32.SYS", "DOOR.SYS", "CHAIN.TXT"};
    // Every node's DORINFO name is removed, not just this node's, since the directory may hold one
    // written under another number.
    for (int n = 1; n <= DORINFO_NODE_MAX; n++) others.push_back(dorinfo_name_for(n));
    for (const std::string& name : others) {
        std::string path = pf_system_path((node_dir + name).c_str());
        // A file that was not there is fine. Any other error stops before the new drop file is
        // written, though earlier names in the list are already gone.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    }
    std::string path = node_dir + classic_drop_name(kind, c.node);
    // Binary mode, so the CR LF pairs already in the text are written unchanged.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::string text = classic_drop_text(kind, c);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write; it also reports data
    // that could not be flushed.
    return std::fclose(f) == 0 && ok;
}

std::string drop_file_text(const drop_file& d) {
    std::vector<std::string> lines = {
        d.user_name,                      // 1
        d.bbs_name,                       // 2
        d.sysop_name,                     // 3
        d.sysop_name,                     // 4 chat partner
        d.ctrl_dir,                       // 5
        d.data_dir,                       // 6
        std::to_string(d.node_count),     // 7
        std::to_string(d.node),           // 8
        std::to_string(d.time_left),      // 9 seconds left
        std::string(1, d.terminal),       // 10
        std::to_string(d.screen_rows),    // 11
        "0",                              // 12 credits
        std::to_string(d.security_level), // 13
        "0",                              // 14
        "00/00/00",                       // 15 expiration date
        "M",                              // 16
        std::to_string(d.user_number),    // 17
        "000-000-0000",                   // 18 phone
        "0",                              // 19 connection_check: nothing to watch
        "0",                              // 20 com port
        "0",                              // 21 UART address (hex)
        "0",                              // 22 rate
        "N",                              // 23
        "N",                              // 24
    };
    for (int i = 25; i <= 30; i++) lines.emplace_back();
    lines.emplace_back("0");                            // 31 status word address
    lines.push_back(std::to_string(d.programs.size())); // 32
    for (const std::string& p : d.programs) lines.push_back(p);
    const char* trailing[] = {"", "", "", "", "0", "", "", "", "", "", "0", ""}; // L+1..L+12
    for (const char* t : trailing) lines.emplace_back(t);
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// ---- NAME.DAT ----

std::string name_dat_record(const std::string& name, int width) {
    // A longer name is cut and a shorter one padded, so each record takes width + 2 bytes. "Abe"
    // at width 25 is 3 letters, 22 fill bytes and CR LF, 27 in all. An empty name gives nothing
    // but fill, which reads back as empty.
    std::string rec = name.substr(0, size_t(width));
    rec.resize(size_t(width), '\x03');
    return rec + "\r\n";
}

int name_dat_width(const std::string& data) {
    // Byte 25 tells the widths apart: it is the CR after a first name of 25, but still inside the
    // name field of a 30-wide record. A file too short to hold that byte gets the default width.
    if (data.size() < 26 || data[25] == '\r') return NAME_DAT_WIDTH;
    return 30;
}

std::string name_dat_name(const std::string& data, int user) {
    // User numbers start at 1. An empty result stands for an invalid number, a blank record and a
    // record past the end alike.
    if (user < 1) return "";
    int width = name_dat_width(data);
    // At width 25, user 3 starts at 2 * 27 = 54.
    size_t offset = size_t(user - 1) * size_t(width + 2);
    return offset < data.size() ? record_name(data, offset, width) : "";
}

bool name_dat_set(const std::string& path, int user, const std::string& name) {
    int fd = open_shared(path, true);
    if (fd < 0) return false;
    // The lock comes before the read because the width and the length found there decide where the
    // record goes.
    int64_t held = host_lock_whole(fd);
    std::string data;
    bool ok = held >= 0 && read_all(fd, &data);
    if (ok) {
        int width = name_dat_width(data);
        size_t size = size_t(width + 2);
        size_t offset = size_t(user - 1) * size;
        std::string add;
        // Fills any gap with blank records. With two 27-byte records in the file and user 5 to
        // set, the offset is 108, so blanks are added for 54 and 81, users 3 and 4.
        for (size_t at = data.size() / size * size; at < offset; at += size)
            add += name_dat_record("", width);
        add += name_dat_record(name, width);
        // Starts at the last whole record's end when growing, so a partial tail is overwritten, or
        // at the user's own record when it already exists: 54 in the example above, 0 for user 1.
        size_t from = std::min(data.size() / size * size, offset);
        ok = write_at(fd, add.data(), add.size(), int64_t(from));
    }
    // Unlocks the length that was locked, not the length the file has grown to.
    if (held >= 0) host_unlock_whole(fd, held);
    pf_close(fd);
    return ok;
}

/* The file is locked while it is searched and grown, so two hosts logging
   callers on at once never give one number to two people. */
int name_dat_find_or_add(const std::string& path, const std::string& name) {
    // The file is not created here; a missing one is reported and gives -1, as every other failure
    // does.
    int fd = open_shared(path, false);
    if (fd < 0) {
        std::fprintf(stderr, "gwick-host: cannot open %s\n", path.c_str());
        return -1;
    }
    int user = -1;
    int64_t held = host_lock_whole(fd);
    std::string data;
    if (held < 0 || !read_all(fd, &data)) {
        std::fprintf(stderr, "gwick-host: cannot lock and read %s\n", path.c_str());
    } else {
        int width = name_dat_width(data);
        size_t size = size_t(width + 2);
        // A partial record at the end is not counted and is overwritten by the next one added: 60
        // bytes at 27 each count as 2, and the new user 3 goes to byte 54.
        size_t count = data.size() / size;
        for (size_t i = 0; i < count && user < 0; i++)
            if (same_name(record_name(data, i * size, width), name)) user = int(i + 1);
        // The next number would be 65536, which no longer fits the 16 bits of a user number.
        if (user < 0 && count >= 65535) {
            std::fprintf(stderr, "gwick-host: NAME.DAT is full\n");
        } else if (user < 0) {
            std::string rec = name_dat_record(name, width);
            // The number is given out only once the whole record is written; otherwise user stays
            // -1.
            if (write_at(fd, rec.data(), rec.size(), int64_t(count * size)))
                user = int(count + 1);
            else
                std::fprintf(stderr, "gwick-host: cannot add %s to NAME.DAT\n", name.c_str());
        }
    }
    if (held >= 0) host_unlock_whole(fd, held);
    pf_close(fd);
    return user;
}

// ---- NODE.DAB ----

int node_dab_open(const std::string& path) {
    return open_shared(path, false);
}

void node_dab_close(int handle) {
    // Accepts the negative handle of a failed open, so callers may close without checking.
    if (handle >= 0) pf_close(handle);
}

int node_dab_count(int handle) {
    // Division drops a partial last record, and the result is kept within 0 to MAX_NODES however
    // long the file is.
    int64_t n = pf_length(handle) / NODE_RECORD_SIZE;
    return n < 0 ? 0 : n > MAX_NODES ? MAX_NODES : int(n);
}

bool node_dab_read(int handle, int node, node_rec* rec) {
    uint8_t raw[NODE_RECORD_SIZE];
    // Takes no lock itself. On a short read, *rec is left untouched, which node_dab_update relies
    // on for its blank record.
    if (pread(handle, raw, sizeof raw, off_t(node_offset(node))) != NODE_RECORD_SIZE) return false;
    *rec = decode_node_rec(raw);
    return true;
}

bool node_dab_update(int handle, int node, const std::function<bool(node_rec*)>& change,
                     bool missing_is_free) {
    // The lock is held from before the read until after the write, with the callback run in
    // between, so the callback should be quick: others wait for it.
    int64_t held = host_lock_whole(handle);
    if (held < 0) return false;
    node_rec rec{};
    // With missing_is_free, a record that cannot be read is handed to the callback as a blank one.
    // If the callback returns false nothing is written, and the caller gets false too.
    bool ok = (node_dab_read(handle, node, &rec) || missing_is_free) && change(&rec);
    if (ok) {
        uint8_t raw[NODE_RECORD_SIZE];
        encode_node_rec(rec, raw);
        ok = write_at(handle, raw, sizeof raw, node_offset(node));
    }
    host_unlock_whole(handle, held);
    return ok;
}

// Replaces the whole record without looking at what is there. To change some fields and keep the
// rest, use node_dab_update.
bool node_dab_write(int handle, int node, const node_rec& rec) {
    int64_t held = host_lock_whole(handle);
    if (held < 0) return false;
    uint8_t raw[NODE_RECORD_SIZE];
    encode_node_rec(rec, raw);
    bool ok = write_at(handle, raw, sizeof raw, node_offset(node));
    host_unlock_whole(handle, held);
    return ok;
}

bool node_dab_grow(const std::string& path, int nodes) {
    int fd = open_shared(path, true);
    if (fd < 0) return false;
    int64_t held = host_lock_whole(fd);
    bool ok = held >= 0;
    uint8_t raw[NODE_RECORD_SIZE];
    encode_node_rec(node_rec{}, raw);
    // The count is taken under the lock, and existing records are left alone: a file of 3 grown to
    // 5 gets blank records 4 and 5. If there are enough already, nothing is written.
    for (int n = node_dab_count(fd) + 1; n <= nodes && ok; n++)
        ok = write_at(fd, raw, sizeof raw, node_offset(n));
    if (held >= 0) host_unlock_whole(fd, held);
    pf_close(fd);
    return ok;
}

// ---- The lock rule ----

/* The door changes NODE.DAB (and its other shared files) only under a lock
   of the whole file, from its first byte to its length, and never less than
   the first byte; it takes it without waiting and tries again. The host
   does the same, so a host change and a door's read-modify-write of a
   record never interleave, whichever record either touches. */
int64_t host_lock_whole(int handle) {
    if (handle < 0) return -1;
    for (int waited = 0; waited <= LOCK_WAIT_MS; waited += LOCK_RETRY_MS) {
        // Measured again on each try, because the file may have grown while another holder had it.
        int64_t size = pf_length(handle);
        int64_t length = size > 0 ? size : 1;
        int r = pf_lock(handle, 0, length);
        // The locked length is returned for the caller to pass to host_unlock_whole.
        if (r == PF_OK) return length;
        // Only a refusal, meaning someone else holds the lock, is worth another try; other errors
        // give up at once with -1.
        if (r != PF_REFUSED) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(LOCK_RETRY_MS));
    }
    return -1;
}

void host_unlock_whole(int handle, int64_t length) {
    // The length must be the one host_lock_whole returned, even if the file has grown since. The
    // -1 of a failed lock is ignored.
    if (handle >= 0 && length > 0) pf_unlock(handle, 0, length);
}

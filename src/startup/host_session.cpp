// The host's drop file found and read into the one host_session of the run.
// For XTRN.DAT (and the optional INTRSBBS.DAT) NODE.DAB is opened for the
// whole run and the width of the names in USER\NAME.DAT found out; the other
// drop files come with the game's own node list.
#include "startup/host_session.h"

#include "nodes/door_nodes.h"
#include "nodes/node_status.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "sharedfile/shared_file.h"
#include "startup/chain_drop.h"
#include "startup/command_line.h"
#include "startup/door32_drop.h"
#include "startup/door_log.h"
#include "startup/door_sys_drop.h"
#include "startup/dorinfo_drop.h"
#include "startup/text_drop.h"
#include "startup/text_helpers.h"
#include "terminal/output.h"

host_session gw_session;

namespace {

constexpr size_t DROP_READ_MAX = 80; // characters per read, the line end included
constexpr size_t DIR_MAX = 127;
// A directory line read whole: past the longest directory there may be, so
// an over-long one is seen as such instead of spilling into the next line.
constexpr size_t DIR_LINE_MAX = 4096;

// A reader of a DOS text file held in memory (read in one locked read, not a
// lock per block): CR LF reads as LF, Ctrl-Z ends the file, and each read
// takes at most 80 characters, so a longer line spills into the next read
// exactly as the host's other doors see it.
struct drop_reader {
    std::string data;
    size_t pos = 0;
    bool at_end = false;
};

// Past any drop file a host writes (32 + 65535 + 12 lines of 80 bytes).
constexpr long DROP_FILE_MAX = 8L << 20;

int next_byte(drop_reader* r) {
    if (r->at_end || r->pos >= r->data.size()) {
        r->at_end = true;
        return -1;
    }
    return static_cast<unsigned char>(r->data[r->pos++]);
}

int peek_byte(drop_reader* r) {
    int ch = next_byte(r);
    if (ch >= 0) r->pos--;
    return ch;
}

// One read of at most max characters (80 but for the directory lines).
// False when the file had nothing left. The text stops at a NUL byte, as the
// C string of the original read did, but the read still takes its full
// count of characters.
bool read_drop_line(drop_reader* r, std::string* line, size_t max = DROP_READ_MAX) {
    line->clear();
    bool cut = false;
    size_t count = 0;
    while (count < max) {
        int ch = next_byte(r);
        if (ch < 0) break;
        if (ch == 0x1A) {
            r->at_end = true;
            break;
        }
        if (ch == '\r' && peek_byte(r) == '\n') ch = next_byte(r);
        count++;
        if (ch == 0) cut = true;
        if (!cut) line->push_back(static_cast<char>(ch));
        if (ch == '\n') break;
    }
    return count > 0;
}

void break_handler() {
    output_aborted = 1;
}

// The BBS name, like the names of name_field, may come in UTF-8.
std::string text_field(const std::string& line, size_t max) {
    std::string text = utf8_to_cp437(line).substr(0, max);
    strip_line_end(text);
    return text;
}

/* Lines 5 and 6. A line starting with "." is taken relative to the node
   directory; any other is an absolute directory. Both are taken whole, read
   up to their line end rather than in the 80 characters of the other lines,
   and may hold up to the 127 characters a node directory may: a BBS kept
   under a deep mount point has control and data directories well past the
   40 characters of a DOS path, and cutting one would name some other
   directory. False when the directory does not fit in 127 characters. */
bool dir_field(const std::string& line, const char* what, std::string* dir) {
    *dir = !line.empty() && line[0] == '.' ? gw_session.node_dir + line : line;
    strip_line_end(*dir);
    if (dir->size() <= DIR_MAX) return true;
    std::string msg =
        std::string("ERROR: ") + what + " directory is too long (more than 127 characters).";
    emit_raw_error_line(msg.c_str());
    return false;
}

long decimal_field(const std::string& line) {
    return parse_decimal(line.c_str());
}

bool read_caller_lines(drop_reader* r) {
    std::string line;
    auto next = [&]() { read_drop_line(r, &line); };
    next();
    gw_session.user_name = name_field(line, 25);
    next();
    gw_session.bbs_name = text_field(line, 40);
    next();
    gw_session.sysop_name = name_field(line, 40);
    next();
    gw_session.chat_partner_name = name_field(line, 40);
    read_drop_line(r, &line, DIR_LINE_MAX);
    if (!dir_field(line, "Control", &gw_session.control_dir)) return false;
    read_drop_line(r, &line, DIR_LINE_MAX);
    if (!dir_field(line, "Data", &gw_session.data_dir)) return false;
    next();
    gw_session.node_count = static_cast<uint8_t>(decimal_field(line));
    next();
    gw_session.node_read = decimal_field(line);
    gw_session.node_number = static_cast<uint8_t>(gw_session.node_read);
    next();
    gw_session.time_left = static_cast<int32_t>(decimal_field(line));
    gw_session.session_start = pf_now_seconds();
    gw_session.last_key_time = gw_session.session_start;
    next();
    gw_session.ansi_enabled = !line.empty() && (line[0] == 'Y' || line[0] == 'M');
    gw_session.color_enabled = !line.empty() && line[0] == 'Y';
    next();
    gw_session.screen_rows = static_cast<uint8_t>(decimal_field(line));
    next(); // 12: not used
    next();
    gw_session.security_level = static_cast<uint8_t>(decimal_field(line));
    for (int n = 14; n <= 16; n++) next();
    next();
    gw_session.user_number = static_cast<uint16_t>(decimal_field(line));
    next(); // 18: not used
    next();
    gw_session.connection_check = static_cast<int16_t>(decimal_field(line));
    for (int n = 20; n <= 30; n++) next();
    next();
    gw_session.status_word_address = static_cast<uint32_t>(decimal_field(line));
    return true;
}

void read_program_lines(drop_reader* r) {
    std::string line;
    read_drop_line(r, &line);
    gw_session.program_count = static_cast<uint16_t>(decimal_field(line));
    gw_session.program_names.assign(gw_session.program_count, "none");
    for (std::string& name : gw_session.program_names) {
        read_drop_line(r, &line);
        name = name_field(line, line.size()); // the whole read, uncut
    }
    // Lines L + 1 to L + 12 belong to the host; nothing in them is used.
    for (int n = 1; n <= 12; n++) read_drop_line(r, &line);
}

bool read_xtrn_dat(const std::string& path) {
    drop_reader r;
    if (!read_host_file(path, DROP_FILE_MAX, &r.data)) return false;
    bool ok = read_caller_lines(&r);
    if (ok) read_program_lines(&r);
    return ok;
}

// INTRSBBS.DAT, when the host left one, replaces the status-word address and
// is used up by this read.
bool read_status_override() {
    std::string dos_path = gw_session.node_dir + "INTRSBBS.DAT";
    if (!file_exists(dos_path.c_str())) return true;
    // Read and removed by its name on disk, which the node directory's one
    // read has given.
    std::string path = pf_system_path(dos_path.c_str());
    drop_reader r;
    if (!read_host_file(path, DROP_FILE_MAX, &r.data)) return false;
    std::string line;
    read_drop_line(&r, &line);
    gw_session.status_word_address = static_cast<uint32_t>(decimal_field(line));
    pf_unlink(path.c_str());
    return true;
}

void set_display_defaults() {
    set_color(7);
    set_menu_colors(0x0F, 0x02);
    set_prompt_color(0x0B);
    gw_term.line_count = 0;
    output_aborted = 0;
    message_default_node = 0; // the message prompt offers no node yet
}

bool open_node_file() {
    std::string dos_path = gw_session.control_dir + "NODE.DAB";
    int fd = pf_open(dos_path.c_str(), PF_RDWR);
    if (fd < 0) {
        std::string path = pf_system_path(dos_path.c_str());
        emit_crlf();
        emit_fmt_line("\aError opening %s", path.c_str());
        door_log_shown(pf_error_text(), "Error opening %s", path.c_str());
        return false;
    }
    gw_session.node_file = fd;
    return true;
}

// A 25-wide record has its CR right after the name, at byte 25. The path is
// the one on disk, so a message about it names the file as it is spelled.
bool probe_name_width() {
    std::string dos_path = gw_session.data_dir + "USER\\NAME.DAT";
    // Opened as it is first; only a file that is not there is looked up
    // again, for a message that names it as spelled on disk.
    int fd = pf_open(dos_path.c_str(), PF_READ);
    if (fd < 0) fd = share_open_read(pf_system_path(dos_path.c_str()).c_str());
    if (fd < 0) return false;
    unsigned char buf[30] = {};
    // The host's file, which no door locks: one plain read.
    pf_peek_at(fd, 0, buf, 26);
    pf_close(fd);
    gw_session.name_width = buf[25] == '\r' ? 25 : 30;
    return true;
}

struct drop_entry {
    drop_kind kind;
    const char* name;
};
// The search order of a node directory. DORINFO#.DEF stands for its 36 names.
const drop_entry DROP_FILES[] = {
    {drop_kind::xtrn_dat, "XTRN.DAT"},      {drop_kind::door32_sys, "DOOR32.SYS"},
    {drop_kind::door_sys, DOOR_SYS_NAME},   {drop_kind::dorinfo_def, DORINFO_KIND},
    {drop_kind::chain_txt, CHAIN_TXT_NAME},
};

// The DORINFO file names in the order they are looked for: the node's own
// first when the node is known, then 1 to 9, 0 and A to Z.
std::vector<std::string> dorinfo_names(long node) {
    std::vector<std::string> names;
    std::string own = dorinfo_name_for(int(node));
    if (!own.empty()) names.push_back(own);
    for (int n = 1; n <= DORINFO_NODE_MAX; n++)
        if (dorinfo_name_for(n) != own) names.push_back(dorinfo_name_for(n));
    return names;
}

void report_no_drop_file(const std::string& dir) {
    std::string looked;
    for (const drop_entry& e : DROP_FILES) {
        if (!looked.empty()) looked += e.kind == drop_kind::chain_txt ? " and " : ", ";
        looked += e.name;
        if (e.kind == drop_kind::dorinfo_def) looked += " (DORINFO1.DEF to DORINFOZ.DEF)";
    }
    std::string msg =
        "ERROR: No drop file in " + pf_system_path(dir.c_str()) + ": looked for " + looked + ".";
    emit_raw_error_line(msg.c_str());
}

bool read_drop_by_kind() {
    const std::string& path = gw_session.drop_path;
    switch (gw_session.drop) {
    case drop_kind::xtrn_dat:
        return read_xtrn_dat(path) && read_status_override();
    case drop_kind::door32_sys:
        return read_door32_drop(path);
    case drop_kind::door_sys:
        return read_door_sys_drop(path);
    case drop_kind::dorinfo_def:
        return read_dorinfo_drop(path);
    case drop_kind::chain_txt:
        return read_chain_drop(path);
    case drop_kind::none:
        break;
    }
    return false;
}

/* What the command line adds to the drop file: --node overrides the node
   the file gives (CHAIN.TXT gives none at all), and a BBS name is always
   there for the closing line: the file's, --bbs-name's or "the BBS". */
bool apply_command_line() {
    if (gw_options.node != 0) drop_set_node(gw_options.node);
    if (gw_session.bbs_name.empty())
        gw_session.bbs_name = gw_options.bbs_name.empty() ? "the BBS" : gw_options.bbs_name;
    if (gw_session.drop != drop_kind::chain_txt || gw_session.node_read != 0) return true;
    std::string msg =
        "ERROR: " + gw_session.drop_path + " names no node: start the door with --node N as well.";
    emit_raw_error_line(msg.c_str());
    return false;
}

} // namespace

drop_kind drop_kind_of_name(const std::string& file_name) {
    if (dorinfo_node_of(file_name) != 0) return drop_kind::dorinfo_def;
    for (const drop_entry& e : DROP_FILES)
        if (e.kind != drop_kind::dorinfo_def && drop_equals_blind(file_name, e.name)) return e.kind;
    return drop_kind::none;
}

drop_kind find_drop_file(const std::string& dir, long node, std::string* path) {
    for (const drop_entry& e : DROP_FILES) {
        std::vector<std::string> names = {e.name};
        if (e.kind == drop_kind::dorinfo_def) names = dorinfo_names(node);
        for (const std::string& name : names) {
            std::string spelled = dir + name;
            if (!file_exists(spelled.c_str())) continue;
            *path = pf_system_path(spelled.c_str());
            return e.kind;
        }
    }
    return drop_kind::none;
}

bool load_host_session() {
    gw_term.capture_enabled = true;
    console_set_break_handler(break_handler);
    gw_session.desqview_version = SCHEDULER_VERSION;
    // The drop files and INTRSBBS.DAT are looked for in one read of the node
    // directory, not one look-up per name.
    pf_hold_listings(true);
    if (gw_session.drop == drop_kind::none)
        gw_session.drop =
            find_drop_file(gw_session.node_dir, gw_options.node, &gw_session.drop_path);
    bool read = gw_session.drop != drop_kind::none && read_drop_by_kind();
    pf_hold_listings(false);
    if (gw_session.drop == drop_kind::none) {
        report_no_drop_file(gw_session.node_dir);
        return false;
    }
    if (!read || !apply_command_line()) return false;
    set_display_defaults();
    if (gw_session.drop != drop_kind::xtrn_dat) return open_door_node_list();
    if (!open_node_file()) return false;
    return probe_name_width();
}

bool read_host_file(const std::string& path, long max, std::string* text) {
    int fd = pf_open(path.c_str(), PF_READ);
    if (fd < 0) {
        emit_raw_error_line(("Can't open " + pf_system_path(path.c_str())).c_str());
        return false;
    }
    share_read_whole(fd, max, text);
    pf_close(fd);
    return true;
}

bool file_exists(const char* path) {
    return pf_exists(path);
}

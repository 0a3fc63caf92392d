// The host's drop file XTRN.DAT (and the optional INTRSBBS.DAT) read into the
// one host_session of the run; NODE.DAB opened for the whole run; the width
// of the names in USER\NAME.DAT found out.
#include "startup/host_session.h"

#include "nodes/door_nodes.h"
#include "nodes/node_status.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "sharedfile/shared_file.h"
#include "startup/door32_drop.h"
#include "startup/door_log.h"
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
    emit_raw_line(msg.c_str());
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
    gw_session.node_number = static_cast<uint8_t>(decimal_field(line));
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

bool read_drop_file() {
    std::string path = gw_session.node_dir + "XTRN.DAT";
    drop_reader r;
    if (!read_host_file(path, DROP_FILE_MAX, &r.data)) return false;
    bool ok = read_caller_lines(&r);
    if (ok) read_program_lines(&r);
    return ok;
}

// INTRSBBS.DAT, when the host left one, replaces the status-word address and
// is used up by this read.
bool read_status_override() {
    std::string path = gw_session.node_dir + "INTRSBBS.DAT";
    if (!file_exists(path.c_str())) return true;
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
    std::string path = gw_session.control_dir + "NODE.DAB";
    int fd = pf_open(path.c_str(), PF_RDWR);
    if (fd < 0) {
        emit_crlf();
        emit_fmt_line("\aError opening %s", path.c_str());
        door_log_shown(pf_error_text(), "Error opening %s", path.c_str());
        return false;
    }
    gw_session.node_file = fd;
    return true;
}

// A 25-wide record has its CR right after the name, at byte 25.
bool probe_name_width() {
    std::string path = gw_session.data_dir + "USER\\NAME.DAT";
    int fd = share_open_read(path.c_str());
    if (fd < 0) return false;
    unsigned char buf[30] = {};
    // The host's file, which no door locks: one plain read.
    pf_peek_at(fd, 0, buf, 26);
    pf_close(fd);
    gw_session.name_width = buf[25] == '\r' ? 25 : 30;
    return true;
}

} // namespace

bool load_host_session() {
    gw_term.capture_enabled = true;
    console_set_break_handler(break_handler);
    gw_session.desqview_version = SCHEDULER_VERSION;
    if (door32_drop_present()) {
        if (!read_door32_drop()) return false;
        set_display_defaults();
        return open_door_node_list();
    }
    if (!read_drop_file()) return false;
    if (!read_status_override()) return false;
    set_display_defaults();
    if (!open_node_file()) return false;
    return probe_name_width();
}

bool read_host_file(const std::string& path, long max, std::string* text) {
    int fd = pf_open(path.c_str(), PF_READ);
    if (fd < 0) {
        emit_raw_line(("Can't open " + path).c_str());
        return false;
    }
    share_read_whole(fd, max, text);
    pf_close(fd);
    return true;
}

bool file_exists(const char* path) {
    return pf_exists(path);
}

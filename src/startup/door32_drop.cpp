// DOOR32.SYS read into the host_session: one field per line, CR LF or LF
// line ends, missing lines empty. Only what the game uses is kept: the BBS
// name, the caller, the security level, the time left, the terminal and the
// node; the rest of the session is the fixed values such hosts imply.
#include "startup/door32_drop.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/telnet_line.h"
#include "startup/host_session.h"
#include "startup/text_helpers.h"
#include "terminal/output.h"

door32_line gw_door32;

namespace {

constexpr const char* DROP_NAME = "DOOR32.SYS";
constexpr int LINE_COUNT = 11;
constexpr long DROP_FILE_MAX = 64L << 10; // eleven short lines, and then some
constexpr size_t CALLER_NAME_MAX = 25;
constexpr size_t BBS_NAME_MAX = 40;
constexpr uint8_t SCREEN_ROWS = 24;

// Lines 1 to 11; a file with fewer lines gives empty ones. A CR before the
// LF goes with the line end, and Ctrl-Z ends the text as in any DOS file.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    size_t end = text.find('\x1A');
    if (end == std::string::npos) end = text.size();
    for (size_t i = 0; i < end && lines.size() < LINE_COUNT; i++) {
        char ch = text[i];
        if (ch != '\n') {
            line.push_back(ch);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty() && lines.size() < LINE_COUNT) lines.push_back(line);
    lines.resize(LINE_COUNT);
    return lines;
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A number line as a host writes it: digits, perhaps a sign, perhaps blanks
// around them. Empty is allowed (a missing line reads as 0).
bool is_number_line(const std::string& line) {
    std::string t = trimmed(line);
    size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size() && i > 0) return false;
    for (; i < t.size(); i++)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

/* What makes a file plainly no DOOR32.SYS: an empty file, a NUL byte (a
   binary file), a first line that is not one of the three comm types, or a
   line that must hold a number holding something else. Everything else is
   taken as the host wrote it, missing lines included. */
bool check_layout(const std::string& text, const std::vector<std::string>& lines, int* bad_line,
                  std::string* why) {
    if (trimmed(text).empty()) {
        *bad_line = 1;
        *why = "the file is empty";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        *bad_line = 1;
        *why = "the file holds binary data";
        return false;
    }
    std::string comm = trimmed(lines[0]);
    if (comm != "0" && comm != "1" && comm != "2") {
        *bad_line = 1;
        *why = "the comm type is not 0, 1 or 2";
        return false;
    }
    static const int number_lines[] = {2, 3, 5, 8, 9, 10, 11};
    for (int n : number_lines) {
        if (is_number_line(lines[n - 1])) continue;
        *bad_line = n;
        *why = "a number was expected";
        return false;
    }
    return true;
}

/* The numbers are cut to their fields the sound way, not by their low bits:
   a security level of 300 is still a sysop's (not 44), a node number that
   does not fit in a node record becomes 0, which start-up refuses, instead
   of silently playing on another node, and minutes past what the seconds
   counter holds stay a long time. The number lines are read as they stand:
   strtol skips the blanks before a number and stops at those after it. */
void fill_session(const std::vector<std::string>& lines) {
    gw_session.bbs_name = name_field(lines[3], BBS_NAME_MAX);
    gw_session.user_number =
        static_cast<uint16_t>(std::clamp<long>(parse_decimal(lines[4].c_str()), 0, UINT16_MAX));
    std::string alias = name_field(lines[6], CALLER_NAME_MAX);
    gw_session.user_name = alias.empty() ? name_field(lines[5], CALLER_NAME_MAX) : alias;
    gw_session.security_level =
        static_cast<uint8_t>(std::clamp<long>(parse_decimal(lines[7].c_str()), 0, 255));
    long minutes =
        std::clamp<long>(parse_decimal(lines[8].c_str()), INT32_MIN / 60, INT32_MAX / 60);
    gw_session.time_left = static_cast<int32_t>(minutes * 60);
    gw_session.session_start = pf_now_seconds();
    gw_session.last_key_time = gw_session.session_start;
    long emulation = parse_decimal(lines[9].c_str());
    gw_session.ansi_enabled = emulation >= 1;
    gw_session.color_enabled = emulation >= 1;
    long node = parse_decimal(lines[10].c_str());
    gw_session.node_number = static_cast<uint8_t>(node >= 1 && node <= 255 ? node : 0);
    gw_session.screen_rows = SCREEN_ROWS;
    gw_session.sysop_name = "Sysop";
    gw_session.chat_partner_name.clear();
    gw_session.connection_check = 0;
    gw_session.status_word_address = 0;
    gw_session.node_count = 0; // from the game's own node list
}

} // namespace

bool door32_drop_present() {
    if (file_exists((gw_session.node_dir + "XTRN.DAT").c_str())) return false;
    return file_exists((gw_session.node_dir + DROP_NAME).c_str());
}

bool parse_door32(const std::string& text, door32_line* line, int* bad_line, std::string* why) {
    std::vector<std::string> lines = split_lines(text);
    if (!check_layout(text, lines, bad_line, why)) return false;
    line->comm_type = static_cast<int>(parse_decimal(lines[0].c_str()));
    line->handle = parse_decimal(lines[1].c_str());
    fill_session(lines);
    return true;
}

bool read_door32_drop() {
    std::string path = gw_session.node_dir + DROP_NAME;
    std::string text;
    if (!read_host_file(path, DROP_FILE_MAX, &text)) return false;
    int bad_line = 0;
    std::string why;
    if (!parse_door32(text, &gw_door32, &bad_line, &why)) {
        std::string msg = "ERROR: " + path + " is not a DOOR32.SYS drop file (line " +
                          std::to_string(bad_line) + ": " + why + ").";
        emit_raw_line(msg.c_str());
        return false;
    }
    /* Type 2 with a handle that is an open socket: the host has answered the
       call and handed the connection over, so the caller is on that socket.
       Any other handle (and types 0 and 1) leaves the caller on standard
       input and output, where hosts that relay the line put them. The handle
       fits an int: parse_decimal stops at INT32_MAX. */
    static_assert(INT_MAX >= INT32_MAX, "a saturated handle must fit an int");
    if (gw_door32.comm_type == DOOR32_TELNET && gw_door32.handle >= 0)
        telnet_line_attach(static_cast<int>(gw_door32.handle));
    return true;
}

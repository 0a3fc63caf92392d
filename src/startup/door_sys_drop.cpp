// DOOR.SYS read into the host_session. The lines the game uses:
//   1 comm port ("COM0:" when local): only checked, the caller is on stdio
//   4 node number, 10 full name, 15 security level, 18 seconds left,
//   19 minutes left, 20 graphics ("GR" is ANSI), 21 page length,
//   26 user record number, 35 sysop's name, 36 alias.
// Hosts that write only the first 31 lines give no sysop's name and no alias.
#include "startup/door_sys_drop.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "startup/host_session.h"
#include "startup/text_helpers.h"

namespace {

constexpr int LINE_COUNT = 52;
constexpr int LINES_NEEDED = 21; // up to the page length

const std::string& line_at(const std::vector<std::string>& lines, int n) {
    return lines[size_t(n) - 1];
}

/* Plainly no DOOR.SYS: besides what no drop file may be, a first line that
   names no comm port. Every DOOR.SYS starts with "COMn:"; an XTRN.DAT or a
   DORINFO#.DEF starts with a name, a DOOR32.SYS with a digit. */
bool check_layout(const std::string& text, const std::vector<std::string>& lines, size_t present,
                  drop_fault* fault) {
    if (!drop_text_ok(text, present, 1, fault)) return false;
    if (!drop_starts_blind(drop_trimmed(line_at(lines, 1)), "COM")) {
        *fault = {1, "no comm port (COMn:)"};
        return false;
    }
    return drop_text_ok(text, present, LINES_NEEDED, fault) &&
           drop_numbers_ok(lines, {4, 15, 19, 21, 26}, fault);
}

// Line 18 when it holds a number, else the minutes of line 19.
long seconds_left(const std::vector<std::string>& lines) {
    const std::string& seconds = line_at(lines, 18);
    if (!drop_trimmed(seconds).empty() && drop_number_line(seconds))
        return drop_clamped(seconds, INT32_MIN, INT32_MAX);
    return drop_clamped(line_at(lines, 19), INT32_MIN / 60, INT32_MAX / 60) * 60;
}

void fill_session(const std::vector<std::string>& lines) {
    drop_set_fixed_fields();
    gw_session.bbs_name.clear(); // DOOR.SYS names no BBS
    drop_set_node(parse_decimal(line_at(lines, 4).c_str()));
    gw_session.user_name = drop_caller_name(line_at(lines, 36), line_at(lines, 10));
    gw_session.security_level = static_cast<uint8_t>(drop_clamped(line_at(lines, 15), 0, 255));
    drop_set_time_left(seconds_left(lines));
    drop_set_ansi(drop_equals_blind(drop_trimmed(line_at(lines, 20)), "GR"));
    drop_set_screen_rows(line_at(lines, 21));
    gw_session.user_number = static_cast<uint16_t>(drop_clamped(line_at(lines, 26), 0, UINT16_MAX));
    std::string sysop = name_field(line_at(lines, 35), DROP_SYSOP_NAME_MAX);
    if (!sysop.empty()) gw_session.sysop_name = sysop;
}

} // namespace

bool parse_door_sys(const std::string& text, drop_fault* fault) {
    return parse_drop_lines(text, LINE_COUNT, check_layout, fill_session, fault);
}

bool read_door_sys_drop(const std::string& path) {
    return read_text_drop(path, DOOR_SYS_NAME, parse_door_sys);
}

// CHAIN.TXT read into the host_session. The lines the game uses:
//   1 user number, 2 handle, 3 real name, 10 screen rows, 11 security level,
//   14 ANSI (1) or none (0), 16 seconds left (WWIV writes a fraction),
//   23 BBS name, 24 sysop's name.
#include "startup/chain_drop.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "startup/host_session.h"
#include "startup/text_helpers.h"

namespace {

constexpr int LINE_COUNT = 31;
constexpr int LINES_NEEDED = 24; // up to the sysop's name

/* Plainly no CHAIN.TXT: besides what no drop file may be, the seconds left
   (line 16) holding anything but a number, a fraction allowed, or a first
   line (the user number) that is empty: an XTRN.DAT or a DORINFO#.DEF starts
   with a name, and is refused by the number check. */
bool check_layout(const std::string& text, const std::vector<std::string>& lines, size_t present,
                  drop_fault* fault) {
    if (!drop_text_ok(text, present, LINES_NEEDED, fault) ||
        !drop_numbers_ok(lines, {1, 5, 9, 10, 11, 12, 13, 14, 15}, fault))
        return false;
    if (drop_trimmed(lines[0]).empty()) {
        *fault = {1, "the user number is missing"};
        return false;
    }
    if (!drop_number_line(lines[15], true)) {
        *fault = {16, "a number was expected"};
        return false;
    }
    return true;
}

void fill_session(const std::vector<std::string>& lines) {
    drop_set_fixed_fields();
    gw_session.user_number = static_cast<uint16_t>(drop_clamped(lines[0], 0, UINT16_MAX));
    gw_session.user_name = drop_caller_name(lines[1], lines[2]);
    drop_set_screen_rows(lines[9]);
    gw_session.security_level = static_cast<uint8_t>(drop_clamped(lines[10], 0, 255));
    drop_set_ansi(parse_decimal(lines[13].c_str()) >= 1);
    drop_set_time_left(drop_clamped(lines[15], INT32_MIN, INT32_MAX));
    gw_session.bbs_name = name_field(lines[22], DROP_BBS_NAME_MAX);
    std::string sysop = name_field(lines[23], DROP_SYSOP_NAME_MAX);
    if (!sysop.empty()) gw_session.sysop_name = sysop;
}

} // namespace

bool parse_chain_txt(const std::string& text, drop_fault* fault) {
    return parse_drop_lines(text, LINE_COUNT, check_layout, fill_session, fault);
}

bool read_chain_drop(const std::string& path) {
    return read_text_drop(path, CHAIN_TXT_NAME, parse_chain_txt);
}

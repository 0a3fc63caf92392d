// DOOR32.SYS read into the host_session: one field per line, CR LF or LF
// line ends, missing lines empty. Only what the game uses is kept: the BBS
// name, the caller, the security level, the time left, the terminal and the
// node; the rest of the session is the fixed values such hosts imply.
#include "startup/door32_drop.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "platform/telnet_line.h"
#include "startup/host_session.h"
#include "startup/text_drop.h"
#include "startup/text_helpers.h"

door32_line gw_door32;

namespace {

constexpr const char* DROP_NAME = "DOOR32.SYS";
constexpr int LINE_COUNT = 11;

/* What makes a file plainly no DOOR32.SYS: besides what no drop file may be
   (empty, binary, text on a number line), a first line that is not one of
   the three comm types. Everything else is taken as the host wrote it,
   missing lines included. */
bool check_layout(const std::string& text, const std::vector<std::string>& lines, size_t present,
                  drop_fault* fault) {
    if (!drop_text_ok(text, present, 1, fault)) return false;
    std::string comm = drop_trimmed(lines[0]);
    if (comm != "0" && comm != "1" && comm != "2") {
        *fault = {1, "the comm type is not 0, 1 or 2"};
        return false;
    }
    return drop_numbers_ok(lines, {2, 3, 5, 8, 9, 10, 11}, fault);
}

/* The numbers are held to their fields, not cut to their low bits: a
   security level of 300 is still a sysop's (not 44), a node number that
   does not fit in a node record is refused by start-up instead of silently
   playing on another node, and minutes past what the seconds counter holds
   stay a long time. */
void fill_session(const std::vector<std::string>& lines) {
    gw_session.bbs_name = name_field(lines[3], DROP_BBS_NAME_MAX);
    gw_session.user_number = static_cast<uint16_t>(drop_clamped(lines[4], 0, UINT16_MAX));
    gw_session.user_name = drop_caller_name(lines[6], lines[5]);
    gw_session.security_level = static_cast<uint8_t>(drop_clamped(lines[7], 0, 255));
    drop_set_time_left(drop_clamped(lines[8], INT32_MIN / 60, INT32_MAX / 60) * 60);
    drop_set_ansi(parse_decimal(lines[9].c_str()) >= 1);
    drop_set_node(parse_decimal(lines[10].c_str()));
    drop_set_fixed_fields();
}

bool parse_into_session(const std::string& text, drop_fault* fault) {
    return parse_door32(text, &gw_door32, &fault->line, &fault->why);
}

} // namespace

bool parse_door32(const std::string& text, door32_line* line, int* bad_line, std::string* why) {
    size_t present = 0;
    std::vector<std::string> lines = drop_lines(text, LINE_COUNT, &present);
    drop_fault fault;
    if (!check_layout(text, lines, present, &fault)) {
        *bad_line = fault.line;
        *why = fault.why;
        return false;
    }
    line->comm_type = static_cast<int>(parse_decimal(lines[0].c_str()));
    line->handle = parse_decimal(lines[1].c_str());
    fill_session(lines);
    return true;
}

bool read_door32_drop(const std::string& path) {
    if (!read_text_drop(path, DROP_NAME, parse_into_session)) return false;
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

// DORINFO#.DEF read into the host_session. The lines the game uses:
//   1 BBS name, 2 and 3 sysop's first and last name, 4 comm port ("COM0" or
//   "0" when local): only checked, 7 and 8 caller's first and last name,
//   10 graphics (0 none, 1 ANSI, 2 ANSI with colour), 11 security level,
//   12 minutes left.
#include "startup/dorinfo_drop.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <vector>

#include "startup/host_session.h"
#include "startup/text_helpers.h"

namespace {

constexpr int LINE_COUNT = 13;
constexpr int LINES_NEEDED = 12; // up to the minutes left
// The character after "DORINFO" for nodes 1 to 36.
constexpr const char* NODE_CODES = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A first and a last name as one name: joined with a space, or the first
// alone when the last is empty.
std::string joined_name(const std::string& first, const std::string& last, size_t max) {
    std::string a = name_field(first, max);
    std::string b = name_field(last, max);
    return name_field(b.empty() ? a : a + " " + b, max);
}

/* Plainly no DORINFO#.DEF: besides what no drop file may be, a comm port
   line that is neither "COMn" nor a number, or no caller's name at all. */
bool check_layout(const std::string& text, const std::vector<std::string>& lines, size_t present,
                  drop_fault* fault) {
    if (!drop_text_ok(text, present, LINES_NEEDED, fault)) return false;
    std::string port = drop_trimmed(lines[3]);
    if (port.empty() || (!drop_starts_blind(port, "COM") && !drop_number_line(port))) {
        *fault = {4, "no comm port (COMn or a number)"};
        return false;
    }
    if (name_field(lines[6], DROP_CALLER_NAME_MAX).empty()) {
        *fault = {7, "the caller's name is empty"};
        return false;
    }
    return drop_numbers_ok(lines, {10, 11, 12}, fault);
}

void fill_session(const std::vector<std::string>& lines) {
    drop_set_fixed_fields();
    gw_session.bbs_name = name_field(lines[0], DROP_BBS_NAME_MAX);
    std::string sysop = joined_name(lines[1], lines[2], DROP_SYSOP_NAME_MAX);
    if (!sysop.empty()) gw_session.sysop_name = sysop;
    gw_session.user_name = joined_name(lines[6], lines[7], DROP_CALLER_NAME_MAX);
    gw_session.user_number = 0; // found by name
    drop_set_ansi(parse_decimal(lines[9].c_str()) >= 1);
    gw_session.security_level = static_cast<uint8_t>(drop_clamped(lines[10], 0, 255));
    drop_set_time_left(drop_clamped(lines[11], INT32_MIN / 60, INT32_MAX / 60) * 60);
}

} // namespace

int dorinfo_node_of(const std::string& file_name) {
    if (file_name.size() != 12 || !drop_starts_blind(file_name, "DORINFO")) return 0;
    if (!drop_equals_blind(file_name.substr(8), ".DEF")) return 0;
    char code = static_cast<char>(std::toupper(static_cast<unsigned char>(file_name[7])));
    for (int node = 1; node <= DORINFO_NODE_MAX; node++)
        if (NODE_CODES[node - 1] == code) return node;
    return 0;
}

std::string dorinfo_name_for(int node) {
    if (node < 1 || node > DORINFO_NODE_MAX) return "";
    return std::string("DORINFO") + NODE_CODES[node - 1] + ".DEF";
}

bool parse_dorinfo(const std::string& text, drop_fault* fault) {
    return parse_drop_lines(text, LINE_COUNT, check_layout, fill_session, fault);
}

bool read_dorinfo_drop(const std::string& path) {
    if (!read_text_drop(path, DORINFO_KIND, parse_dorinfo)) return false;
    size_t slash = path.find_last_of("/\\");
    drop_set_node(dorinfo_node_of(slash == std::string::npos ? path : path.substr(slash + 1)));
    return true;
}

// The shared part of the one-field-per-line drop files: line splitting, the
// refusal of plainly other files, clamped numbers, cleaned names and the
// session fields such hosts leave unsaid.
#include "startup/text_drop.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/clock.h"
#include "platform/files.h"
#include "startup/host_session.h"
#include "startup/text_helpers.h"
#include "terminal/output.h"

namespace {

constexpr uint8_t SCREEN_ROWS = 24;

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

} // namespace

/* DOS hosts end their lines in CR LF, Linux hosts in LF, and a few old ones
   in a lone CR; all three end a line here, and a CR LF is one line end, not
   two. Ctrl-Z ends the text as in any DOS file. */
std::vector<std::string> drop_lines(const std::string& text, size_t count, size_t* present) {
    std::vector<std::string> lines;
    std::string line;
    size_t end = std::min(text.find('\x1A'), text.size());
    for (size_t i = 0; i < end && lines.size() < count; i++) {
        char ch = text[i];
        if (ch != '\r' && ch != '\n') {
            line.push_back(ch);
            continue;
        }
        if (ch == '\r' && i + 1 < end && text[i + 1] == '\n') i++;
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty() && lines.size() < count) lines.push_back(line);
    *present = lines.size();
    lines.resize(count);
    return lines;
}

std::string drop_trimmed(const std::string& line) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    size_t last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

bool drop_number_line(const std::string& line, bool fraction) {
    std::string t = drop_trimmed(line);
    size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    size_t digits = 0;
    for (; i < t.size() && is_digit(t[i]); i++) digits++;
    if (fraction && i < t.size() && t[i] == '.')
        for (i++; i < t.size() && is_digit(t[i]); i++) digits++;
    return i == t.size() && (digits > 0 || t.empty());
}

bool drop_text_ok(const std::string& text, size_t present, size_t min_lines, drop_fault* fault) {
    if (drop_trimmed(text).find_first_not_of("\r\n") == std::string::npos) {
        *fault = {1, "the file is empty"};
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        *fault = {1, "the file holds binary data"};
        return false;
    }
    if (present < min_lines) {
        *fault = {int(present) + 1, "the file ends after " + std::to_string(present) + " lines, " +
                                        std::to_string(min_lines) + " are needed"};
        return false;
    }
    return true;
}

bool drop_numbers_ok(const std::vector<std::string>& lines, std::initializer_list<int> number_lines,
                     drop_fault* fault) {
    for (int n : number_lines) {
        if (size_t(n) > lines.size() || drop_number_line(lines[size_t(n) - 1])) continue;
        *fault = {n, "a number was expected"};
        return false;
    }
    return true;
}

long drop_clamped(const std::string& line, long lo, long hi) {
    return std::clamp<long>(parse_decimal(line.c_str()), lo, hi);
}

std::string drop_caller_name(const std::string& first, const std::string& fallback) {
    std::string name = name_field(first, DROP_CALLER_NAME_MAX);
    return name.empty() ? name_field(fallback, DROP_CALLER_NAME_MAX) : name;
}

/* A node number that does not fit in a node record is kept as read for the
   start-up message and becomes 0 as a field, which start-up refuses, instead
   of silently playing on the node its low bits name. */
void drop_set_node(long node) {
    gw_session.node_read = node;
    gw_session.node_number = static_cast<uint8_t>(node >= 1 && node <= 255 ? node : 0);
}

void drop_set_time_left(long seconds) {
    gw_session.time_left = static_cast<int32_t>(std::clamp<long>(seconds, INT32_MIN, INT32_MAX));
    gw_session.session_start = pf_now_seconds();
    gw_session.last_key_time = gw_session.session_start;
}

void drop_set_ansi(bool ansi) {
    gw_session.ansi_enabled = ansi;
    gw_session.color_enabled = ansi;
}

void drop_set_fixed_fields() {
    gw_session.screen_rows = SCREEN_ROWS;
    gw_session.sysop_name = "Sysop";
    gw_session.chat_partner_name.clear();
    gw_session.connection_check = 0;
    gw_session.status_word_address = 0;
    gw_session.node_count = 0; // from the game's own node list
}

bool parse_drop_lines(const std::string& text, size_t count, drop_check check, drop_fill fill,
                      drop_fault* fault) {
    size_t present = 0;
    std::vector<std::string> lines = drop_lines(text, count, &present);
    if (!check(text, lines, present, fault)) return false;
    fill(lines);
    return true;
}

bool read_text_drop(const std::string& path, const char* kind,
                    bool (*parse)(const std::string& text, drop_fault* fault)) {
    std::string text;
    if (!read_host_file(path, TEXT_DROP_MAX, &text)) return false;
    drop_fault fault;
    if (parse(text, &fault)) return true;
    std::string msg = "ERROR: " + pf_system_path(path.c_str()) + " is not a " + kind +
                      " drop file (line " + std::to_string(fault.line) + ": " + fault.why + ").";
    emit_raw_error_line(msg.c_str());
    return false;
}

void drop_set_screen_rows(const std::string& line) {
    long rows = drop_clamped(line, 0, 255);
    gw_session.screen_rows = rows > 0 ? static_cast<uint8_t>(rows) : SCREEN_ROWS;
}

bool drop_starts_blind(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; i++) {
        if (i >= text.size()) return false;
        unsigned char a = static_cast<unsigned char>(text[i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        if (std::toupper(a) != std::toupper(b)) return false;
    }
    return true;
}

bool drop_equals_blind(const std::string& text, const char* word) {
    return text.size() == std::char_traits<char>::length(word) && drop_starts_blind(text, word);
}

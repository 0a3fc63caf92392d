// What the one-field-per-line drop files (DOOR32.SYS, DOOR.SYS, DORINFO#.DEF
// and CHAIN.TXT) have in common: how their lines are split, which layouts
// are plainly some other file, how numbers are clamped to their fields and
// how the caller's name is cleaned. Each reader says only which line holds
// what.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

constexpr size_t DROP_CALLER_NAME_MAX = 25;
constexpr size_t DROP_BBS_NAME_MAX = 40;
constexpr size_t DROP_SYSOP_NAME_MAX = 40;
// Past any such file a host writes (at most some sixty short lines).
constexpr long TEXT_DROP_MAX = 64L << 10;

// The line that shows a file is not what its name says, and why.
struct drop_fault {
    int line = 0;
    std::string why;
};

// Lines 1 to count of a text, without their line ends (CR LF, LF or a lone
// CR); Ctrl-Z ends the text. Lines past the end are empty; *present is how
// many the text really has.
std::vector<std::string> drop_lines(const std::string& text, size_t count, size_t* present);
// The line without the blanks around it.
std::string drop_trimmed(const std::string& line);
// A number as a host writes it: digits, perhaps a sign, blanks around them,
// and with fraction also a decimal point and digits. An empty line passes.
bool drop_number_line(const std::string& line, bool fraction = false);
// The refusals every reader shares, in the order a reader checks them: an
// empty file, a NUL byte (binary data) or fewer than min_lines lines, then,
// after the reader's own look at its first lines, a number line (1-based)
// that holds text.
bool drop_text_ok(const std::string& text, size_t present, size_t min_lines, drop_fault* fault);
bool drop_numbers_ok(const std::vector<std::string>& lines, std::initializer_list<int> number_lines,
                     drop_fault* fault);
// The number of a line (strtol's reading), held to lo..hi instead of cut.
long drop_clamped(const std::string& line, long lo, long hi);
// The caller's name: the first line, or the second when the first is empty,
// cut to 25 characters and without control bytes.
std::string drop_caller_name(const std::string& first, const std::string& fallback);

// Session fields the same way for every such reader.
// The node as read (kept for the start-up message) and as a field: a number
// no node record has becomes 0, which start-up refuses.
void drop_set_node(long node);
// Seconds left, from now.
void drop_set_time_left(long seconds);
// ANSI with colour, or no ANSI (refused by start-up).
void drop_set_ansi(bool ansi);
// What such hosts leave unsaid: no chat partner, no status word, the node
// count from the game's own list, 24 rows, "Sysop" and "the BBS".
void drop_set_fixed_fields();

// Splits the text into count lines, has check refuse it or fill the session
// from the lines.
using drop_check = bool (*)(const std::string& text, const std::vector<std::string>& lines,
                            size_t present, drop_fault* fault);
using drop_fill = void (*)(const std::vector<std::string>& lines);
bool parse_drop_lines(const std::string& text, size_t count, drop_check check, drop_fill fill,
                      drop_fault* fault);

// Reads one such drop file at path and hands its text to parse. False when
// start-up must end: the file cannot be read, or parse refuses it, in which
// case "ERROR: <path> is not a <kind> drop file (line N: why)." is shown.
bool read_text_drop(const std::string& path, const char* kind,
                    bool (*parse)(const std::string& text, drop_fault* fault));
// Screen rows from a page-length line: 0, nothing or text keeps 24.
void drop_set_screen_rows(const std::string& line);
// True when text starts with prefix, letters compared case-blind (ASCII).
bool drop_starts_blind(const std::string& text, const char* prefix);
// True when text is word, letters compared case-blind (ASCII).
bool drop_equals_blind(const std::string& text, const char* word);

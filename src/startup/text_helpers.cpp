// Small text helpers shared by the readers of the host's files and the
// game's own.
#include "startup/text_helpers.h"

#include <climits>
#include <cstdlib>

#include "platform/cp437.h"

namespace {

/* Names come from the host (NAME.DAT, the drop file) and travel to other
   callers' screens, the score reports and the sysop's terminal. An ESC
   sequence or a ^A code in one would recolour or move the cursor on every
   screen that shows it, so names lose every control byte (below 20h, and
   DEL). Bytes from 80h on are CP437 letters, and stay. */
bool is_control_byte(char ch) {
    unsigned char b = static_cast<unsigned char>(ch);
    return b < 0x20 || b == 0x7F;
}

} // namespace

void strip_line_end(std::string& text) {
    size_t tab = text.find('\t');
    if (tab != std::string::npos) text.resize(tab);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
}

// The drop file was written for a system whose long has 32 bits: out-of-range
// numbers saturate there, not wrap, so a huge time left stays a long time.
long parse_decimal(const char* text) {
    long long value = strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<long>(value);
}

void strip_control_bytes(std::string& text) {
    size_t kept = 0;
    for (char ch : text)
        if (!is_control_byte(ch)) text[kept++] = ch;
    text.resize(kept);
}

void strip_control_bytes(char* text) {
    char* out = text;
    for (const char* p = text; *p; ++p)
        if (!is_control_byte(*p)) *out++ = *p;
    *out = '\0';
}

std::string name_field(const std::string& line, size_t max) {
    // A host on Linux may write names in UTF-8; every file the nodes share
    // holds CP437, one byte a character, so the cut counts characters.
    std::string text = utf8_to_cp437(line).substr(0, max);
    strip_line_end(text);
    strip_control_bytes(text);
    return text;
}

// Removing the terminal's control sequences from captured output.
#include "screen_text.h"

#include "platform/cp437.h"

namespace {

bool is_ascii_letter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

} // namespace

std::string strip_ansi(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) j++;
            // A sequence cut off by the end of the text, or holding another byte such as '?', is
            // kept whole: the ESC is copied below and the rest follows as plain text.
            if (j < s.size() && is_ascii_letter(s[j])) {
                i = j;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string cp437_screen_as_utf8(const std::string& s) {
    std::string out;
    for (char ch : s) {
        // A plain char may be signed, and a byte such as 0xB0 would then index the glyph table
        // with a negative number.
        unsigned char b = static_cast<unsigned char>(ch);
        if ((b >= 0x20 && b < 0x7F) || cp437_terminal_control(b))
            out += ch;
        else
            append_utf8(cp437_glyphs[b], &out);
    }
    return out;
}

std::string without_pauses(const std::string& s) {
    // The prompt is 15 characters long, hence 15 backspaces, 15 blanks and 15 backspaces again.
    const std::string pause =
        "[Press any key]" + std::string(15, '\b') + std::string(15, ' ') + std::string(15, '\b');
    std::string out = s;
    for (size_t at; (at = out.find(pause)) != std::string::npos;) out.erase(at, pause.size());
    return out;
}

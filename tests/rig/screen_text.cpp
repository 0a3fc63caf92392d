// Removing the terminal's control sequences from captured output.
#include "screen_text.h"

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
            if (j < s.size() && is_ascii_letter(s[j])) {
                i = j;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

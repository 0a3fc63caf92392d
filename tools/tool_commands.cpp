// The command tables of the sysop's programs: splitting a command's words
// and printing its usage.
#include "tool_commands.h"

#include <cstring>

namespace {

constexpr size_t WIDTH = 78;
constexpr const char* HELP_INDENT = "        ";

// Blanks around both the list and the word make only whole names match: "--utf" is not found in
// "--utf8 --cp437". Words shorter than two characters never match.
bool listed(const char* names, const std::string& word) {
    std::string list = std::string(" ") + names + " ";
    return word.size() > 1 && list.find(" " + word + " ") != std::string::npos;
}

bool looks_like_option(const std::string& word) {
    // A digit after the dash makes "-5" an ordinary word, and so is a lone "-".
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// The usage's groups: words split at blanks outside brackets, so that an
// optional part and its value ([--time SECONDS], [--utf8 | --cp437]) stay
// together.
std::vector<std::string> usage_groups(const char* words) {
    // Starts with one empty group so that back() is valid; a run of blanks reuses the empty group,
    // and one left at the end is dropped.
    std::vector<std::string> groups(1);
    int depth = 0;
    for (const char* p = words; *p; ++p) {
        if (*p == '[') ++depth;
        if (*p == ']' && depth > 0) --depth;
        if (*p == ' ' && depth == 0) {
            if (!groups.back().empty()) groups.emplace_back();
            continue;
        }
        groups.back() += *p;
    }
    if (groups.back().empty()) groups.pop_back();
    return groups;
}

// Prints the pieces after first, a blank between them, starting a new line
// with indent where the next piece would pass the width.
void print_wrapped(FILE* to, std::string line, const std::vector<std::string>& pieces,
                   const std::string& indent) {
    bool line_has_piece = false;
    for (const std::string& piece : pieces) {
        // The 1 is the joining blank: a line of 70 takes a piece of 7 (78 in all) but not one of
        // 8. A piece too long for any line still gets printed, unbroken, because the first piece
        // on a line is never tested.
        if (line_has_piece && line.size() + 1 + piece.size() > WIDTH) {
            std::fprintf(to, "%s\n", line.c_str());
            line = indent;
            line_has_piece = false;
        }
        // back() needs a non-empty line, so callers must pass a non-empty line and indent. An
        // indent's own last blank serves as the separator.
        if (line_has_piece || line.back() != ' ') line += ' ';
        line += piece;
        line_has_piece = true;
    }
    std::fprintf(to, "%s\n", line.c_str());
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = text.find(' ', at);
        words.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        // After the last word this is npos, from which the next search finds nothing, ending the
        // loop.
        at = end;
    }
    return words;
}

} // namespace

std::string command_line::value(const char* name) const {
    auto it = values.find(name);
    return it == values.end() ? "" : it->second;
}

bool parse_command_line(const std::vector<std::string>& args, const char* valued, const char* alone,
                        command_line* out, std::string* why) {
    std::string reason;
    for (size_t i = 0; i < args.size() && reason.empty(); ++i) {
        const std::string& a = args[i];
        if (listed(valued, a)) {
            // The next argument is taken as the value whatever it looks like, and a repeated
            // option keeps its last value.
            if (i + 1 < args.size())
                out->values[a] = args[++i];
            else
                reason = a + " needs a value";
        } else if (listed(alone, a)) {
            out->flags.insert(a);
        } else if (looks_like_option(a)) {
            reason = "unknown option " + a;
        } else {
            out->words.push_back(a);
        }
    }
    // Success clears *why. On failure *out keeps what was stored before the bad argument.
    if (why) *why = reason;
    return reason.empty();
}

void print_command(FILE* to, const char* lead, const tool_command& c) {
    std::string head = std::string(lead) + c.name;
    // Continuation lines align under the first group: a head of 10 characters gives an indent of
    // 11.
    print_wrapped(to, head, usage_groups(c.words), std::string(head.size() + 1, ' '));
    for (const char* p = c.help; *p;) {
        const char* end = std::strchr(p, '\n');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        // An empty paragraph has no words, so it prints just the indent as a spacer line.
        print_wrapped(to, HELP_INDENT, words_of(std::string(p, n)), HELP_INDENT);
        p += n;
        if (*p == '\n') ++p;
    }
}

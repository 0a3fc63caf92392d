// The score bulletin in its three forms. The data comes from the game files
// through the tool; this file only lays it out.
#include "players/bulletin.h"

#include <cstdio>

#include "startup/game_name.h"

namespace {

// CP437's upper half as the characters it shows, in UTF-8.
const char* const CP437_HIGH[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

// Ends the lines of the screen and text forms, which follow the report's own CR LF lines; the web
// page uses a bare LF.
constexpr const char* CRLF = "\r\n";

// Runs of blanks (the board's row padding) as one.
std::string one_blank_between(const std::string& text) {
    // A blank is kept only when the character before it in the result is not a blank. A leading
    // run therefore shrinks to one blank rather than vanishing, while the last loop takes a
    // trailing one off: "  AB   C  " becomes " AB C".
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Solved is tested first, so a phrase with both flags set reads as solved. The player's name goes
// in raw, still in CP437, and html_board escapes the whole result.
std::string phrase_state(const bulletin_phrase& p) {
    if (p.solved) return p.player.empty() ? "solved" : "solved by " + p.player;
    if (p.being_played) return "being played by " + (p.player.empty() ? "someone" : p.player);
    return "open";
}

// Blank lines and indentation before the first text are skipped, so "\r\n  Report\r\nmore" gives
// "Report". A report that is empty or holds only blanks and line ends gives the game's name, so
// the page still gets a title.
std::string first_line(const std::string& report) {
    size_t start = report.find_first_not_of(" \r\n");
    if (start == std::string::npos) return GAME_NAME;
    size_t end = report.find_first_of("\r\n", start);
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Written with attribute codes even when plain text is wanted; render_bulletin strips them
// afterwards, so both forms share this one layout.
std::string screen_board(const bulletin_data& b) {
    std::string out = CRLF;
    out += "\x01H\x01YPhrases on the board\x01N";
    out += CRLF;
    for (const bulletin_phrase& p : b.phrases) {
        // Large enough for any int: at most 11 characters, two blanks and the NUL make 14.
        char head[16];
        std::snprintf(head, sizeof head, "%3d  ", p.number);
        // The literal is split after \x01 because C is a hex digit: joined, "\x01C" would be the
        // single byte 1Ch instead of the code byte and its letter. H, Y and N are no hex digits,
        // so those codes need no split.
        out += head + one_blank_between(p.text) +
               "  \x01"
               "C(" +
               phrase_state(p) + ")\x01N" + CRLF;
    }
    if (b.phrases.empty()) out += std::string("No phrases yet.") + CRLF;
    out += CRLF;
    out += "\x01H\x01YPlaying now\x01N";
    out += CRLF;
    for (const bulletin_caller& c : b.playing) {
        char line[128];
        // Only the node number passes through the fixed buffer; the name is appended as a string
        // and so is never cut.
        std::snprintf(line, sizeof line, "Node %3d  ", c.node);
        out += line + c.name + CRLF;
    }
    if (b.playing.empty()) out += std::string("Nobody is playing right now.") + CRLF;
    return out;
}

// Carried inside the page so that it needs no second file. Cells marked opt vanish on screens up
// to 40rem wide, and a table inside wide scrolls sideways instead of stretching the page.
const char* PAGE_STYLE =
    "body{margin:0;font-family:system-ui,-apple-system,'Segoe UI',sans-serif;"
    "background:#111827;color:#e5e7eb;line-height:1.45}"
    "main{max-width:52rem;margin:0 auto;padding:1rem}"
    "h1{font-size:1.5rem;color:#fde68a;margin:.5rem 0 1rem}"
    "h2{font-size:1.15rem;color:#93c5fd;margin:1.5rem 0 .5rem}"
    ".wide{overflow-x:auto}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{padding:.35rem .5rem;text-align:left;border-bottom:1px solid #374151;"
    "vertical-align:top}"
    "td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}"
    ".board{font-family:ui-monospace,Menlo,Consolas,monospace;letter-spacing:.05em;"
    "word-break:break-word}"
    "pre{overflow-x:auto;background:#1f2937;padding:.75rem;border-radius:.25rem}"
    "footer{margin-top:2rem;color:#9ca3af;font-size:.85rem}"
    "@media (max-width:40rem){.opt{display:none}main{padding:.5rem}}";

std::string html_leaders(const bulletin_data& b) {
    std::string out = "<p>Champion: " +
                      (b.champion.empty() ? std::string("Nobody")
                                          : html_escape(b.champion) + " with " +
                                                std::to_string(b.champion_score) + " points") +
                      "</p>\n";
    out += "<p>Last month's winner: " +
           (b.last_winner.empty() ? std::string("Nobody")
                                  : html_escape(b.last_winner) + " with " +
                                        std::to_string(b.last_winner_score) + " points") +
           "</p>\n";
    out += "<h2>This month's leaders</h2>\n";
    if (b.ranking.empty()) return out + "<p>Nobody has any points yet!</p>\n";
    out += "<div class=\"wide\"><table>\n<thead><tr><th class=\"num\">#</th><th>Name</th>"
           "<th class=\"num\">Score</th><th class=\"num opt\">Plays</th>"
           "<th class=\"num opt\">Solved</th><th class=\"opt\">Last on</th></tr></thead>\n"
           "<tbody>\n";
    // Places are simply positions in the ranking as handed in: nothing is sorted here, and two
    // players with equal scores get different numbers.
    int place = 0;
    for (const player_rec& r : b.ranking) {
        out += "<tr><td class=\"num\">" + std::to_string(++place) + "</td><td>" +
               html_escape(r.name) + "</td><td class=\"num\">" + std::to_string(r.score) +
               "</td><td class=\"num opt\">" + std::to_string(r.plays) +
               "</td><td class=\"num opt\">" + std::to_string(r.solved) +
               "</td><td class=\"opt\">" + html_escape(r.last_on) + "</td></tr>\n";
    }
    return out + "</tbody></table></div>\n";
}

std::string html_board(const bulletin_data& b) {
    std::string out = "<h2>Phrases on the board</h2>\n";
    if (b.phrases.empty()) {
        out += "<p>No phrases yet.</p>\n";
    } else {
        out += "<div class=\"wide\"><table>\n<thead><tr><th class=\"num\">#</th>"
               "<th>Phrase</th><th>State</th></tr></thead>\n<tbody>\n";
        for (const bulletin_phrase& p : b.phrases)
            out += "<tr><td class=\"num\">" + std::to_string(p.number) +
                   "</td><td class=\"board\">" + html_escape(one_blank_between(p.text)) +
                   "</td><td>" + html_escape(phrase_state(p)) + "</td></tr>\n";
        out += "</tbody></table></div>\n";
    }
    out += "<h2>Playing now</h2>\n";
    if (b.playing.empty()) return out + "<p>Nobody is playing right now.</p>\n";
    out += "<ul>\n";
    for (const bulletin_caller& c : b.playing)
        out += "<li>" + html_escape(c.name) + " on node " + std::to_string(c.node) + "</li>\n";
    return out + "</ul>\n";
}

std::string html_page(const bulletin_data& b) {
    std::string title = html_escape(one_blank_between(first_line(b.report)));
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<title>" +
                      title + "</title>\n<style>" + PAGE_STYLE +
                      "</style>\n</head>\n<body>\n<main>\n<h1>" + title + "</h1>\n";
    // Attribute codes have to go before the escaping: html_escape drops the 01h byte but would
    // leave the letter after it in the text. Only last month is shown as its report; for this
    // month the leaders are laid out afresh from the ranking.
    if (b.last_month)
        out += "<h2>Last month's report</h2>\n<pre>" +
               html_escape(without_attribute_codes(b.report)) + "</pre>\n";
    else
        out += html_leaders(b);
    out += html_board(b);
    out += std::string("<footer>") + GAME_NAME + "</footer>\n</main>\n</body>\n</html>\n";
    return out;
}

} // namespace

// To be applied once, to CP437 text only: a second pass would turn "&amp;" into "&amp;amp;", and
// UTF-8 input would be converted byte by byte into other characters.
std::string html_escape(const std::string& cp437) {
    std::string out;
    for (char ch : cp437) {
        // Unsigned, since a plain char may be negative from 80h up and would then miss the table:
        // 9Ch gives entry 28, the pound sign.
        auto c = static_cast<uint8_t>(ch);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        // CR is among the control bytes left out, so CR LF lines reach the page with LF alone,
        // which is enough inside pre.
        default:
            if (c >= 0x80)
                out += CP437_HIGH[c - 0x80];
            else if (c >= 0x20 && c != 0x7F)
                out.push_back(ch);
            else if (c == '\n' || c == '\t')
                out.push_back(ch);
        }
    }
    return out;
}

std::string without_attribute_codes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<uint8_t>(text[i]);
        // A code is two bytes, 01h and a letter: this step passes the first and the loop's own
        // step the second. "\x01H\x01YPlaying now\x01N" becomes "Playing now", and a lone 01h at
        // the very end just ends the loop.
        if (c == 0x01) {
            ++i;
            continue;
        }
        // Tabs are dropped here, though html_escape keeps them; the unsigned comparison lets
        // CP437's upper half through.
        if (c >= 0x20 || c == '\r' || c == '\n') out.push_back(text[i]);
    }
    return out;
}

std::string render_bulletin(const bulletin_data& b, bulletin_format format) {
    // The page is built from the data on its own path. The other two forms are the report followed
    // by the board, and the text form strips both together, since the report carries codes as
    // well.
    if (format == BULLETIN_HTML) return html_page(b);
    std::string screen = b.report + screen_board(b);
    return format == BULLETIN_TEXT ? without_attribute_codes(screen) : screen;
}

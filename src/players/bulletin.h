// The score bulletin on demand (gwick-sysop bulletin): the month's report
// with the board and who is playing, as a screen file with attribute codes
// (as GW_THIS.SCR is), as plain text for a BBS's bulletin menu, or as one
// self-contained web page.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "players/players.h"

enum bulletin_format { BULLETIN_ANSI, BULLETIN_TEXT, BULLETIN_HTML };

struct bulletin_phrase {
    int number = 0;
    std::string text; // the whole text once solved, else the board as shown
    bool solved = false;
    bool being_played = false;
    std::string player; // the solver, or the last to play it ("" for nobody)
};

struct bulletin_caller {
    int node = 0;
    std::string name;
};

struct bulletin_data {
    bool last_month = false;
    // The report as its screen file holds it (CR LF lines): this month's as
    // the door writes it, or GW_LAST.SCR as the roll-over left it.
    std::string report;
    // This month's, from the player file (not filled for last month).
    std::string champion, last_winner; // "" for nobody
    int32_t champion_score = 0, last_winner_score = 0;
    std::vector<player_rec> ranking;
    std::vector<bulletin_phrase> phrases;
    std::vector<bulletin_caller> playing;
};

std::string render_bulletin(const bulletin_data& b, bulletin_format format);

// Text of the game's files (CP437) made safe for a web page: &, <, >, " and
// ' as entities, the upper half of CP437 as the characters it shows, control
// bytes left out.
std::string html_escape(const std::string& cp437);
// A screen file's text without attribute codes and control bytes other than
// CR and LF.
std::string without_attribute_codes(const std::string& text);

// GW_THIS.SCR and GW_LAST.SCR: this month's ranking and last month's.
#pragma once
#include <string>
#include <vector>

#include "players/players.h"

constexpr const char* THIS_REPORT = "GW_THIS.SCR";
constexpr const char* LAST_REPORT = "GW_LAST.SCR";

void generate_score_report();
// Last month's report, written at the roll-over from the records before they
// are cleared, under the header that still names that month. False (the
// failure shown) when it could not be written whole.
bool write_last_month_report(const std::vector<numbered_player>& players);
void show_score_report(bool this_month);
void close_player_file();
// Prefixes (80 - length) / 2 blanks when that is positive; text must have
// room for 80 characters + NUL.
void center_line(char* text);
// The players of this month's ranking, highest score first, equal scores in
// record order (pointers into players).
std::vector<const player_rec*> ranked_players(const std::vector<numbered_player>& players);
// This month's report as GW_THIS.SCR holds it, from a header and its records.
std::string report_text(const player_file_header& h, const std::vector<numbered_player>& players);

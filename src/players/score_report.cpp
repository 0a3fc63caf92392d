// GW_THIS.SCR and GW_LAST.SCR: the monthly score reports.
#include "players/score_report.h"

void generate_score_report() {}
void show_score_report(bool) {}
void close_player_file() {}
void center_line(char*) {}

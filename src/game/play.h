// One play: the letter board, the countdown, scoring and the solve.
#pragma once
#include <cstdint>

// 0 when the phrase was solved in this play, -1 otherwise.
int play_phrase(int n);
void reset_board();
void draw_cell(const char* text, int p, bool highlighted);

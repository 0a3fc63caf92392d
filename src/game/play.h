// One play: the letter board, the countdown, scoring and the solve.
#pragma once
#include <cstdint>

// Plays phrase n for the caller. Results:
//    0  the phrase was solved in this play;
//   -1  the play ended otherwise (wrong guess, time-out, session over);
//    1  the play never started: under the table's lock the phrase turned out
//       to be taken (or solved) by another node since it was chosen. The
//       caller has been told "That phrase is being played by another user.",
//       no play was charged and nothing in the table changed. Also when the
//       slot could not be read at all (the read has said so, if anything).
int play_phrase(int n);
// Forgets the board's cursor position, sets colour 10, highlight and
// flashing off.
void reset_board();
// Draws the character at position p of text at its board place.
void draw_cell(const char* text, int p, bool highlighted);

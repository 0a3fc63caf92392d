// One play of a phrase: the letter board, the countdown, scoring and the solve.
#include "game/play.h"

int play_phrase(int) {
    return -1;
}
void reset_board() {}
void draw_cell(const char*, int, bool) {}

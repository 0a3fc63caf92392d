// The in-process start of a game test: the console captured, sleeps
// skipped so countdowns and pauses cost no real time, the game settings of
// a small board and the menu's remembered state cleared.
#pragma once
#include <cstdint>

#include "console_capture.h"

// Ten phrases, these plays a day, 10 a letter, bonuses 100 and 250, an extra
// play for 2 in a row and 30 seconds a guess.
void begin_game_test(console_capture* cap, int16_t plays_per_day, int16_t max_plays_per_day);

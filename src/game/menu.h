// The game session of one caller and its main menu.
#pragma once
#include <cstdint>

// State of the game session, owned by menu.cpp.
// current_phrase: the phrase last played; set by play_phrase, read by the
// menu's Enter (the next playable phrase), 0 again at a new session.
extern int16_t current_phrase;

void game_session();
// True to be shown again, false to end the game session.
bool main_menu();
// Plays phrase n, and after each play that did not solve it offers it again
// while the caller has plays left.
void play_and_replay(int n);
// The smaller of plays_left and max_plays_per_day - plays_today.
int plays_now();
// Back to the program-start state: no phrase played, the ? key not pressed.
void reset_menu_state();

// The game session of one caller and its main menu.
#pragma once
#include <cstdint>

extern int16_t current_phrase;

void game_session();
bool main_menu();
void play_and_replay(int n);
// The smaller of plays_left and max_plays_per_day - plays_today.
int plays_now();

// The game session of one caller and its main menu.
#include "game/menu.h"

int16_t current_phrase = 0;

void game_session() {}
bool main_menu() {
    return false;
}
void play_and_replay(int) {}
int plays_now() {
    return 0;
}

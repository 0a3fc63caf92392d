// Game-test start-up shared by the menu and play tests.
#include "game_session.h"

#include "game/menu.h"
#include "platform/clock.h"
#include "startup/config.h"

namespace {

void no_sleep(int) {}

} // namespace

void begin_game_test(console_capture* cap, int16_t plays_per_day, int16_t max_plays_per_day) {
    capture_begin(cap);
    pf_set_sleep_hook(no_sleep);
    settings = game_settings{};
    settings.max_phrases = 10;
    settings.plays_per_day = plays_per_day;
    settings.max_plays_per_day = max_plays_per_day;
    settings.score_per_letter = 10;
    settings.solve_bonus = 100;
    settings.complete_bonus = 250;
    settings.extra_play_letters = 2;
    settings.seconds_per_guess = 30;
    reset_menu_state();
}

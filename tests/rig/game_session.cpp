// Game-test start-up shared by the menu and play tests.
#include "game_session.h"

#include "game/menu.h"
#include "platform/clock.h"
#include "startup/config.h"

namespace {

// Prepares a repeatable in-process game: this hook returns at once whatever wait is asked for, and
// begin_game_test installs it after capturing the console.
void no_sleep(int) {}

} // namespace

void begin_game_test(console_capture* cap, int16_t plays_per_day, int16_t max_plays_per_day) {
    capture_begin(cap);
    pf_set_sleep_hook(no_sleep);
    // Just the two play limits vary between callers; the other values here are fixed.
    gw_settings.max_phrases = 10;
    gw_settings.plays_per_day = plays_per_day;
    gw_settings.max_plays_per_day = max_plays_per_day;
    gw_settings.score_per_letter = 10;
    gw_settings.solve_bonus = 100;
    gw_settings.complete_bonus = 250;
    gw_settings.extra_play_letters = 2;
    gw_settings.seconds_per_guess = 30;
}

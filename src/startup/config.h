// GWICK.CFG: the significant lines read at start-up and the eight settings
// made from them at the start of a game session.
#pragma once
#include <cstdint>

struct game_settings {
    int16_t max_phrases = 0;
    int16_t plays_per_day = 0;
    int16_t max_plays_per_day = 0;
    int16_t score_per_letter = 0;
    int16_t solve_bonus = 0;
    int16_t complete_bonus = 0;
    int16_t extra_play_letters = 0;
    int16_t seconds_per_guess = 0;
};

// State of the configuration, owned by config.cpp: the settings of the run.
extern game_settings gw_settings;

constexpr const char* CONFIG_FILE = "GWICK.CFG";
constexpr int CONFIG_SLOTS = 15;

void load_config_lines();
// Slot n (0..14); the empty text for an unfilled or out-of-range slot.
const char* config_line(int n);
void load_settings();
void trim_config_line(char* text);

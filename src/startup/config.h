// GWICK.CFG: the significant lines read at start-up and the eight settings
// made from them at the start of a game session.
#pragma once
#include <cstdint>
#include <string>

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

// State of the configuration, owned by config.cpp: the settings of the run,
// and the file's bytes when read ahead of load_config_lines.
extern game_settings gw_settings;
struct config_read_ahead {
    bool read = false;
    std::string bytes;
};
extern config_read_ahead gw_config_ahead;

constexpr const char* CONFIG_FILE = "GWICK.CFG";
constexpr int CONFIG_SLOTS = 15;

// Reads GWICK.CFG now, silently, for load_config_lines to take its lines
// from: true when the file was there. The start-up's test that it runs in a
// game directory is this read, not a look of its own at the name.
bool read_config_ahead();
void load_config_lines();
// Slot n (0..14); the empty text for an unfilled or out-of-range slot.
const char* config_line(int n);
void load_settings();
void trim_config_line(char* text);

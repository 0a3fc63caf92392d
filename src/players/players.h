// GWUSERS.GAM: one record per player with the month's scores and the daily
// plays, behind a header with the month, the champion and last month's best.
#pragma once
#include <cstdint>

constexpr const char* PLAYER_FILE = "GWUSERS.GAM";
constexpr int PLAYER_HEADER_SIZE = 16;
constexpr int PLAYER_RECORD_SIZE = 114;

struct player_file_header {
    uint16_t player_count;
    int16_t score_month;
    int16_t champion_record;
    int32_t champion_score;
    int16_t last_month_record;
    int32_t last_month_score;
};
struct player_rec {
    int16_t user_number;
    int16_t record_number;
    char name[80];
    int32_t score;
    int16_t plays;
    int16_t free_plays;
    int16_t solved;
    int16_t solved_whole;
    int16_t last_play_day;
    int16_t plays_left;
    int16_t plays_today;
    int16_t expert_mode;
    char last_on[10];
};

void encode_player_header(const player_file_header& h, uint8_t out[PLAYER_HEADER_SIZE]);
player_file_header decode_player_header(const uint8_t in[PLAYER_HEADER_SIZE]);
void encode_player_rec(const player_rec& r, uint8_t out[PLAYER_RECORD_SIZE]);
// Texts are always NUL-terminated after decoding.
player_rec decode_player_rec(const uint8_t in[PLAYER_RECORD_SIZE]);

extern player_file_header player_header; // this node's copy
extern int player_file;                   // the open handle, or -1
extern bool report_stale;
extern player_rec caller; // the caller's own record for the session

void open_player_file();
void write_player_header();
int read_player(int n, player_rec* rec, bool lock);
void write_player(int n, const player_rec* rec);
bool player_login(player_rec* rec);
void save_player(player_rec* rec, bool scores_changed);

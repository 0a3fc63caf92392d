// GWGLIMMR.GAM, the board of phrases that every node plays on.
#pragma once
#include <cstdint>

constexpr const char* PHRASE_FILE = "GWGLIMMR.GAM";
constexpr int PHRASE_HEADER_SIZE = 6;
constexpr int PHRASE_RECORD_SIZE = 526;
constexpr int PHRASE_TEXT_SIZE = 256;
constexpr int BOARD_COLUMNS = 40;

struct phrase_header {
    int16_t phrase_count;
    int32_t next_solve_seq;
};
struct phrase_rec {
    int16_t sentence_number;
    int16_t letters_shown;
    int16_t letters_total;
    int16_t last_player;
    int32_t solve_seq;
    int16_t being_played;
    char phrase_text[PHRASE_TEXT_SIZE];
    char shown_text[PHRASE_TEXT_SIZE];
};

void encode_phrase_header(const phrase_header& h, uint8_t out[PHRASE_HEADER_SIZE]);
phrase_header decode_phrase_header(const uint8_t in[PHRASE_HEADER_SIZE]);
void encode_phrase_rec(const phrase_rec& r, uint8_t out[PHRASE_RECORD_SIZE]);
// Texts are always NUL-terminated after decoding, whatever the file held.
phrase_rec decode_phrase_rec(const uint8_t in[PHRASE_RECORD_SIZE]);

// A character whose upper-case form is A..Z.
bool is_letter(char ch);

bool open_game_data(int max_phrases);
void clear_game_data();
void close_game_data();
int read_phrase(int n, phrase_rec* rec, bool lock);
void write_phrase(int n, const phrase_rec* rec);
void write_phrase_header();
// The slot count as the file has it now.
int phrase_count();
void list_phrases();
void list_solved();
int next_playable(int after);
bool check_phrase_choice(int n);
int draw_new_phrase();
void wrap_rows(phrase_rec* rec);
void stamp_solved(phrase_rec* rec);

// GWGLIMMR.GAM, the shared board of phrases.
#include "game/phrase_table.h"

#include <cstring>

void encode_phrase_header(const phrase_header&, uint8_t out[PHRASE_HEADER_SIZE]) {
    std::memset(out, 0, PHRASE_HEADER_SIZE);
}
phrase_header decode_phrase_header(const uint8_t*) {
    return {0, 0};
}
void encode_phrase_rec(const phrase_rec&, uint8_t out[PHRASE_RECORD_SIZE]) {
    std::memset(out, 0, PHRASE_RECORD_SIZE);
}
phrase_rec decode_phrase_rec(const uint8_t*) {
    phrase_rec r;
    std::memset(&r, 0, sizeof r);
    return r;
}
bool is_letter(char) {
    return false;
}
bool open_game_data(int) {
    return false;
}
void clear_game_data() {}
void close_game_data() {}
int read_phrase(int, phrase_rec*, bool) {
    return -1;
}
void write_phrase(int, const phrase_rec*) {}
void write_phrase_header() {}
int phrase_count() {
    return 0;
}
void list_phrases() {}
void list_solved() {}
int next_playable(int) {
    return 0;
}
bool check_phrase_choice(int) {
    return false;
}
int draw_new_phrase() {
    return 0;
}
void wrap_rows(phrase_rec*) {}
void stamp_solved(phrase_rec*) {}

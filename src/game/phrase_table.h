// GWGLIMMR.GAM, the phrase table: the phrases that every node plays on.
#pragma once
#include <cstdint>
#include <vector>

#include "players/players.h"

constexpr const char* PHRASE_TABLE_FILE = "GWGLIMMR.GAM";
constexpr int PHRASE_HEADER_SIZE = 6;
constexpr int PHRASE_RECORD_SIZE = 526;
constexpr int PHRASE_TEXT_SIZE = 256;
// The longest phrase text: the last byte of each text field is its NUL.
constexpr int PHRASE_TEXT_LIMIT = PHRASE_TEXT_SIZE - 1;
constexpr int BOARD_COLUMNS = 40;

// Where each field lies in the header and in a slot, as the file holds them.
constexpr int PHRASE_COUNT_AT = 0;    // int16
constexpr int NEXT_SOLVE_SEQ_AT = 2;  // int32
constexpr int SENTENCE_NUMBER_AT = 0; // int16
constexpr int LETTERS_SHOWN_AT = 2;   // int16
constexpr int LETTERS_TOTAL_AT = 4;   // int16
constexpr int LAST_PLAYER_AT = 6;     // int16
constexpr int SOLVE_SEQ_AT = 8;       // int32
constexpr int BEING_PLAYED_AT = 12;   // int16
constexpr int PHRASE_TEXT_AT = 14;    // PHRASE_TEXT_SIZE bytes
constexpr int SHOWN_TEXT_AT = PHRASE_TEXT_AT + PHRASE_TEXT_SIZE;
static_assert(NEXT_SOLVE_SEQ_AT + 4 == PHRASE_HEADER_SIZE);
static_assert(SHOWN_TEXT_AT + PHRASE_TEXT_SIZE == PHRASE_RECORD_SIZE);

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
// A fresh phrase of sentence number sentence from the sentence's text (at
// most PHRASE_TEXT_LIMIT characters): nothing shown but what is no letter,
// wrapped on the board's rows. What a draw puts in a slot.
void fill_phrase(phrase_rec* rec, int sentence, const char* text, int length);

// True when every letter of the phrase is shown (a phrase without letters
// is solved from the start).
bool phrase_solved(const phrase_rec& rec);

// Opens the index and the table under the table's lock; a table that holds
// the trace of a draw cut short has its index marks mended to its board
// first (see the draw's order in phrase_table.cpp). False when the game
// cannot go on (a message has been shown).
bool open_game_data(int max_phrases);
// Empties the phrase table and resets the sentence index, under both locks.
void clear_game_data();
// Builds the sentence index anew now and marks the board's sentences in it
// again, under the table's lock and the index's (the sysop's reindex). False
// when it could not be built (a message has been shown).
bool rebuild_index_now();
// The same in steps, for the monthly roll-over (new_month_turn), which must
// hold the phrase table's and the index's locks before it takes the player
// file's: hold both (opening the table, created when missing, if this node
// has none open), clear under them, let both go.
void phrase_table_lock();
void clear_held_phrase_table();
void phrase_table_unlock();
// What the player file's roll-over does to the phrase table: the new month
// and the empty table appear to the other nodes in one step.
extern const month_turn new_month_turn;
void close_game_data();
// Reads slot n: PHRASE_RECORD_SIZE, or -1 when there is no such slot or it
// cannot be read ("Error reading file." shown for a failed read). With lock
// true the table's lock is taken first and, when the slot was read, kept
// until write_phrase (or unlock_phrase_table) lets it go; on -1 it has
// already been let go.
int read_phrase(int n, phrase_rec* rec, bool lock);
// Writes slot n and lets go of the table's lock; false when the write
// failed (and was reported).
bool write_phrase(int n, const phrase_rec* rec);
// Lets go of the table's lock without writing (a take that changed nothing).
void unlock_phrase_table();
void write_phrase_header();
// The slot count as the file has it now.
int phrase_count();
// The slot count as the file has it now and, read with it, the slots the
// file holds whole up to that count (slots[k] is slot k + 1); -1 when the
// table could not be read ("Error reading file." shown).
int read_board(std::vector<phrase_rec>* slots);
// The slot of a new phrase; 0 when there is no room (nothing said), -1 when
// the draw failed (the failure has been shown, the board is as it was).
int draw_new_phrase();
void wrap_rows(phrase_rec* rec);
// Gives a solved phrase the next solve number, recorded in the header first;
// false (the phrase left unstamped) when the header could not be read or
// written (said so).
bool stamp_solved(phrase_rec* rec);

// GWUSERS.GAM: one record per player with the month's scores and the daily
// plays, behind a header with the month, the champion and last month's best.
#pragma once
#include <cstdint>
#include <vector>

constexpr const char* PLAYER_FILE = "GWUSERS.GAM";
constexpr int PLAYER_HEADER_SIZE = 16;
constexpr int PLAYER_RECORD_SIZE = 114;
constexpr int PLAYER_NAME_SIZE = 80;    // the name and its NUL
constexpr int PLAYER_LAST_ON_SIZE = 10; // "mm/dd/yy" and its NUL, or "Never"

// Where each field lies in the header and in a record, as the file holds them.
constexpr int PLAYER_COUNT_AT = 0;                   // uint16 (written as int16)
constexpr int SCORE_MONTH_AT = 2;                    // int16
constexpr int CHAMPION_RECORD_AT = 4;                // int16
constexpr int CHAMPION_SCORE_AT = 6;                 // int32
constexpr int LAST_MONTH_RECORD_AT = 10;             // int16
constexpr int LAST_MONTH_SCORE_AT = 12;              // int32
constexpr int USER_NUMBER_AT = 0;                    // int16
constexpr int RECORD_NUMBER_AT = 2;                  // int16
constexpr int NAME_AT = 4;                           // PLAYER_NAME_SIZE bytes
constexpr int SCORE_AT = NAME_AT + PLAYER_NAME_SIZE; // int32
constexpr int PLAYS_AT = 88;                         // int16, like the seven that follow
constexpr int FREE_PLAYS_AT = 90;
constexpr int SOLVED_AT = 92;
constexpr int SOLVED_WHOLE_AT = 94;
constexpr int LAST_PLAY_DAY_AT = 96;
constexpr int PLAYS_LEFT_AT = 98;
constexpr int PLAYS_TODAY_AT = 100;
constexpr int EXPERT_MODE_AT = 102;
constexpr int LAST_ON_AT = 104; // PLAYER_LAST_ON_SIZE bytes
static_assert(LAST_MONTH_SCORE_AT + 4 == PLAYER_HEADER_SIZE);
static_assert(SCORE_AT + 4 == PLAYS_AT);
static_assert(EXPERT_MODE_AT + 2 == LAST_ON_AT);
static_assert(LAST_ON_AT + PLAYER_LAST_ON_SIZE == PLAYER_RECORD_SIZE);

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
    char name[PLAYER_NAME_SIZE];
    int32_t score;
    int16_t plays;
    int16_t free_plays;
    int16_t solved;
    int16_t solved_whole;
    int16_t last_play_day;
    int16_t plays_left;
    int16_t plays_today;
    int16_t expert_mode;
    char last_on[PLAYER_LAST_ON_SIZE];
};

void encode_player_header(const player_file_header& h, uint8_t out[PLAYER_HEADER_SIZE]);
player_file_header decode_player_header(const uint8_t in[PLAYER_HEADER_SIZE]);
void encode_player_rec(const player_rec& r, uint8_t out[PLAYER_RECORD_SIZE]);
// Texts are always NUL-terminated after decoding.
player_rec decode_player_rec(const uint8_t in[PLAYER_RECORD_SIZE]);

// The most records the file can hold: record numbers are signed 16 bits.
constexpr int PLAYER_LIMIT = 32767;

/* A roll-over that has named last month's best but not yet cleared the
   records marks score_month with the new month plus this. No door takes it
   for a month it plays in, so every door that opens the file goes into the
   roll-over, sees the mark and finishes the clearing instead of redoing it. */
constexpr int MONTH_TURNING = 100;
// The month the records' scores belong to, or are being cleared for; 0 when
// the file names none (a new file).
int scores_month_of(const player_file_header& h);

// State of the player file, owned by players.cpp.
extern player_file_header gw_player_header; // this node's copy
extern int gw_player_file;                  // the open handle, or -1
extern player_rec gw_caller;                // the caller's own record for the session
// report_stale: cleared at log-in, set by a save that changed scores, and
// cleared again only when score_report.cpp writes this month's report.
extern bool report_stale;
// A save whose write failed: the session's changes are still to be written,
// by the next save or at the end of the session.
extern bool gw_save_pending;

// Opens the file and loads the header. False (the failure shown) when the
// header of an existing file cannot be read; a file that cannot be opened or
// created ends the program with exit code 0.
bool open_player_file();
// Reads the header from the file into gw_player_header; false (the copy
// stays as it was) when it cannot be read whole.
bool read_player_header();
// False when the 16 bytes could not all be written (the failure shown).
bool write_player_header();
int read_player(int n, player_rec* rec, bool lock);
// False when the record could not be written whole (the failure shown); the
// lock is released either way.
bool write_player(int n, const player_rec* rec);
// What a new month does beyond the player file, in the same step as the
// roll-over (the phrase game empties its table): hold takes the other files'
// locks before the player file's is taken, clear runs under all of them once
// the month is found still old, before the new month is written, and let_go
// runs after the player file's lock is gone.
struct month_turn {
    void (*hold)();
    void (*clear)();
    void (*let_go)();
};
// What a log-in came to.
constexpr int LOGIN_REFUSED = -1; // the caller cannot play; the reason was shown
constexpr int LOGIN_DONE = 0;
constexpr int LOGIN_ROLLED = 1; // this call rolled the month over
// Logs the caller in: finds or appends the record, rolling the month over
// first when it is due (with turn's work, when given).
int player_login(player_rec* rec, const month_turn* turn = nullptr);
// False when the record could not be written; the change stays pending.
bool save_player(player_rec* rec, bool scores_changed);
// Writes a pending save, if there is one (the end of a session).
void save_pending_player();
// Appends a record for the session's caller (user number and name), unless
// a record past the first searched ones already has that user number (then
// 0, and *rec is that record). Takes the whole-file lock (kept if already
// held) and lets it go. Returns the new record's number, or APPEND_FAILED or
// APPEND_FULL (the caller told of a full file).
constexpr int APPEND_FAILED = -1;
constexpr int APPEND_FULL = -2;
int append_caller(int searched, player_rec* rec);

// Records are read in blocks of up to this many (about 1.8 MB), so that a
// search or a report through the largest file takes a handful of reads.
constexpr int PLAYER_BLOCK_RECORDS = 16384;

// Offset of record n (1-based) in the file.
int32_t player_offset(int n);

// One record as the report reads it: its position in the file and its fields.
struct numbered_player {
    int number;
    player_rec rec;
};
// Reads records 1 to count without a lock, in blocks, and keeps every record
// that reads whole; records that cannot be read are left out. all_read, when
// given, is false when a record was left out for a failed read.
std::vector<numbered_player> read_all_players(int count, bool* all_read = nullptr);
// Reads the header into gw_player_header and all the records it counts, as
// read_player_header and read_all_players would, with one read fewer; false
// (the failure shown, the header's copy as it was) when the start of the
// file cannot be read.
bool read_header_and_players(std::vector<numbered_player>* players);

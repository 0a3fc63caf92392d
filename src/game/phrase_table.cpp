// GWGLIMMR.GAM, the board of phrases that every node plays on: opening and
// clearing the game data, reading and writing slots, the listings, the
// checks of a player's choice and the draw of new phrases.
#include "game/phrase_table.h"

#include "game/sentences.h"
#include "platform/files.h"
#include "players/players.h"
#include "sharedfile/byte_order.h"
#include "sharedfile/shared_file.h"
#include "startup/rng.h"
#include "terminal/output.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int table_file = -1;
phrase_header table_header = {0, 0};
int capacity = 0;

// Probes of random sentences before the draw reads the whole index and picks
// among the free ones, so a nearly full (or full) index cannot stall it.
constexpr int RANDOM_PROBES = 64;
// Solved phrases stamped this high are kept for good.
constexpr int32_t KEEP_FOREVER_SEQ = 999999999;
constexpr int TEXT_LIMIT = PHRASE_TEXT_LIMIT;

int64_t slot_offset(int n) {
    return PHRASE_HEADER_SIZE + int64_t(n - 1) * PHRASE_RECORD_SIZE;
}

bool is_solved(const phrase_rec& rec) {
    return rec.letters_shown >= rec.letters_total;
}

int count_of(const phrase_header& h) {
    return h.phrase_count < 0 ? 0 : h.phrase_count;
}

// Reads the header as the file has it now into the memory copy. A short read
// leaves the missing fields at 0. False when nothing could be read.
bool reread_header() {
    if (table_file < 0 || pf_seek(table_file, 0, 0) != 0) return false;
    uint8_t buf[PHRASE_HEADER_SIZE] = {};
    int got = share_read(table_file, buf, PHRASE_HEADER_SIZE);
    if (got < 0) return false;
    table_header = decode_phrase_header(buf);
    return got == PHRASE_HEADER_SIZE;
}

// The name shown for a player record; empty when the record cannot be read.
void player_name(int record, char* out, int size) {
    out[0] = 0;
    if (record < 1) return;
    player_rec p;
    if (read_player(record, &p, false) != PLAYER_RECORD_SIZE) return;
    std::snprintf(out, size_t(size), "%s", p.name);
}

void emit_spaced(const char* text) {
    for (const char* p = text; *p; ++p) emit_fmt("%c ", *p);
}

// A sentence with every index record free among those read, picked
// uniformly; 0 when none is free.
int pick_free_from_index(int count) {
    std::vector<uint8_t> all(size_t(count) * INDEX_RECORD_SIZE);
    int got = read_sentence_records(all.data(), 1, count);
    std::vector<int> free_ones;
    for (int i = 0; i < got; ++i) {
        if (decode_index_rec(&all[size_t(i) * INDEX_RECORD_SIZE]).in_use == 0)
            free_ones.push_back(i + 1);
    }
    if (free_ones.empty()) return 0;
    int64_t k = int64_t(rng_next()) * int64_t(free_ones.size()) / 32768;
    return free_ones[size_t(k)];
}

// A free sentence, or 0 when every sentence is in use. The random probes are
// the ordinary way; the full read only decides a nearly full index.
int pick_free_sentence() {
    int count = sentence_count();
    if (count <= 0) return 0;
    for (int probe = 0; probe < RANDOM_PROBES; ++probe) {
        int32_t n = int32_t(rng_next()) * count / 32768 + 1;
        sentence_index_rec rec;
        if (read_sentence_record(n, &rec) && rec.in_use == 0) return n;
    }
    return pick_free_from_index(count);
}

// Among slots 1..capacity, the solved phrase nobody plays with the smallest
// stamp below the keep-forever bound; the lower slot on equal stamps. 0 when
// there is none.
int slot_to_replace(int count, phrase_rec* chosen) {
    int best = 0;
    int32_t best_seq = KEEP_FOREVER_SEQ;
    int last = capacity < count ? capacity : count;
    for (int n = 1; n <= last; ++n) {
        phrase_rec rec;
        // A slot left without a sentence (a draw cut short) has nothing to
        // find, so it counts as solved and is the first to be filled again.
        if (read_phrase(n, &rec, false) < 0) continue;
        if (!is_solved(rec) || rec.being_played != 0) continue;
        if (rec.solve_seq < best_seq) {
            best_seq = rec.solve_seq;
            best = n;
            *chosen = rec;
        }
    }
    return best;
}

void fill_record(phrase_rec* rec, int sentence) {
    char text[PHRASE_TEXT_SIZE];
    int length = fetch_sentence(sentence, text, TEXT_LIMIT);
    fill_phrase(rec, sentence, text, length);
}

// A rebuilt index starts with every sentence free; the phrases on the board
// mark theirs again so that no draw puts a sentence on the board twice.
void remark_held_sentences() {
    region_lock(table_file);
    reread_header();
    int count = count_of(table_header);
    int sentences = sentence_count();
    for (int n = 1; n <= count; ++n) {
        phrase_rec rec;
        if (read_phrase(n, &rec, false) < 0) continue;
        if (rec.sentence_number >= 1 && rec.sentence_number <= sentences)
            mark_sentence_in_use(rec.sentence_number);
    }
    region_unlock(table_file);
}

int open_table() {
    int fd = share_open(PHRASE_FILE);
    return fd < 0 ? -1 : fd;
}

} // namespace

void encode_phrase_header(const phrase_header& h, uint8_t out[PHRASE_HEADER_SIZE]) {
    put_i16(out + PHRASE_COUNT_AT, h.phrase_count);
    put_i32(out + NEXT_SOLVE_SEQ_AT, h.next_solve_seq);
}

phrase_header decode_phrase_header(const uint8_t in[PHRASE_HEADER_SIZE]) {
    return {get_i16(in + PHRASE_COUNT_AT), get_i32(in + NEXT_SOLVE_SEQ_AT)};
}

void encode_phrase_rec(const phrase_rec& r, uint8_t out[PHRASE_RECORD_SIZE]) {
    put_i16(out + SENTENCE_NUMBER_AT, r.sentence_number);
    put_i16(out + LETTERS_SHOWN_AT, r.letters_shown);
    put_i16(out + LETTERS_TOTAL_AT, r.letters_total);
    put_i16(out + LAST_PLAYER_AT, r.last_player);
    put_i32(out + SOLVE_SEQ_AT, r.solve_seq);
    put_i16(out + BEING_PLAYED_AT, r.being_played);
    std::memcpy(out + PHRASE_TEXT_AT, r.phrase_text, PHRASE_TEXT_SIZE);
    std::memcpy(out + SHOWN_TEXT_AT, r.shown_text, PHRASE_TEXT_SIZE);
}

phrase_rec decode_phrase_rec(const uint8_t in[PHRASE_RECORD_SIZE]) {
    phrase_rec r;
    r.sentence_number = get_i16(in + SENTENCE_NUMBER_AT);
    r.letters_shown = get_i16(in + LETTERS_SHOWN_AT);
    r.letters_total = get_i16(in + LETTERS_TOTAL_AT);
    r.last_player = get_i16(in + LAST_PLAYER_AT);
    r.solve_seq = get_i32(in + SOLVE_SEQ_AT);
    r.being_played = get_i16(in + BEING_PLAYED_AT);
    std::memcpy(r.phrase_text, in + PHRASE_TEXT_AT, PHRASE_TEXT_SIZE);
    std::memcpy(r.shown_text, in + SHOWN_TEXT_AT, PHRASE_TEXT_SIZE);
    r.phrase_text[TEXT_LIMIT] = 0;
    r.shown_text[TEXT_LIMIT] = 0;
    return r;
}

void fill_phrase(phrase_rec* rec, int sentence, const char* text, int length) {
    std::memset(rec, 0, sizeof *rec);
    rec->sentence_number = int16_t(sentence);
    for (int i = 0; i < length && i < TEXT_LIMIT; ++i) {
        rec->phrase_text[i] = text[i];
        rec->shown_text[i] = is_letter(text[i]) ? '_' : text[i];
        if (is_letter(text[i])) ++rec->letters_total;
    }
    wrap_rows(rec);
}

bool is_letter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

bool open_game_data(int max_phrases) {
    capacity = max_phrases;
    close_game_data();
    if (!open_sentence_index()) return false;
    table_file = open_table();
    if (table_file < 0) {
        // Clearing resets the index in place under this node's open handle,
        // so the index is opened (and rebuilt) again afterwards.
        clear_game_data();
        if (!open_sentence_index()) return false;
        table_file = open_table();
    }
    if (table_file < 0) {
        emit_line("\x01NCannot open game data file!");
        return false;
    }
    if (!reread_header()) {
        emit_line("\x01NCannot initialize game data!");
        pf_close(table_file);
        table_file = -1;
        return false;
    }
    if (index_rebuilt) remark_held_sentences();
    index_rebuilt = false;
    return true;
}

void clear_game_data() {
    emit_line("\x01NClearing Game Data!");
    discard_sentence_index();
    index_rebuilt = false;
    // Emptied in place under the lock: other nodes keep their handles on the
    // same file, and none of them is halfway through a slot meanwhile.
    bool existed = pf_exists(PHRASE_FILE);
    int fd = existed ? share_open(PHRASE_FILE) : share_create(PHRASE_FILE);
    if (fd < 0) {
        emit_line("\x01NCan't create game data file!");
        return;
    }
    region_lock(fd);
    pf_truncate(fd, 0);
    phrase_header empty = {0, 0};
    uint8_t buf[PHRASE_HEADER_SIZE];
    encode_phrase_header(empty, buf);
    pf_seek(fd, 0, 0);
    share_write(fd, buf, PHRASE_HEADER_SIZE);
    region_unlock(fd);
    if (fd == table_file) {
        table_header = empty;
    } else {
        pf_close(fd);
    }
}

void close_game_data() {
    close_sentence_index();
    if (table_file >= 0) {
        region_unlock(table_file);
        pf_close(table_file);
    }
    table_file = -1;
    table_header = {0, 0};
}

int read_phrase(int n, phrase_rec* rec, bool lock) {
    std::memset(rec, 0, sizeof *rec);
    if (table_file < 0) return -1;
    if (lock) region_lock(table_file);
    if (n < 1 || pf_seek(table_file, slot_offset(n), 0) != slot_offset(n)) return -1;
    uint8_t buf[PHRASE_RECORD_SIZE];
    int got = share_read(table_file, buf, PHRASE_RECORD_SIZE);
    // A slot cut short by the end of the file is no slot at all.
    if (got != PHRASE_RECORD_SIZE) return -1;
    *rec = decode_phrase_rec(buf);
    return got;
}

void write_phrase(int n, const phrase_rec* rec) {
    if (table_file < 0) return;
    // A filled slot stays filled: a record without a sentence (what a failed
    // read leaves) is never written over one.
    if (n >= 1 && rec->sentence_number > 0 &&
        pf_seek(table_file, slot_offset(n), 0) == slot_offset(n)) {
        uint8_t buf[PHRASE_RECORD_SIZE];
        encode_phrase_rec(*rec, buf);
        share_write(table_file, buf, PHRASE_RECORD_SIZE);
    }
    region_unlock(table_file);
}

void write_phrase_header() {
    if (table_file < 0 || pf_seek(table_file, 0, 0) != 0) return;
    uint8_t buf[PHRASE_HEADER_SIZE];
    encode_phrase_header(table_header, buf);
    share_write(table_file, buf, PHRASE_HEADER_SIZE);
}

int phrase_count() {
    reread_header();
    return count_of(table_header);
}

void list_phrases() {
    int count = phrase_count();
    bool any = false;
    for (int n = 1; n <= count; ++n) {
        phrase_rec rec;
        if (read_phrase(n, &rec, false) < 0 || rec.sentence_number == 0) continue;
        if (!any) {
            emit_line("\x01NPhrases Available for Play:");
            emit_crlf();
            any = true;
        }
        char name[sizeof(player_rec::name)];
        if (rec.last_player == 0) {
            std::strcpy(name, "Nobody");
        } else {
            player_name(rec.last_player, name, sizeof name);
        }
        emit_fmt("\x01H%3d\x01N: ", n);
        if (is_solved(rec)) {
            emit_text(" \x01H\x01W*** Solved ***\x01N          by: ");
        } else {
            emit_fmt("\x01H\x01Y%3d\x01N of \x01H\x01Y%3d\x01N      ", rec.letters_shown,
                     rec.letters_total);
            emit_text(rec.being_played != 0 ? "Being Played:" : "Last Player: ");
        }
        emit_text(" \x01G");
        emit_text(name);
        emit_line("\x01N");
    }
    if (!any)
        emit_line("\x01RNo phrases available!  Use the \x01W\x01HN\x01N\x01Gew Phrase\x01R "
                  "command.\x01N");
}

void list_solved() {
    int count = phrase_count();
    bool any = false;
    for (int n = 1; n <= count; ++n) {
        phrase_rec rec;
        if (read_phrase(n, &rec, false) < 0 || rec.sentence_number == 0) continue;
        if (!is_solved(rec)) continue;
        if (!any) {
            emit_line("\x01NPhrases Solved:");
            emit_crlf();
            any = true;
        }
        char name[sizeof(player_rec::name)];
        player_name(rec.last_player, name, sizeof name);
        emit_fmt_line("\x01NPhrase \x01H%d\x01N solved by \x01H%s\x01N", n, name);
        emit_crlf();
        set_color(2);
        emit_spaced(rec.shown_text);
        emit_crlf();
        set_color(7);
    }
    if (!any) emit_line("\x01RThere are no solved phrases in the list.\x01N");
}

int next_playable(int after) {
    int count = phrase_count();
    for (int n = (after < 0 ? 0 : after) + 1; n <= count; ++n) {
        phrase_rec rec;
        if (read_phrase(n, &rec, false) < 0 || rec.sentence_number == 0) continue;
        if (rec.letters_shown < rec.letters_total && rec.being_played == 0) return n;
    }
    return 0;
}

bool check_phrase_choice(int n) {
    int count = phrase_count();
    phrase_rec rec;
    // A slot that cannot be read (or holds no phrase) is no phrase to choose.
    if (n < 1 || n > count || read_phrase(n, &rec, false) < 0 || rec.sentence_number == 0) {
        emit_fmt_line("Phrase number must be greater than 0 and less than %d", count + 1);
        return false;
    }
    if (rec.being_played != 0) {
        emit_line("That phrase is being played by another user.");
        return false;
    }
    if (is_solved(rec)) {
        emit_line("That is a solved phrase:\x01G");
        emit_crlf();
        emit_spaced(rec.phrase_text);
        set_color(7);
        return false;
    }
    return true;
}

/*
 * The draw decides under the table's lock, on the header as the file has it
 * at that moment, so two nodes drawing at once get two different slots and a
 * slot drawn elsewhere is never overwritten. The sentence is picked before
 * the slot count grows: a draw that finds no free sentence leaves the table
 * as it was. A replaced phrase gives its sentence back first, so it may be
 * drawn again; should no sentence be found after all, it is marked again.
 */
int draw_new_phrase() {
    if (table_file < 0) return 0;
    region_lock(table_file);
    if (!reread_header()) {
        region_unlock(table_file);
        return 0;
    }
    int count = count_of(table_header);
    int slot = 0;
    int sentence = 0;
    if (count < capacity) {
        sentence = pick_free_sentence();
        if (sentence == 0 || count >= SHRT_MAX) {
            region_unlock(table_file);
            return 0;
        }
        slot = count + 1;
        table_header.phrase_count = int16_t(slot);
        write_phrase_header();
    } else {
        phrase_rec old;
        slot = slot_to_replace(count, &old);
        if (slot == 0) {
            region_unlock(table_file);
            return 0;
        }
        release_sentence(old.sentence_number);
        sentence = pick_free_sentence();
        if (sentence == 0) {
            mark_sentence_in_use(old.sentence_number);
            region_unlock(table_file);
            return 0;
        }
    }
    mark_sentence_in_use(sentence);
    phrase_rec rec;
    fill_record(&rec, sentence);
    write_phrase(slot, &rec);
    return slot;
}

/*
 * A word split by a row boundary moves whole to the next row when it is at
 * most 20 characters long. Each move lengthens both texts; the record holds
 * 255 characters, so whatever a move pushes past that is cut off, both texts
 * stay the same length, and letters_total is counted again over what is left
 * so that the phrase can still be solved.
 */
void wrap_rows(phrase_rec* rec) {
    char* text = rec->phrase_text;
    char* shown = rec->shown_text;
    text[TEXT_LIMIT] = 0;
    shown[TEXT_LIMIT] = 0;
    int length = int(std::strlen(text));
    bool cut = false;
    for (int b = BOARD_COLUMNS - 1; b + 1 < length; b += BOARD_COLUMNS) {
        if (text[b] == ' ' || text[b + 1] == ' ') continue;
        int s = b - 1;
        while (s >= b - 20 && s >= 0 && text[s] != ' ') --s;
        if (s < b - 20 || s < 0) continue;
        int k = b - s;
        int new_length = length + k;
        if (new_length > TEXT_LIMIT) {
            new_length = TEXT_LIMIT;
            cut = true;
        }
        int moved = new_length - (s + 1 + k);
        std::memmove(text + s + 1 + k, text + s + 1, size_t(moved));
        std::memmove(shown + s + 1 + k, shown + s + 1, size_t(moved));
        std::memset(text + s + 1, ' ', size_t(k));
        std::memset(shown + s + 1, ' ', size_t(k));
        text[new_length] = 0;
        shown[new_length] = 0;
        length = new_length;
    }
    if (!cut) return;
    int16_t hidden = 0;
    for (int i = 0; i < length; ++i) {
        if (shown[i] == '_' && is_letter(text[i])) ++hidden;
    }
    rec->letters_total = int16_t(hidden + rec->letters_shown);
}

void stamp_solved(phrase_rec* rec) {
    if (table_file < 0) return;
    bool held = lock_held(table_file);
    if (!held) region_lock(table_file);
    reread_header();
    rec->solve_seq = table_header.next_solve_seq;
    if (table_header.next_solve_seq < INT32_MAX) ++table_header.next_solve_seq;
    write_phrase_header();
    if (!held) region_unlock(table_file);
}

// GWGLIMMR.GAM, the phrase table: the phrases that every node plays on.
// Opening, clearing and closing it with the sentence index, reading and
// writing its slots under its lock, drawing new phrases and stamping solves.
// What callers are shown of it (the listings, the refusals of a choice) is
// in phrase_lists.cpp.
#include "game/phrase_table.h"

#include "game/sentences.h"
#include "platform/files.h"
#include "sharedfile/byte_order.h"
#include "sharedfile/shared_file.h"
#include "startup/rng.h"
#include "terminal/output.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

int table_file = -1;
phrase_header table_header = {0, 0};
int capacity = 0;

// Solved phrases stamped this high are kept for good.
constexpr int32_t KEEP_FOREVER_SEQ = 999999999;
constexpr int TEXT_LIMIT = PHRASE_TEXT_LIMIT;

/*
 * The lock order, the same on every node and in gwick-sysop: the phrase
 * table first, then the sentence index, then the player file. A node that
 * needs a later lock while holding an earlier one may wait for it; a node
 * never waits for an earlier lock while it holds a later one. So no two
 * nodes can each hold what the other waits for. The draw (and the opening
 * and clearing) hold the table and then the index; the monthly roll-over
 * holds all three, in that order (new_month_turn below).
 */

int64_t slot_offset(int n) {
    return PHRASE_HEADER_SIZE + int64_t(n - 1) * PHRASE_RECORD_SIZE;
}

int count_of(const phrase_header& h) {
    return h.phrase_count < 0 ? 0 : h.phrase_count;
}

// One read of the table at offset. While another node holds the range, it
// waits for it like any shared read.
long read_table_at(int64_t offset, void* buf, int count) {
    long got = pf_read_at(table_file, offset, buf, count);
    if (got != PF_REFUSED) return got;
    if (pf_seek(table_file, offset, 0) != offset) return -1;
    return share_read(table_file, buf, count);
}

// Reads the header as the file has it now into the memory copy. A short read
// leaves the missing fields at 0. False when nothing could be read.
bool reread_header() {
    if (table_file < 0) return false;
    uint8_t buf[PHRASE_HEADER_SIZE] = {};
    long got = read_table_at(0, buf, PHRASE_HEADER_SIZE);
    if (got < 0) return false;
    table_header = decode_phrase_header(buf);
    return got == PHRASE_HEADER_SIZE;
}

bool write_header_of(int fd, const phrase_header& h) {
    uint8_t buf[PHRASE_HEADER_SIZE];
    encode_phrase_header(h, buf);
    return write_game_file(fd, 0, buf, PHRASE_HEADER_SIZE, PHRASE_TABLE_FILE);
}

/* Holds the table's lock for a scope, and lets go of it on every way out.
   It covers every byte a table can have rather than the file's length: a
   draw writes its new slot past the end of the file, and a lock that
   already covers it spares a look at the length and a test of the range
   before that write. It overlaps the whole-file lock of region_lock, so the
   two exclude each other like any two locks of the table. */
constexpr int64_t TABLE_LOCK_LENGTH = PHRASE_HEADER_SIZE + int64_t(PHRASE_RECORD_SIZE) * SHRT_MAX;

struct table_lock_scope {
    bool held;
    table_lock_scope() : held(range_lock(table_file, TABLE_LOCK_LENGTH)) {}
    // Also ends the refusal of transfers that a lock not had leaves.
    ~table_lock_scope() { range_unlock(table_file, TABLE_LOCK_LENGTH); }
    table_lock_scope(const table_lock_scope&) = delete;
    table_lock_scope& operator=(const table_lock_scope&) = delete;
};

// Slots first..last in one read into recs; the slots the file holds whole.
int read_slots(int first, int last, std::vector<phrase_rec>* recs) {
    recs->clear();
    if (last < first) return 0;
    std::vector<uint8_t> raw(size_t(last - first + 1) * PHRASE_RECORD_SIZE);
    long got = pf_read_at(table_file, slot_offset(first), raw.data(), long(raw.size()));
    for (long at = 0; got > 0 && at + PHRASE_RECORD_SIZE <= got; at += PHRASE_RECORD_SIZE)
        recs->push_back(decode_phrase_rec(raw.data() + at));
    return int(recs->size());
}

// Among slots 1..capacity, the solved phrase nobody plays with the smallest
// stamp below the keep-forever bound; the lower slot on equal stamps. 0 when
// there is none.
int slot_to_replace(int count, phrase_rec* chosen) {
    int best = 0;
    int32_t best_seq = KEEP_FOREVER_SEQ;
    int last = capacity < count ? capacity : count;
    std::vector<phrase_rec> slots;
    read_slots(1, last, &slots);
    for (int n = 1; n <= last; ++n) {
        // A slot left without a sentence or cut short by the end of the file
        // (a draw cut short) has nothing to find, so it counts as solved and
        // is the first to be filled again.
        phrase_rec rec{};
        if (n <= int(slots.size())) rec = slots[size_t(n - 1)];
        if (rec.sentence_number > 0 && n > int(slots.size())) continue;
        if (!phrase_solved(rec) || rec.being_played != 0) continue;
        if (rec.solve_seq < best_seq) {
            best_seq = rec.solve_seq;
            best = n;
            *chosen = rec;
        }
    }
    return best;
}

/*
 * A free sentence, picked with equal chances among all the free ones of the
 * index as the draw read it: k is drawn below the number of free sentences
 * from two of the generator's 15-bit values, a draw that would favour the
 * low numbers (the last incomplete round of 2^30) thrown away. 0 when none
 * is free. At most 32,767 sentences, so a few throws at most.
 */
int pick_free_sentence(const index_use& use, int also_free) {
    std::vector<int> free_ones;
    for (size_t i = 0; i < use.recs.size(); ++i) {
        int n = int(i) + 1;
        if (use.recs[i].in_use == 0 || n == also_free) free_ones.push_back(n);
    }
    if (free_ones.empty()) return 0;
    uint32_t count = uint32_t(free_ones.size());
    uint32_t limit = (1u << 30) / count * count;
    for (;;) {
        uint32_t r = (uint32_t(rng_next()) << 15) | uint32_t(rng_next());
        if (r < limit) return free_ones[r % count];
    }
}

// The new phrase for a sentence; false when the sentence's text cannot be
// had where the index says it starts (the index no longer fits the file),
// or has no characters at all.
bool fill_record(phrase_rec* rec, const index_use& use, int sentence) {
    char text[PHRASE_TEXT_SIZE];
    int length = fetch_sentence_within_use(use, sentence, text, TEXT_LIMIT);
    if (length <= 0) return false;
    fill_phrase(rec, sentence, text, length);
    return true;
}

// Under the table's lock, after the index was built anew: the phrases on
// the phrase table mark their sentences again, so that no draw puts a
// sentence on the table twice.
void remark_held_sentences(index_use* use) {
    std::vector<phrase_rec> slots;
    read_slots(1, count_of(table_header), &slots);
    for (const phrase_rec& rec : slots)
        if (rec.sentence_number >= 1) set_mark_within_use(use, rec.sentence_number, -1);
    index_rebuilt = false;
}

/*
 * A phrase table that is missing, or empty (a clearing that could not write
 * the header on a full disk), is a new, empty board. It is created without
 * truncating, and its header is written under its lock only when it is
 * still empty once the lock is held: of several nodes that find it missing
 * at once, one writes the header and the others find it there, so nobody
 * wipes a phrase another node has drawn meanwhile. A new table holds no
 * phrase, so the index is reset under the same locks.
 */
bool header_once_under_lock() {
    if (pf_length(table_file) != 0) return true;
    emit_line("\x01NClearing Game Data!");
    discard_sentence_index();
    return write_header_of(table_file, {0, 0});
}

// The table's handle of a hold by a node that has no table open.
int held_table = -1;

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

bool phrase_solved(const phrase_rec& rec) {
    return rec.letters_shown >= rec.letters_total;
}

bool open_game_data(int max_phrases) {
    capacity = max_phrases;
    close_game_data();
    if (!open_sentence_index_files()) return false;
    int fd = pf_open(PHRASE_TABLE_FILE, PF_RDWR | PF_CREATE);
    if (fd < 0) {
        emit_line("\x01NCannot open game data file!");
        close_sentence_index();
        return false;
    }
    table_file = fd;
    table_lock_scope lock;
    if (!header_once_under_lock() || !reread_header()) {
        emit_line("\x01NCannot initialize game data!");
        close_game_data();
        return false;
    }
    if (!validate_sentence_index()) {
        close_game_data();
        return false;
    }
    if (index_rebuilt) {
        index_use use;
        if (begin_index_use(&use)) {
            remark_held_sentences(&use);
            end_index_use(&use);
        }
    }
    index_rebuilt = false;
    return true;
}

void hold_phrase_table() {
    if (held_table >= 0) return;
    held_table = table_file;
    if (held_table < 0) held_table = pf_open(PHRASE_TABLE_FILE, PF_RDWR | PF_CREATE);
    if (held_table < 0) return;
    region_lock(held_table);
    hold_index();
}

/* Emptied in place: other nodes keep their handles on the same file (and
   on the same index), and none of them is halfway through a change
   meanwhile, as the table's lock and the index's are held. A header that
   cannot be written (a full disk) leaves an empty file, which the next
   opening takes for a new board. */
void clear_held_phrase_table() {
    emit_line("\x01NClearing Game Data!");
    reset_held_index();
    index_rebuilt = false;
    if (held_table < 0) {
        emit_line("\x01NCan't create game data file!");
        return;
    }
    if (pf_truncate(held_table, 0) != 0) {
        emit_fmt_line("Error writing file %s: %s.", PHRASE_TABLE_FILE, pf_error_text());
        return;
    }
    write_header_of(held_table, {0, 0});
    if (held_table == table_file) table_header = {0, 0};
}

void let_go_phrase_table() {
    let_go_index();
    if (held_table < 0) return;
    region_unlock(held_table);
    if (held_table != table_file) pf_close(held_table);
    held_table = -1;
}

const month_turn new_month_turn = {hold_phrase_table, clear_held_phrase_table, let_go_phrase_table};

void clear_game_data() {
    hold_phrase_table();
    clear_held_phrase_table();
    let_go_phrase_table();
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
    if (n < 1) return -1;
    uint8_t buf[PHRASE_RECORD_SIZE];
    long got = read_table_at(slot_offset(n), buf, PHRASE_RECORD_SIZE);
    // A slot cut short by the end of the file is no slot at all.
    if (got != PHRASE_RECORD_SIZE) return -1;
    *rec = decode_phrase_rec(buf);
    return int(got);
}

bool write_phrase(int n, const phrase_rec* rec) {
    if (table_file < 0) return false;
    // A filled slot stays filled: a record without a sentence (what a failed
    // read leaves) is never written over one.
    bool written = true;
    if (n >= 1 && rec->sentence_number > 0) {
        uint8_t buf[PHRASE_RECORD_SIZE];
        encode_phrase_rec(*rec, buf);
        written = write_game_file(table_file, slot_offset(n), buf, PHRASE_RECORD_SIZE,
                                  PHRASE_TABLE_FILE);
    }
    region_unlock(table_file);
    return written;
}

void unlock_phrase_table() {
    region_unlock(table_file);
}

void write_phrase_header() {
    if (table_file >= 0) write_header_of(table_file, table_header);
}

int phrase_count() {
    reread_header();
    return count_of(table_header);
}

/*
 * The draw decides under the table's lock, on the header as the file has it
 * at that moment, so two nodes drawing at once get two different slots and a
 * slot drawn elsewhere is never overwritten. Inside it, the index's lock is
 * held from its one read of the whole index (after checking that the
 * sentence file is still the one indexed) to the marks, so the free
 * sentences it picks among are free. A replaced phrase gives its sentence
 * back, so it may be drawn again. Should a sentence's text not be where the
 * index says (the sentence file was changed without changing its length),
 * the index is built again and the draw picks afresh; a phrase without any
 * character is never drawn. The sentence is marked, the slot written and
 * only then the count raised: a draw cut short leaves the table as it was.
 */
int draw_new_phrase() {
    if (table_file < 0) return 0;
    table_lock_scope lock;
    if (!reread_header()) return 0;
    int count = count_of(table_header);
    int slot = count + 1;
    phrase_rec old{};
    if (count >= capacity) {
        slot = slot_to_replace(count, &old);
        if (slot == 0) return 0;
    } else if (count >= SHRT_MAX) {
        return 0;
    }
    index_use use;
    if (!begin_index_use(&use)) return 0;
    if (index_rebuilt) remark_held_sentences(&use);
    phrase_rec rec;
    int sentence = 0;
    for (int attempt = 0; attempt < 2 && sentence == 0; ++attempt) {
        sentence = pick_free_sentence(use, old.sentence_number);
        if (sentence != 0 && !fill_record(&rec, use, sentence)) {
            sentence = 0;
            if (!rebuild_within_use(&use)) break;
            remark_held_sentences(&use);
            if (old.sentence_number > int(use.recs.size())) old.sentence_number = 0;
        }
    }
    if (sentence == 0) {
        end_index_use(&use);
        return 0;
    }
    if (old.sentence_number > 0 && old.sentence_number != sentence)
        set_mark_within_use(&use, old.sentence_number, 0);
    set_mark_within_use(&use, sentence, -1);
    uint8_t buf[PHRASE_RECORD_SIZE];
    encode_phrase_rec(rec, buf);
    if (!write_game_file(table_file, slot_offset(slot), buf, PHRASE_RECORD_SIZE,
                         PHRASE_TABLE_FILE)) {
        if (old.sentence_number > 0 && old.sentence_number != sentence)
            set_mark_within_use(&use, old.sentence_number, -1);
        set_mark_within_use(&use, sentence, 0);
        end_index_use(&use);
        return 0;
    }
    end_index_use(&use);
    if (slot > count) {
        table_header.phrase_count = int16_t(slot);
        write_phrase_header();
    }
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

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
#include "startup/door_log.h"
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
// waits for it like any shared read; a read that fails says so, as every
// failed shared read does, and gives -1.
long read_table_at(int64_t offset, void* buf, long count) {
    long got = pf_read_at(table_file, offset, buf, count);
    if (got == PF_REFUSED && pf_seek(table_file, offset, 0) == offset)
        return share_read(table_file, buf, int(count));
    if (got >= 0) return got;
    emit_error_line("Error reading file.");
    return -1;
}

/* want bytes of the table from offset in one read into raw; the bytes read,
   or -1 when the read failed (said so). A read that stops short is trusted
   only where the file really ends there: short of that it is a failed read,
   not a shorter table. */
long read_table_span(int64_t offset, size_t want, std::vector<uint8_t>* raw) {
    raw->assign(want, 0);
    long got = read_table_at(offset, raw->data(), long(want));
    if (got < 0) return -1;
    if (got < long(want) && pf_length(table_file) != offset + got) {
        emit_error_line("Error reading file.");
        return -1;
    }
    return got;
}

// The whole slots in raw from its byte at, in order, into recs.
void decode_slots(const std::vector<uint8_t>& raw, long at, long got,
                  std::vector<phrase_rec>* recs) {
    recs->clear();
    for (; at + PHRASE_RECORD_SIZE <= got; at += PHRASE_RECORD_SIZE)
        recs->push_back(decode_phrase_rec(raw.data() + at));
}

/* Reads the header as the file has it now into the memory copy and, in the
   same read, slots 1..last into slots (those the file holds whole). False,
   with the copy as it was and "Error reading file." shown, when the header
   cannot be read whole: a header that failed to come is never taken for an
   empty table. */
bool reread_header_with_slots(int last, std::vector<phrase_rec>* slots) {
    if (table_file < 0) return false;
    std::vector<uint8_t> raw;
    long got = read_table_span(0, size_t(slot_offset(last + 1)), &raw);
    if (got < 0) return false;
    if (got < PHRASE_HEADER_SIZE) {
        emit_error_line("Error reading file.");
        return false;
    }
    table_header = decode_phrase_header(raw.data());
    decode_slots(raw, PHRASE_HEADER_SIZE, got, slots);
    return true;
}

bool reread_header() {
    std::vector<phrase_rec> none;
    return reread_header_with_slots(0, &none);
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

// Slots first..last in one read into recs; the number of slots the file
// holds whole, or -1 when the read failed (said so).
int read_slots(int first, int last, std::vector<phrase_rec>* recs) {
    recs->clear();
    if (last < first) return 0;
    std::vector<uint8_t> raw;
    long got =
        read_table_span(slot_offset(first), size_t(last - first + 1) * PHRASE_RECORD_SIZE, &raw);
    if (got < 0) return -1;
    decode_slots(raw, 0, got, recs);
    return int(recs->size());
}

// The sentences of slots 1..phrase_count, as the table has them now (the
// caller holds its lock): what a build of the index marks, and what the
// marks are mended to.
bool board_sentences(std::vector<int>* sentences) {
    sentences->clear();
    std::vector<phrase_rec> slots;
    if (read_slots(1, count_of(table_header), &slots) < 0) return false;
    for (const phrase_rec& rec : slots)
        if (rec.sentence_number >= 1) sentences->push_back(rec.sentence_number);
    return true;
}

// Among slots 1..capacity, the solved phrase nobody plays with the smallest
// stamp below the keep-forever bound; the lower slot on equal stamps. 0 when
// there is none, -1 when the slots could not be read. slots holds those read
// with the header, read_with of them asked for; the rest are read here.
int slot_to_replace(int count, int read_with, std::vector<phrase_rec>& slots, phrase_rec* chosen) {
    int best = 0;
    int32_t best_seq = KEEP_FOREVER_SEQ;
    int last = capacity < count ? capacity : count;
    if (read_with < last && read_slots(1, last, &slots) < 0) return -1;
    if (int(slots.size()) > last) slots.resize(size_t(last));
    for (int n = 1; n <= int(slots.size()); ++n) {
        // A slot the file holds without a sentence has nothing to find, so
        // it counts as solved and is the first to be filled again. A slot
        // the file does not hold at all is not there to be replaced.
        phrase_rec rec = slots[size_t(n - 1)];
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
    // Counted, and then walked to the one picked, rather than gathered into
    // a list: a full index would want 128 KB more for the draw.
    auto is_free = [&](size_t i) { return use.recs[i].in_use == 0 || int(i) + 1 == also_free; };
    uint32_t count = 0;
    for (size_t i = 0; i < use.recs.size(); ++i) count += is_free(i) ? 1u : 0u;
    if (count == 0) return 0;
    uint32_t limit = (1u << 30) / count * count;
    uint32_t r;
    do {
        r = (uint32_t(rng_next()) << 15) | uint32_t(rng_next());
    } while (r >= limit);
    uint32_t k = r % count;
    for (size_t i = 0;; ++i)
        if (is_free(i) && k-- == 0) return int(i) + 1;
}

// The new phrase for a sentence: its length, FETCH_NOT_A_SENTENCE when the
// sentence's text cannot be had where the index says it starts (the index no
// longer fits the file) or has no characters at all, FETCH_FAILED when the
// sentence file could not be read.
int fill_record(phrase_rec* rec, const index_use& use, int sentence) {
    char text[PHRASE_TEXT_SIZE];
    int length = fetch_sentence_within_use(use, sentence, text, TEXT_LIMIT);
    if (length == 0) return FETCH_NOT_A_SENTENCE;
    if (length > 0) fill_phrase(rec, sentence, text, length);
    return length;
}

/*
 * A phrase table that is missing, empty, or shorter than its header (a
 * clearing that could not write the header on a full disk) is a new, empty
 * board. It is created without truncating, and its header is written under
 * its lock only when it is still short once the lock is held: of several
 * nodes that find it missing at once, one writes the header and the others
 * find it there, so nobody wipes a phrase another node has drawn meanwhile.
 * A new table holds no phrase, so the index is reset under the same locks;
 * should that fail, the marks are mended to the empty board instead
 * (*mend). A length that cannot be had is no empty table: false.
 */
bool header_once_under_lock(int64_t* length, bool* mend) {
    *length = pf_length(table_file);
    if (*length < 0) return false;
    if (*length >= PHRASE_HEADER_SIZE) return true;
    emit_line("\x01NClearing Game Data!");
    door_log("clearing: %s held no board, a new board begins", PHRASE_TABLE_FILE);
    *mend = !discard_sentence_index();
    if (!write_header_of(table_file, {0, 0})) return false;
    *length = PHRASE_HEADER_SIZE;
    return true;
}

// Writes a whole record at offset of the table; false when it failed (said).
bool write_record_at(int64_t offset, const phrase_rec& rec) {
    uint8_t buf[PHRASE_RECORD_SIZE];
    encode_phrase_rec(rec, buf);
    return write_game_file(table_file, offset, buf, PHRASE_RECORD_SIZE, PHRASE_TABLE_FILE);
}

// Cuts the table back to its header and slots; false when it failed (said).
bool cut_table_to(int64_t length) {
    if (pf_truncate(table_file, length) == 0) return true;
    emit_error_fmt_line("Error writing file %s: %s.", PHRASE_TABLE_FILE, pf_error_text());
    return false;
}

/*
 * The order of a draw's writes, and how the next opening mends a draw that
 * was cut. All of it happens under the table's lock and, inside it, the
 * index's, so no other node or the sysop tool sees a step halfway; what
 * must hold is what a cut (the process killed between two system calls) or
 * a failed write leaves in the files.
 *
 * At rest the table is exactly its header and phrase_count slots. A draw
 * first writes the new record just past the last slot, where nobody reads
 * it: while those bytes are there, the table says that a draw is under way.
 *   1. The new record goes past the last slot.
 *   2. The new sentence is marked in use.
 *   3. A growing table: the header with the count raised puts that record
 *      on the board, and the draw is done.
 *      A full table: the record goes into the replaced slot, the replaced
 *      sentence is set free, and the table is cut back to its length.
 * A failed write undoes the steps before it (a mark back as it was, the
 * bytes past the last slot cut) and the draw fails with the message of the
 * write; the caller's board is as it was.
 * A cut after step 1 leaves the bytes past the last slot, and perhaps a
 * mark of a sentence on no phrase, or a replaced sentence still marked.
 * The next opening, under both locks, sees the table longer than its count
 * says, sets every mark to what the board holds and cuts the bytes off
 * (mend_marks). An undo that itself fails leaves the bytes there for it.
 * Only a single record's worth past the count is taken for a cut draw;
 * more is damage that gwick-sysop check names.
 */
bool mend_marks(bool forced, int64_t length) {
    int64_t board_end = slot_offset(table_header.phrase_count + 1);
    bool cut = table_header.phrase_count >= 0 && length > board_end &&
               length - board_end <= PHRASE_RECORD_SIZE;
    if (!cut && !forced) return true;
    index_use use;
    use.held_sentences = board_sentences;
    if (!index_use_lock(&use)) return false;
    std::vector<int> held;
    bool ok = board_sentences(&held);
    std::vector<bool> on_board(use.recs.size() + 1, false);
    for (int n : held)
        if (n <= int(use.recs.size())) on_board[size_t(n)] = true;
    for (int n = 1; ok && n <= int(use.recs.size()); ++n) {
        int16_t want = on_board[size_t(n)] ? -1 : 0;
        if (use.recs[size_t(n - 1)].in_use != want) ok = set_mark_within_use(&use, n, want);
    }
    index_use_unlock(&use);
    return ok && (!cut || cut_table_to(board_end));
}

// Undoes the new sentence's mark (back to what it held before the draw) and
// the record past the last slot; the bytes stay for the next opening when
// the mark cannot be put back.
void undo_draw(index_use* use, int sentence, int16_t was, int64_t board_end) {
    if (set_mark_within_use(use, sentence, was)) cut_table_to(board_end);
}

// Steps 1 to 3 of the draw's order above; false when the draw failed.
bool place_phrase(index_use* use, int slot, int count, const phrase_rec& rec, int old_sentence) {
    int64_t board_end = slot_offset(count + 1);
    int sentence = rec.sentence_number;
    int16_t was = use->recs[size_t(sentence - 1)].in_use;
    if (!write_record_at(board_end, rec)) {
        cut_table_to(board_end); // a short write on a full disk leaves a piece
        return false;
    }
    if (was != -1 && !set_mark_within_use(use, sentence, -1)) {
        cut_table_to(board_end);
        return false;
    }
    if (slot > count) {
        phrase_header raised = table_header;
        raised.phrase_count = int16_t(slot);
        if (!write_header_of(table_file, raised)) {
            undo_draw(use, sentence, was, board_end);
            return false;
        }
        table_header = raised;
        return true;
    }
    if (!write_record_at(slot_offset(slot), rec)) {
        undo_draw(use, sentence, was, board_end);
        return false;
    }
    // From here the new phrase is on the board; what fails now only leaves
    // work for the next opening, which it finds.
    if (old_sentence > 0 && old_sentence != sentence && !set_mark_within_use(use, old_sentence, 0))
        return true;
    cut_table_to(board_end);
    return true;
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

/*
 * Most openings find the board and the index at rest: a header, exactly
 * phrase_count slots after it, and an index that fits the sentence file.
 * Such an opening changes nothing, so it takes no lock: under the locks it
 * would only read what it reads here. With 255 nodes logging in at once,
 * an opening that took the table's lock made every log-in wait in line for
 * the others, and behind any node stopped while it held it. The reads are
 * guarded as every read is, so a node changing the table (which holds all
 * of it) refuses them, and the opening then goes the locked way and waits.
 * The length is looked at before the header. A table longer than its count
 * (a draw cut off, or one under way on another node), shorter than a
 * header, or with a count below 0 goes the locked way, which looks again
 * under the lock and mends what needs it. A draw finishing between the two
 * looks can make the table seem shorter than its count, never at rest when
 * a cut draw's record is still there: that draw has written over it.
 */
namespace {

bool board_at_rest() {
    int64_t length = pf_length(table_file);
    if (length < PHRASE_HEADER_SIZE) return false;
    uint8_t head[PHRASE_HEADER_SIZE];
    if (pf_read_at(table_file, 0, head, PHRASE_HEADER_SIZE) != PHRASE_HEADER_SIZE) return false;
    phrase_header h = decode_phrase_header(head);
    if (h.phrase_count < 0 || length > slot_offset(h.phrase_count + 1)) return false;
    if (!index_at_rest()) return false;
    table_header = h;
    return true;
}

} // namespace

bool open_game_data(int max_phrases) {
    capacity = max_phrases;
    close_game_data();
    if (!open_sentence_index_files()) return false;
    int fd = pf_open(PHRASE_TABLE_FILE, PF_RDWR | PF_CREATE);
    if (fd < 0) {
        emit_error_line("\x01NCannot open game data file!");
        close_sentence_index();
        return false;
    }
    table_file = fd;
    if (board_at_rest()) return true;
    table_lock_scope lock;
    int64_t length = 0;
    bool mend = false;
    if (!header_once_under_lock(&length, &mend) || !reread_header()) {
        emit_error_line("\x01NCannot initialize game data!");
        close_game_data();
        return false;
    }
    if (!validate_sentence_index(board_sentences)) {
        close_game_data();
        return false;
    }
    if (!mend_marks(mend, length)) {
        emit_error_line("\x01NCannot initialize game data!");
        close_game_data();
        return false;
    }
    return true;
}

void phrase_table_lock() {
    if (held_table >= 0) return;
    held_table = table_file;
    if (held_table < 0) held_table = pf_open(PHRASE_TABLE_FILE, PF_RDWR | PF_CREATE);
    if (held_table < 0) return;
    region_lock(held_table);
    index_lock();
}

/* Emptied in place: other nodes keep their handles on the same file (and
   on the same index), and none of them is halfway through a change
   meanwhile, as the table's lock and the index's are held. A header that
   cannot be written (a full disk) leaves an empty file, which the next
   opening takes for a new board. */
void clear_held_phrase_table() {
    emit_line("\x01NClearing Game Data!");
    door_log("clearing: the board and the index are cleared");
    bool index_reset = reset_held_index();
    index_rebuilt = false;
    if (held_table < 0 || !index_reset) {
        emit_error_line("\x01NCan't create game data file!");
        return;
    }
    if (pf_truncate(held_table, 0) != 0) {
        emit_error_fmt_line("Error writing file %s: %s.", PHRASE_TABLE_FILE, pf_error_text());
        return;
    }
    write_header_of(held_table, {0, 0});
    if (held_table == table_file) table_header = {0, 0};
}

void phrase_table_unlock() {
    index_unlock();
    if (held_table < 0) return;
    region_unlock(held_table);
    if (held_table != table_file) pf_close(held_table);
    held_table = -1;
}

const month_turn new_month_turn = {phrase_table_lock, clear_held_phrase_table, phrase_table_unlock};

void clear_game_data() {
    phrase_table_lock();
    clear_held_phrase_table();
    phrase_table_unlock();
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
    if (table_file < 0 || n < 1) return -1;
    if (lock) region_lock(table_file);
    uint8_t buf[PHRASE_RECORD_SIZE];
    long got = read_table_at(slot_offset(n), buf, PHRASE_RECORD_SIZE);
    // A slot cut short by the end of the file is no slot at all.
    if (got != PHRASE_RECORD_SIZE) {
        if (lock) region_unlock(table_file);
        return -1;
    }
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
        written =
            write_game_file(table_file, slot_offset(n), buf, PHRASE_RECORD_SIZE, PHRASE_TABLE_FILE);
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

/* A listing reads the header and the slots in one read, not three calls
   (lock, read, unlock) per slot and the header: on a network mount each
   call is a round trip to the file server. It asks for as many slots as
   this door last saw; a board that has grown since gets the rest in a
   second read. */
int read_board(std::vector<phrase_rec>* slots) {
    slots->clear();
    if (table_file < 0) return -1;
    int known = count_of(table_header);
    if (!reread_header_with_slots(known, slots)) return -1;
    int count = count_of(table_header);
    if (count > known && int(slots->size()) == known) {
        std::vector<phrase_rec> rest;
        if (read_slots(known + 1, count, &rest) < 0) return -1;
        slots->insert(slots->end(), rest.begin(), rest.end());
    }
    if (int(slots->size()) > count) slots->resize(size_t(count));
    return count;
}

/*
 * The draw is one critical section: the table's lock from the first read of
 * the header to the last write, the index's inside it. It decides on the
 * header as the file has it at that moment, so two nodes drawing at once get
 * two different slots and a slot drawn elsewhere is never overwritten. The
 * index is read whole once (after checking that the sentence file is still
 * the one indexed), so the free sentences it picks among are free. A
 * replaced phrase gives its sentence back, so it may be drawn again. Should
 * a sentence's text not be where the index says (the sentence file was
 * changed without changing its length), the index is built again, its
 * records marked from the board, and the draw picks afresh; a phrase
 * without any character is never drawn. The writes follow the order of
 * place_phrase. A read that fails ends the draw (-1, said so); it is never
 * taken for an empty table or a free slot.
 */
int draw_new_phrase() {
    if (table_file < 0) return -1;
    table_lock_scope lock;
    // A table this door last saw full is read with its slots in one go.
    int read_with = count_of(table_header) >= capacity ? capacity : 0;
    std::vector<phrase_rec> slots;
    if (!reread_header_with_slots(read_with, &slots)) return -1;
    int count = count_of(table_header);
    int slot = count + 1;
    phrase_rec old{};
    if (count >= capacity) {
        slot = slot_to_replace(count, read_with, slots, &old);
        if (slot <= 0) return slot;
    } else if (count >= SHRT_MAX) {
        return 0;
    }
    index_use use;
    use.held_sentences = board_sentences;
    if (!index_use_lock(&use)) return -1;
    phrase_rec rec;
    int sentence = 0;
    for (int attempt = 0; attempt < 2 && sentence == 0; ++attempt) {
        sentence = pick_free_sentence(use, old.sentence_number);
        if (sentence == 0) break;
        int got = fill_record(&rec, use, sentence);
        if (got == FETCH_FAILED) {
            index_use_unlock(&use);
            return -1;
        }
        if (got > 0) break;
        sentence = 0;
        if (!rebuild_within_use(&use)) break;
        if (old.sentence_number > int(use.recs.size())) old.sentence_number = 0;
    }
    bool placed = sentence != 0 && place_phrase(&use, slot, count, rec, old.sentence_number);
    index_use_unlock(&use);
    if (sentence == 0) return 0;
    return placed ? slot : -1;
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

/* A phrase is stamped only with a number the header has recorded as given:
   the header is read and written with the number moved on first, and only
   when that write went through does the phrase take the number. A header
   that cannot be read or written leaves the phrase unstamped (0, the oldest
   of all, so the first to be replaced), never with a number the next solve
   on any node would give again. */
bool stamp_solved(phrase_rec* rec) {
    if (table_file < 0) return false;
    bool held = lock_held(table_file);
    if (!held) region_lock(table_file);
    bool stamped = false;
    if (reread_header()) {
        phrase_header moved = table_header;
        if (moved.next_solve_seq < INT32_MAX) ++moved.next_solve_seq;
        stamped = write_header_of(table_file, moved);
        if (stamped) {
            rec->solve_seq = table_header.next_solve_seq;
            table_header = moved;
        }
    }
    if (!held) region_unlock(table_file);
    return stamped;
}

/* The sysop's reindex: the index is built anew from the sentence file under
   the table's lock and the index's, with the board's sentences marked in it
   as any build marks them; a draw on another node waits for both. */
bool rebuild_index_now() {
    if (!open_game_data(1)) return false;
    // An opening that found no usable index has just built it, marks and all.
    bool ok = index_rebuilt;
    if (!ok) {
        table_lock_scope lock;
        index_use use;
        use.held_sentences = board_sentences;
        ok = index_use_lock(&use) && rebuild_within_use(&use);
        index_use_unlock(&use);
    }
    close_game_data();
    return ok;
}

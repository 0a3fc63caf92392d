// GWUSERS.GAM: the player file shared by every node. A 16-byte header (the
// count, the month the scores belong to, the champion and last month's best)
// and one 114-byte record per player. Log-in finds or appends the caller's
// record and rolls the month over; saving writes the caller's record back.
#include "players/players.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "players/score_report.h"
#include "sharedfile/byte_order.h"
#include "sharedfile/shared_file.h"
#include "startup/door_log.h"
#include "startup/game_name.h"
#include "startup/host_session.h"
#include "startup/text_helpers.h"
#include "terminal/output.h"

player_file_header gw_player_header = {};
int gw_player_file = -1;
bool report_stale = false;
bool gw_save_pending = false;
player_rec gw_caller = {};

namespace {

// The caller's record as it was last read from or written to the file; a save
// adds only what changed since then (see save_player).
player_rec synced_rec = {};

// The offsets in players.h and their asserts fix the layout; here only that
// the text fields of the struct are as long as their places in the record.
static_assert(sizeof(player_rec::name) == PLAYER_NAME_SIZE, "name field");
static_assert(sizeof(player_rec::last_on) == PLAYER_LAST_ON_SIZE, "last_on field");
static_assert(PLAYER_LIMIT == INT16_MAX, "record numbers are signed 16 bits");

constexpr const char* REFUSED_LINE =
    "\x01NThe player file could not be updated. Please try again later.";
constexpr const char* FULL_LINE =
    "\x01NSorry, the player file is full: there is no room for a new player.";
constexpr const char* PENDING_LINE =
    "\x01NYour record could not be saved; it will be saved again before you leave.";
constexpr const char* LOST_LINE =
    "\x01NYour record could not be saved: what you scored since the last save is lost.";

// Set while the end of a session makes its last try at a pending save.
bool last_try = false;

player_file_header new_file_header() {
    player_file_header h = {};
    h.score_month = -1;
    return h;
}

// Records that lie whole in the file.
int whole_records_in_file() {
    int64_t length = pf_length(gw_player_file);
    if (length < PLAYER_HEADER_SIZE) return 0;
    return static_cast<int>(
        std::min<int64_t>((length - PLAYER_HEADER_SIZE) / PLAYER_RECORD_SIZE, PLAYER_LIMIT));
}

// Writes count whole records from record n on; false (the failure shown)
// unless every byte was written.
bool write_raw(int n, const uint8_t* raw, int count) {
    if (n < 1 || n > PLAYER_LIMIT) return false;
    int bytes = count * PLAYER_RECORD_SIZE;
    return share_write_whole_at(gw_player_file, player_offset(n), raw, bytes) == bytes;
}

// Bytes of record n read, or -1 on error.
int read_raw(int n, uint8_t* raw) {
    if (n < 1) return -1;
    return share_read_at(gw_player_file, player_offset(n), raw, PLAYER_RECORD_SIZE);
}

// Whole records read from record first on, at most want of them; -1 on error.
int read_block(int first, int want, uint8_t* raw) {
    int got = share_read_at(gw_player_file, player_offset(first), raw, want * PLAYER_RECORD_SIZE);
    return got < 0 ? -1 : got / PLAYER_RECORD_SIZE;
}

// Passes records first..last to visit(n, raw, count) in runs of consecutive
// whole records, until visit returns true. A block that fails to read is read
// again one record at a time and the records that still fail are skipped; a
// short block is the end of the file. False when a record was skipped for a
// failed read (not for lying past the end).
template <typename Visit> bool scan_players(int first, int last, Visit visit) {
    if (last < first) return true;
    int most = std::min(PLAYER_BLOCK_RECORDS, last - first + 1);
    std::vector<uint8_t> buffer(static_cast<size_t>(most) * PLAYER_RECORD_SIZE);
    uint8_t* block = buffer.data();
    bool all_read = true;
    for (int n = first; n <= last;) {
        int want = std::min(PLAYER_BLOCK_RECORDS, last - n + 1);
        int whole = read_block(n, want, block);
        if (whole < 0) {
            for (int k = 0; k < want; ++k) {
                uint8_t* raw = block + k * PLAYER_RECORD_SIZE;
                int got = read_raw(n + k, raw);
                if (got < 0) all_read = false;
                if (got == PLAYER_RECORD_SIZE && visit(n + k, raw, 1)) return all_read;
            }
        } else {
            if (whole > 0 && visit(n, block, whole)) return all_read;
            if (whole < want) return all_read;
        }
        n += want;
    }
    return all_read;
}

// Finds the record of a host user among records first..last; 0 when none.
int find_user(int first, int last, uint16_t user, player_rec* rec) {
    int found = 0;
    scan_players(first, last, [&](int n, uint8_t* raw, int count) {
        for (int k = 0; k < count; ++k) {
            player_rec r = decode_player_rec(raw + k * PLAYER_RECORD_SIZE);
            if (static_cast<uint16_t>(r.user_number) == user) {
                *rec = r;
                found = n + k;
                return true;
            }
        }
        return false;
    });
    return found;
}

void format_today(char out[PLAYER_LAST_ON_SIZE]) {
    pf_date d = pf_today();
    auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
    snprintf(out, PLAYER_LAST_ON_SIZE, "%02u/%02u/%02u", two(d.month), two(d.day), two(d.year));
}

// False when the file is still there after the attempt to remove it.
bool remove_report(const char* path) {
    if (pf_unlink(path) == PF_OK || !pf_exists(path)) return true;
    emit_error_fmt_line("Error writing file %s: %s.", path, pf_error_text());
    return false;
}

bool is_turning(int16_t score_month) {
    return score_month > MONTH_TURNING && score_month <= MONTH_TURNING + 12;
}

/* First half of a turn of the month, which changes nothing the month's
   scores live in: last month's best is found and last month's report is
   written from the records as they stand (so it holds every score saved up
   to this moment, and is titled with the month the scores belong to), then
   the header names the best and marks the month as turning, in one write.
   A cut before that write leaves the file as it was, and the next door does
   all of this again from the same records. */
bool begin_month_turn(int month) {
    int best_record = 0;
    int32_t best_score = 0;
    bool all_read = false;
    std::vector<numbered_player> players =
        read_all_players(gw_player_header.player_count, &all_read);
    if (!all_read) return false;
    for (const numbered_player& p : players) {
        if (p.rec.score > best_score) {
            best_score = p.rec.score;
            best_record = p.number;
        }
    }
    if (scores_month_of(gw_player_header) != 0) {
        if (!write_last_month_report(players)) return false;
    } else if (!remove_report(LAST_REPORT)) { // a new file has no last month
        return false;
    }
    gw_player_header.last_month_record = static_cast<int16_t>(best_record);
    gw_player_header.last_month_score = best_score;
    gw_player_header.score_month = static_cast<int16_t>(MONTH_TURNING + month);
    return write_player_header();
}

// Records first..first+count-1 with the month's counters cleared.
void clear_month_counters(uint8_t* raw, int count) {
    for (int k = 0; k < count; ++k) {
        uint8_t* one = raw + k * PLAYER_RECORD_SIZE;
        player_rec r = decode_player_rec(one);
        r.score = 0;
        r.plays = r.free_plays = r.solved = r.solved_whole = 0;
        r.last_play_day = r.plays_left = r.plays_today = 0;
        // Only the counters change: the name's bytes after its NUL stay.
        uint8_t cleared[PLAYER_RECORD_SIZE];
        encode_player_rec(r, cleared);
        memcpy(one + SCORE_AT, cleared + SCORE_AT, EXPERT_MODE_AT - SCORE_AT);
    }
}

/* Second half: every step can be done again. This month's report (it was
   last month's) goes, the records' counters are cleared, the phrase game
   empties its table, and only then does the header name the new month. A
   cut anywhere in between leaves the month marked turning, and the next door
   does the clearing again, which finds nothing left to undo. */
bool finish_month_turn(int month, const month_turn* turn) {
    if (!remove_report(THIS_REPORT)) return false;
    bool written = true;
    bool all_read =
        scan_players(1, gw_player_header.player_count, [&](int n, uint8_t* raw, int count) {
            clear_month_counters(raw, count);
            written = write_raw(n, raw, count);
            return !written;
        });
    if (!written || !all_read) return false;
    if (turn) turn->clear();
    gw_player_header.score_month = static_cast<int16_t>(month);
    return write_player_header();
}

/* The monthly roll-over, done by whichever node first logs in in a new month.
   The whole-file lock is held once for all of it and the header is read again
   inside it: if another node has rolled the month over meanwhile, score_month
   already names this month and nothing is done. Taking the lock per record
   instead would let a second node see records the first had already cleared,
   clear them again and name "nobody" as last month's best.
   The order, so that a door cut off at any point, or a write that fails,
   leaves a file the next door finishes rather than redoes:
     1. last month's best and report from the untouched records, then the
        header with the best and the month marked turning (begin_month_turn);
     2. this month's report removed, the counters cleared, the phrase game's
        table emptied, the header with the new month (finish_month_turn).
   A file found marked turning skips step 1: its best is already named and
   its records may be cleared in part. A mark for a month that is not today's
   (the door was cut off and nobody came until a later month) is finished for
   its own month first; that month then turns to this one as usual, with no
   scores in it.
   The phrase game's clearing is done under the same lock, before the new
   month is written: no node sees the new month beside last month's table,
   and the table is emptied by the node that rolls over (or finishes the
   roll-over). Its locks come before the player file's in the lock order, so
   they are taken first, and let go last. Last month's report is written
   inside all of them; its own lock comes last, and no node waits for another
   lock while it holds a report's.
   A step that fails ends the log-in: the session does not play on in a file
   whose month is still last month's. */
int roll_month_over(int month, const month_turn* turn) {
    if (turn) turn->hold();
    // Without the lock, nothing of the month may be turned.
    bool ok = region_lock(gw_player_file) && read_player_header();
    bool rolled = false;
    while (ok && gw_player_header.score_month != month) {
        if (!is_turning(gw_player_header.score_month)) ok = begin_month_turn(month);
        if (ok) ok = finish_month_turn(gw_player_header.score_month - MONTH_TURNING, turn);
        rolled = true;
    }
    region_unlock(gw_player_file);
    if (turn) turn->let_go();
    if (!ok) return LOGIN_REFUSED;
    return rolled ? LOGIN_ROLLED : LOGIN_DONE;
}

} // namespace

/* A new player's record. Under the whole-file lock the header is read again,
   so two nodes appending at once get two different record numbers. The count
   taken is never more than the whole records the file holds: a damaged count
   would otherwise put the record past a gap. Records appended by other nodes
   since the search are looked at too, so the same user arriving on two nodes
   at once ends up with one record.
   The record is written before the count that makes it part of the file: a
   door cut off between the two leaves a record past the count, which the next
   new player's record overwrites, and never a count without its record. The
   file holds at most PLAYER_LIMIT records; a caller beyond it is refused.
   Returns the record's number, 0 when another node appended this user, or
   APPEND_FAILED or APPEND_FULL (the caller told). */
int append_caller(int searched, player_rec* rec) {
    region_lock(gw_player_file);
    if (!read_player_header()) {
        region_unlock(gw_player_file);
        return APPEND_FAILED;
    }
    int count = std::min<int>(gw_player_header.player_count, whole_records_in_file());
    if (count > searched && find_user(searched + 1, count, gw_session.user_number, rec) != 0) {
        region_unlock(gw_player_file);
        return 0;
    }
    if (count >= PLAYER_LIMIT) {
        region_unlock(gw_player_file);
        emit_line(FULL_LINE);
        return APPEND_FULL;
    }
    *rec = {};
    rec->user_number = static_cast<int16_t>(gw_session.user_number);
    rec->record_number = static_cast<int16_t>(count + 1);
    snprintf(rec->name, sizeof rec->name, "%s", gw_session.user_name.c_str());
    snprintf(rec->last_on, sizeof rec->last_on, "%s", "Never");
    uint8_t raw[PLAYER_RECORD_SIZE];
    encode_player_rec(*rec, raw);
    bool ok = write_raw(rec->record_number, raw, 1);
    if (ok) {
        gw_player_header.player_count = static_cast<uint16_t>(count + 1);
        ok = write_player_header();
    }
    region_unlock(gw_player_file);
    return ok ? rec->record_number : APPEND_FAILED;
}

namespace {

int16_t add16(int16_t file_value, int16_t now, int16_t before) {
    return static_cast<int16_t>(file_value + (now - before));
}

/* This session has granted the day's plays since its last look at the file.
   The grant day is a date, not a counter, and plays_today restarts at a
   grant, so neither may be added as a difference: two sessions of one caller
   that both granted from day 3 to day 5 would store day 7, and a reset count
   would go below 0. When another session has already granted the same day,
   its grant stands and this one is not paid a second time (the grant is
   saved at once, so this save holds nothing else). Otherwise the day's count
   is this session's own: what the file counted belongs to an earlier day. */
void merge_grant(const player_rec& stored, const player_rec& now, const player_rec& was,
                 player_rec* merged) {
    merged->last_play_day = now.last_play_day;
    if (stored.last_play_day == now.last_play_day && stored.last_play_day != was.last_play_day) {
        merged->plays_left = stored.plays_left;
        merged->plays_today = add16(stored.plays_today, now.plays_today, 0);
    } else {
        merged->plays_today = now.plays_today;
    }
}

// The stored record with this session's changes since its last sync added.
void merge_changes(const player_rec& stored, const player_rec& now, player_rec* merged) {
    const player_rec& was = synced_rec;
    *merged = stored;
    merged->score =
        static_cast<int32_t>(static_cast<int64_t>(stored.score) + now.score - was.score);
    merged->plays = add16(stored.plays, now.plays, was.plays);
    merged->free_plays = add16(stored.free_plays, now.free_plays, was.free_plays);
    merged->solved = add16(stored.solved, now.solved, was.solved);
    merged->solved_whole = add16(stored.solved_whole, now.solved_whole, was.solved_whole);
    merged->plays_left = add16(stored.plays_left, now.plays_left, was.plays_left);
    merged->plays_today = add16(stored.plays_today, now.plays_today, was.plays_today);
    if (now.last_play_day != was.last_play_day) merge_grant(stored, now, was, merged);
    merged->expert_mode = now.expert_mode;
    merged->record_number = now.record_number;
}

} // namespace

int scores_month_of(const player_file_header& h) {
    int month = is_turning(h.score_month) ? h.score_month - MONTH_TURNING : h.score_month;
    return month >= 1 && month <= 12 ? month : 0;
}

int32_t player_offset(int n) {
    return static_cast<int32_t>(PLAYER_HEADER_SIZE +
                                static_cast<uint32_t>(n - 1) * PLAYER_RECORD_SIZE);
}

void encode_player_header(const player_file_header& h, uint8_t out[PLAYER_HEADER_SIZE]) {
    put_i16(out + PLAYER_COUNT_AT, static_cast<int16_t>(h.player_count));
    put_i16(out + SCORE_MONTH_AT, h.score_month);
    put_i16(out + CHAMPION_RECORD_AT, h.champion_record);
    put_i32(out + CHAMPION_SCORE_AT, h.champion_score);
    put_i16(out + LAST_MONTH_RECORD_AT, h.last_month_record);
    put_i32(out + LAST_MONTH_SCORE_AT, h.last_month_score);
}

player_file_header decode_player_header(const uint8_t in[PLAYER_HEADER_SIZE]) {
    player_file_header h;
    h.player_count = static_cast<uint16_t>(get_i16(in + PLAYER_COUNT_AT));
    h.score_month = get_i16(in + SCORE_MONTH_AT);
    h.champion_record = get_i16(in + CHAMPION_RECORD_AT);
    h.champion_score = get_i32(in + CHAMPION_SCORE_AT);
    h.last_month_record = get_i16(in + LAST_MONTH_RECORD_AT);
    h.last_month_score = get_i32(in + LAST_MONTH_SCORE_AT);
    return h;
}

void encode_player_rec(const player_rec& r, uint8_t out[PLAYER_RECORD_SIZE]) {
    put_i16(out + USER_NUMBER_AT, r.user_number);
    put_i16(out + RECORD_NUMBER_AT, r.record_number);
    memcpy(out + NAME_AT, r.name, PLAYER_NAME_SIZE);
    put_i32(out + SCORE_AT, r.score);
    put_i16(out + PLAYS_AT, r.plays);
    put_i16(out + FREE_PLAYS_AT, r.free_plays);
    put_i16(out + SOLVED_AT, r.solved);
    put_i16(out + SOLVED_WHOLE_AT, r.solved_whole);
    put_i16(out + LAST_PLAY_DAY_AT, r.last_play_day);
    put_i16(out + PLAYS_LEFT_AT, r.plays_left);
    put_i16(out + PLAYS_TODAY_AT, r.plays_today);
    put_i16(out + EXPERT_MODE_AT, r.expert_mode);
    memcpy(out + LAST_ON_AT, r.last_on, PLAYER_LAST_ON_SIZE);
}

player_rec decode_player_rec(const uint8_t in[PLAYER_RECORD_SIZE]) {
    player_rec r;
    r.user_number = get_i16(in + USER_NUMBER_AT);
    r.record_number = get_i16(in + RECORD_NUMBER_AT);
    memcpy(r.name, in + NAME_AT, PLAYER_NAME_SIZE);
    r.name[PLAYER_NAME_SIZE - 1] = '\0';
    // Every reader shows or writes the name (lists, reports, the sysop
    // tool), so a record written with control bytes loses them here.
    strip_control_bytes(r.name);
    r.score = get_i32(in + SCORE_AT);
    r.plays = get_i16(in + PLAYS_AT);
    r.free_plays = get_i16(in + FREE_PLAYS_AT);
    r.solved = get_i16(in + SOLVED_AT);
    r.solved_whole = get_i16(in + SOLVED_WHOLE_AT);
    r.last_play_day = get_i16(in + LAST_PLAY_DAY_AT);
    r.plays_left = get_i16(in + PLAYS_LEFT_AT);
    r.plays_today = get_i16(in + PLAYS_TODAY_AT);
    r.expert_mode = get_i16(in + EXPERT_MODE_AT);
    memcpy(r.last_on, in + LAST_ON_AT, PLAYER_LAST_ON_SIZE);
    r.last_on[PLAYER_LAST_ON_SIZE - 1] = '\0';
    return r;
}

namespace {

/* The header of a new player file is written by whichever node gets there
   first. The whole-file lock of an empty file covers nothing, so the test
   for a file without a header and the header's writing are done under a
   lock over the header's own bytes (a range may lie past the end of a
   file): a node that found the file missing a moment ago then sees the first
   node's header, and the records it may already have appended, and leaves
   them alone instead of writing a fresh header over them.
   A file shorter than a header never held a record (records are appended
   only behind a whole header), so it is given a new header too, as an empty
   one is. A header that is there but cannot be read is never taken for a
   new file: that would roll the month over on a file full of players and
   empty the board. */
// The file's length when its header was last loaded, so that the log-in's
// look for an unfinished append costs no second look at the file.
int64_t length_at_load = -1;

bool load_or_create_header() {
    range_lock(gw_player_file, PLAYER_HEADER_SIZE);
    gw_player_header = new_file_header();
    int64_t length = pf_length(gw_player_file);
    length_at_load = length;
    bool ok = length >= 0;
    if (length >= 0 && length < PLAYER_HEADER_SIZE)
        ok = write_player_header();
    else if (ok)
        ok = read_player_header();
    // Also ends the refusal of transfers that a lock not had leaves.
    range_unlock(gw_player_file, PLAYER_HEADER_SIZE);
    return ok;
}

void close_handle() {
    region_unlock(gw_player_file);
    pf_close(gw_player_file);
    gw_player_file = -1;
}

} // namespace

/* A missing file is created without cutting it: if another node created it
   in the same moment and has already written to it, nothing of that is lost. */
bool open_player_file() {
    // One open that creates the file only when missing: the look for the file
    // that picks the message is made only when the open failed.
    gw_player_file = pf_open(PLAYER_FILE, PF_RDWR | PF_CREATE);
    if (gw_player_file < 0) {
        emit_error_line(file_exists(PLAYER_FILE) ? "\x01NERROR Opening User File!"
                                                 : "\x01NERROR Creating User File!");
        pf_exit(0);
    }
    return load_or_create_header();
}

bool read_player_header() {
    uint8_t raw[PLAYER_HEADER_SIZE];
    if (gw_player_file < 0) return false;
    if (share_read_at(gw_player_file, 0, raw, PLAYER_HEADER_SIZE) != PLAYER_HEADER_SIZE)
        return false;
    gw_player_header = decode_player_header(raw);
    return true;
}

bool write_player_header() {
    uint8_t raw[PLAYER_HEADER_SIZE];
    encode_player_header(gw_player_header, raw);
    return share_write_whole_at(gw_player_file, 0, raw, PLAYER_HEADER_SIZE) == PLAYER_HEADER_SIZE;
}

int read_player(int n, player_rec* rec, bool lock) {
    if (gw_player_file < 0) return -1;
    if (lock) region_lock(gw_player_file);
    uint8_t raw[PLAYER_RECORD_SIZE];
    if (n < 1) return -1;
    int got = share_read_at(gw_player_file, player_offset(n), raw, PLAYER_RECORD_SIZE);
    if (got == PLAYER_RECORD_SIZE) *rec = decode_player_rec(raw);
    return got;
}

bool write_player(int n, const player_rec* rec) {
    uint8_t raw[PLAYER_RECORD_SIZE];
    encode_player_rec(*rec, raw);
    bool ok = write_raw(n, raw, 1);
    region_unlock(gw_player_file);
    return ok;
}

/* A door cut off between a new player's record and the count that holds it
   leaves that one record past the count (see append_caller), and the file
   then looks longer than its count says. The record was never given to a
   caller, so it is cut off, under the lock and with the header read again:
   a node appending at this moment holds the lock, and once it lets go its
   count covers its record. Only a tail of up to one record is taken for
   that; a longer one is damage for the sysop, and stays. */
void drop_unfinished_append(int64_t length_seen) {
    auto counted_length = [] {
        return PLAYER_HEADER_SIZE + int64_t(gw_player_header.player_count) * PLAYER_RECORD_SIZE;
    };
    auto unfinished = [&](int64_t length) {
        return length > counted_length() && length <= counted_length() + PLAYER_RECORD_SIZE;
    };
    if (!unfinished(length_seen < 0 ? pf_length(gw_player_file) : length_seen)) return;
    region_lock(gw_player_file);
    if (read_player_header() && unfinished(pf_length(gw_player_file)))
        pf_truncate(gw_player_file, counted_length());
    region_unlock(gw_player_file);
}

// The caller's record, found or appended, and the greeting; false when the
// caller cannot be given a record (the reason shown).
bool find_or_append(player_rec* rec) {
    int searched = gw_player_header.player_count;
    if (find_user(1, searched, gw_session.user_number, rec) == 0) {
        int appended = append_caller(searched, rec);
        if (appended == APPEND_FAILED) emit_error_line(REFUSED_LINE);
        if (appended < 0) return false;
        if (appended > 0) {
            emit_fmt_line("\x01NWelcome to %s, %s!", GAME_NAME, rec->name);
            return true;
        }
    }
    emit_fmt_line("\x01NWelcome back, %s", rec->name);
    return true;
}

/* A log-in that cannot read or update the file refuses the caller: playing
   on would save points into a month the file does not name, or into a
   record the file does not count. */
int player_login(player_rec* rec, const month_turn* turn) {
    report_stale = false;
    gw_save_pending = false;
    bool ok = open_player_file();
    int result = LOGIN_DONE;
    int month = pf_today().month;
    if (ok && gw_player_header.score_month != month) {
        emit_line("\x01NPlease wait, updating monthly data...");
        result = roll_month_over(month, turn);
        ok = result != LOGIN_REFUSED;
        if (result == LOGIN_ROLLED)
            door_log("roll-over: month %d begins; last month's best is record %d with %d points",
                     month, gw_player_header.last_month_record,
                     int(gw_player_header.last_month_score));
    }
    if (!ok) emit_error_line(REFUSED_LINE);
    // The length seen at the open stands unless a roll-over ran since.
    if (ok) drop_unfinished_append(result == LOGIN_DONE ? length_at_load : -1);
    if (!ok || !find_or_append(rec)) {
        close_handle();
        return LOGIN_REFUSED;
    }
    synced_rec = *rec;
    return result;
}

/* A save never writes this node's stale view over the file. Under the lock the
   header and the caller's record are read again, and only what this session
   changed since its last save or log-in is added to the counters in the file.
   So a roll-over done by another node during the session stays done (the new
   month keeps only this session's later points), and two sessions of the same
   user on two nodes do not erase each other's plays. expert_mode and the date
   are the caller's own. The champion is judged on the merged score.
   A save without score changes (the daily grant, the expert-mode toggle)
   leaves a pending stale mark alone: only writing the report clears it, so
   points scored before an X key still reach the report at the session's end.
   A save that cannot read the file, or whose record write fails, changes
   nothing in memory: the session's record and its last synced copy stay as
   they were, so the next save adds this save's changes too. The record is
   written before the champion's header, which a later save sets again when
   its write fails (the header it reads still names the old champion). */
bool save_player(player_rec* rec, bool scores_changed) {
    if (scores_changed) report_stale = true;
    if (gw_player_file < 0) return false;
    region_lock(gw_player_file);
    player_rec merged = *rec;
    player_rec stored;
    int got = read_player_header() ? read_player(rec->record_number, &stored, false) : -1;
    if (got == PLAYER_RECORD_SIZE && stored.user_number == rec->user_number)
        merge_changes(stored, *rec, &merged);
    format_today(merged.last_on);
    uint8_t raw[PLAYER_RECORD_SIZE];
    encode_player_rec(merged, raw);
    if (got < 0 || !write_raw(merged.record_number, raw, 1)) {
        region_unlock(gw_player_file);
        gw_save_pending = true;
        emit_line(last_try ? LOST_LINE : PENDING_LINE);
        return false;
    }
    gw_save_pending = false;
    *rec = merged;
    synced_rec = merged;
    if (merged.score > gw_player_header.champion_score) {
        gw_player_header.champion_record = merged.record_number;
        gw_player_header.champion_score = merged.score;
        write_player_header();
    }
    region_unlock(gw_player_file);
    return true;
}

void save_pending_player() {
    if (!gw_save_pending || gw_player_file < 0) return;
    last_try = true;
    save_player(&gw_caller, false);
    last_try = false;
}

std::vector<numbered_player> read_all_players(int count, bool* all_read) {
    std::vector<numbered_player> players;
    if (all_read) *all_read = gw_player_file >= 0;
    if (gw_player_file < 0) return players;
    players.reserve(static_cast<size_t>(std::max(0, std::min(count, whole_records_in_file()))));
    bool read = scan_players(1, count, [&](int n, uint8_t* raw, int whole) {
        for (int k = 0; k < whole; ++k)
            players.push_back({n + k, decode_player_rec(raw + k * PLAYER_RECORD_SIZE)});
        return false;
    });
    if (all_read) *all_read = read;
    return players;
}

/* The header and the first block of records come in one read from the start
   of the file, records past that block as read_all_players reads them (a
   record that fails to read is left out). */
bool read_header_and_players(std::vector<numbered_player>* players) {
    players->clear();
    if (gw_player_file < 0) return false;
    std::vector<uint8_t> first(PLAYER_HEADER_SIZE +
                               static_cast<size_t>(PLAYER_BLOCK_RECORDS) * PLAYER_RECORD_SIZE);
    int got = share_read_at(gw_player_file, 0, first.data(), int(first.size()));
    if (got < PLAYER_HEADER_SIZE) return false;
    gw_player_header = decode_player_header(first.data());
    int count = gw_player_header.player_count;
    int whole = std::min(count, (got - PLAYER_HEADER_SIZE) / PLAYER_RECORD_SIZE);
    players->reserve(static_cast<size_t>(whole));
    for (int n = 1; n <= whole; ++n)
        players->push_back({n, decode_player_rec(first.data() + player_offset(n))});
    if (whole < PLAYER_BLOCK_RECORDS) return true;
    scan_players(whole + 1, count, [&](int n, uint8_t* raw, int records) {
        for (int k = 0; k < records; ++k)
            players->push_back({n + k, decode_player_rec(raw + k * PLAYER_RECORD_SIZE)});
        return false;
    });
    return true;
}

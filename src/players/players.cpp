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
#include "players/score_report.h"
#include "sharedfile/byte_order.h"
#include "sharedfile/shared_file.h"
#include "startup/game_name.h"
#include "startup/host_session.h"
#include "startup/text_helpers.h"
#include "terminal/output.h"

player_file_header gw_player_header = {};
int gw_player_file = -1;
bool report_stale = false;
player_rec gw_caller = {};

namespace {

// The caller's record as it was last read from or written to the file; a save
// adds only what changed since then (see save_player).
player_rec synced_rec = {};

constexpr int BLOCK_BYTES = PLAYER_BLOCK_RECORDS * PLAYER_RECORD_SIZE;

// The offsets in players.h and their asserts fix the layout; here only that
// the text fields of the struct are as long as their places in the record.
static_assert(sizeof(player_rec::name) == PLAYER_NAME_SIZE, "name field");
static_assert(sizeof(player_rec::last_on) == PLAYER_LAST_ON_SIZE, "last_on field");

player_file_header new_file_header() {
    player_file_header h = {};
    h.score_month = -1;
    return h;
}

// Records that lie whole in the file.
int whole_records_in_file() {
    int64_t length = pf_length(gw_player_file);
    if (length < PLAYER_HEADER_SIZE) return 0;
    return static_cast<int>((length - PLAYER_HEADER_SIZE) / PLAYER_RECORD_SIZE);
}

void write_raw(int n, const uint8_t* raw, int count) {
    if (n < 1 || pf_seek(gw_player_file, player_offset(n), 0) < 0) return;
    pf_write(gw_player_file, raw, static_cast<long>(count) * PLAYER_RECORD_SIZE);
}

bool read_raw(int n, uint8_t* raw) {
    if (n < 1 || pf_seek(gw_player_file, player_offset(n), 0) < 0) return false;
    return share_read(gw_player_file, raw, PLAYER_RECORD_SIZE) == PLAYER_RECORD_SIZE;
}

// Whole records read from record first on, at most want of them; -1 on error.
int read_block(int first, int want, uint8_t* raw) {
    if (pf_seek(gw_player_file, player_offset(first), 0) < 0) return -1;
    int got = share_read(gw_player_file, raw, want * PLAYER_RECORD_SIZE);
    return got < 0 ? -1 : got / PLAYER_RECORD_SIZE;
}

// Passes records first..last to visit(n, raw, count) in runs of consecutive
// whole records, until visit returns true. A block that fails to read is read
// again one record at a time and the records that still fail are skipped; a
// short block is the end of the file.
template <typename Visit> void scan_players(int first, int last, Visit visit) {
    uint8_t block[BLOCK_BYTES];
    for (int n = first; n <= last;) {
        int want = std::min(PLAYER_BLOCK_RECORDS, last - n + 1);
        int whole = read_block(n, want, block);
        if (whole < 0) {
            for (int k = 0; k < want; ++k) {
                uint8_t* raw = block + k * PLAYER_RECORD_SIZE;
                if (read_raw(n + k, raw) && visit(n + k, raw, 1)) return;
            }
        } else {
            if (whole > 0 && visit(n, block, whole)) return;
            if (whole < want) return;
        }
        n += want;
    }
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

/* The monthly roll-over, done by whichever node first logs in in a new month.
   The whole-file lock is held once for all of it and the header is read again
   inside it: if another node has rolled the month over meanwhile, score_month
   already names this month and nothing is done. Taking the lock per record
   instead would let a second node see records the first had already cleared,
   clear them again and name "nobody" as last month's best. The report files
   are moved under the same lock so that a second node cannot delete the
   report the first has just moved to GW_LAST.SCR.
   The rest of the new month (the phrase game's empty table) is done under
   the same lock, before the new month is written: no node sees the new
   month beside last month's table, or last month's beside an empty one, and
   the table is emptied exactly once a month, by the node that rolls over.
   Its locks come before the player file's in the lock order, so they are
   taken first, and let go last. */
bool roll_month_over(int month, const month_turn* turn) {
    if (turn) turn->hold();
    region_lock(gw_player_file);
    read_player_header();
    if (gw_player_header.score_month == month) {
        region_unlock(gw_player_file);
        if (turn) turn->let_go();
        return false;
    }
    pf_unlink(LAST_REPORT);
    pf_rename(THIS_REPORT, LAST_REPORT);
    int best_record = 0;
    int32_t best_score = 0;
    scan_players(1, gw_player_header.player_count, [&](int n, uint8_t* raw, int count) {
        for (int k = 0; k < count; ++k) {
            uint8_t* one = raw + k * PLAYER_RECORD_SIZE;
            player_rec r = decode_player_rec(one);
            if (r.score > best_score) {
                best_score = r.score;
                best_record = n + k;
            }
            r.score = 0;
            r.plays = r.free_plays = r.solved = r.solved_whole = 0;
            r.last_play_day = r.plays_left = r.plays_today = 0;
            encode_player_rec(r, one);
        }
        write_raw(n, raw, count);
        return false;
    });
    if (turn) turn->clear();
    gw_player_header.last_month_record = static_cast<int16_t>(best_record);
    gw_player_header.last_month_score = best_score;
    gw_player_header.score_month = static_cast<int16_t>(month);
    write_player_header();
    region_unlock(gw_player_file);
    if (turn) turn->let_go();
    return true;
}

/* A new player's record. Under the whole-file lock the header is read again,
   so two nodes appending at once get two different record numbers. The count
   taken is never more than the whole records the file holds: a damaged count
   would otherwise put the record past a gap, or past the 16-bit numbers.
   Records appended by other nodes since the search are looked at too, so the
   same user arriving on two nodes at once ends up with one record. */
bool append_caller(int searched, player_rec* rec) {
    region_lock(gw_player_file);
    read_player_header();
    int count = std::min<int>(gw_player_header.player_count, whole_records_in_file());
    if (count > searched && find_user(searched + 1, count, gw_session.user_number, rec) != 0) {
        region_unlock(gw_player_file);
        return false;
    }
    gw_player_header.player_count = static_cast<uint16_t>(count + 1);
    write_player_header();
    *rec = {};
    rec->user_number = static_cast<int16_t>(gw_session.user_number);
    rec->record_number = static_cast<int16_t>(count + 1);
    snprintf(rec->name, sizeof rec->name, "%s", gw_session.user_name.c_str());
    snprintf(rec->last_on, sizeof rec->last_on, "%s", "Never");
    write_player(rec->record_number, rec);
    return true;
}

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

} // namespace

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
   for an empty file and the header's writing are done under a lock over the
   header's own bytes (a range may lie past the end of a file): a node that
   found the file missing a moment ago then sees the first node's header, and
   the records it may already have appended, and leaves them alone instead
   of writing a fresh header over them. */
void create_header_once() {
    bool held = range_lock(gw_player_file, PLAYER_HEADER_SIZE);
    gw_player_header = new_file_header();
    if (pf_length(gw_player_file) == 0)
        write_player_header();
    else
        read_player_header();
    if (held) range_unlock(gw_player_file, PLAYER_HEADER_SIZE);
}

} // namespace

/* A missing file is created without cutting it: if another node created it
   in the same moment and has already written to it, nothing of that is lost.
   Only an empty file gets the new header; a header that cannot be read whole
   (a damaged file) is taken as a new file's in memory, without being written. */
void open_player_file() {
    bool existed = file_exists(PLAYER_FILE);
    gw_player_file = pf_open(PLAYER_FILE, existed ? PF_RDWR : PF_RDWR | PF_CREATE);
    if (gw_player_file < 0) {
        emit_line(existed ? "\x01NERROR Opening User File!" : "\x01NERROR Creating User File!");
        pf_exit(0);
    }
    create_header_once();
}

bool read_player_header() {
    uint8_t raw[PLAYER_HEADER_SIZE];
    if (gw_player_file < 0 || pf_seek(gw_player_file, 0, 0) < 0) return false;
    if (share_read(gw_player_file, raw, PLAYER_HEADER_SIZE) != PLAYER_HEADER_SIZE) return false;
    gw_player_header = decode_player_header(raw);
    return true;
}

void write_player_header() {
    uint8_t raw[PLAYER_HEADER_SIZE];
    encode_player_header(gw_player_header, raw);
    if (pf_seek(gw_player_file, 0, 0) < 0) return;
    pf_write(gw_player_file, raw, PLAYER_HEADER_SIZE);
}

int read_player(int n, player_rec* rec, bool lock) {
    if (gw_player_file < 0) return -1;
    if (lock) region_lock(gw_player_file);
    uint8_t raw[PLAYER_RECORD_SIZE];
    if (n < 1 || pf_seek(gw_player_file, player_offset(n), 0) < 0) return -1;
    int got = share_read(gw_player_file, raw, PLAYER_RECORD_SIZE);
    if (got == PLAYER_RECORD_SIZE) *rec = decode_player_rec(raw);
    return got;
}

void write_player(int n, const player_rec* rec) {
    uint8_t raw[PLAYER_RECORD_SIZE];
    encode_player_rec(*rec, raw);
    write_raw(n, raw, 1);
    region_unlock(gw_player_file);
}

bool player_login(player_rec* rec, const month_turn* turn) {
    report_stale = false;
    open_player_file();
    bool rolled = false;
    int month = pf_today().month;
    if (gw_player_header.score_month != month) {
        emit_line("\x01NPlease wait, updating monthly data...");
        rolled = roll_month_over(month, turn);
    }
    int searched = gw_player_header.player_count;
    if (find_user(1, searched, gw_session.user_number, rec) != 0 || !append_caller(searched, rec))
        emit_fmt_line("\x01NWelcome back, %s", rec->name);
    else
        emit_fmt_line("\x01NWelcome to %s, %s!", GAME_NAME, rec->name);
    synced_rec = *rec;
    return rolled;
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
   points scored before an X key still reach the report at the session's end. */
void save_player(player_rec* rec, bool scores_changed) {
    if (scores_changed) report_stale = true;
    if (gw_player_file < 0) return;
    region_lock(gw_player_file);
    read_player_header();
    player_rec merged = *rec;
    player_rec stored;
    if (read_player(rec->record_number, &stored, false) == PLAYER_RECORD_SIZE &&
        stored.user_number == rec->user_number) {
        const player_rec& was = synced_rec;
        merged = stored;
        merged.score =
            static_cast<int32_t>(static_cast<int64_t>(stored.score) + rec->score - was.score);
        merged.plays = add16(stored.plays, rec->plays, was.plays);
        merged.free_plays = add16(stored.free_plays, rec->free_plays, was.free_plays);
        merged.solved = add16(stored.solved, rec->solved, was.solved);
        merged.solved_whole = add16(stored.solved_whole, rec->solved_whole, was.solved_whole);
        merged.plays_left = add16(stored.plays_left, rec->plays_left, was.plays_left);
        merged.plays_today = add16(stored.plays_today, rec->plays_today, was.plays_today);
        if (rec->last_play_day != was.last_play_day) merge_grant(stored, *rec, was, &merged);
        merged.expert_mode = rec->expert_mode;
        merged.record_number = rec->record_number;
    }
    if (merged.score > gw_player_header.champion_score) {
        gw_player_header.champion_record = merged.record_number;
        gw_player_header.champion_score = merged.score;
        write_player_header();
    }
    format_today(merged.last_on);
    write_player(merged.record_number, &merged);
    *rec = merged;
    synced_rec = merged;
}

std::vector<numbered_player> read_all_players(int count) {
    std::vector<numbered_player> players;
    if (gw_player_file < 0) return players;
    players.reserve(static_cast<size_t>(std::max(0, std::min(count, whole_records_in_file()))));
    scan_players(1, count, [&](int n, uint8_t* raw, int whole) {
        for (int k = 0; k < whole; ++k)
            players.push_back({n + k, decode_player_rec(raw + k * PLAYER_RECORD_SIZE)});
        return false;
    });
    return players;
}

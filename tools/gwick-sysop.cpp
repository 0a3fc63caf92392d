// gwick-sysop: the sysop's look at the game files, run from the game
// directory. It shows the board, the players and the index, checks the four
// game files against their formats and says what mends each fault, releases
// phrases left marked by a door that died, clears the board, rebuilds the
// index, renames a player, writes the score bulletin, and sets a new game
// directory up. It takes the same whole-file locks as the doors, in their
// order, and mends through the door's own functions, so it never writes
// (or reads half-written) what a running door holds.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "game/phrase_table.h"
#include "game/sentences.h"
#include "nodes/door_nodes.h"
#include "nodes/node_records.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "players/bulletin.h"
#include "players/players.h"
#include "players/score_report.h"
#include "sharedfile/shared_file.h"
#include "startup/door_log.h"
#include "startup/game_name.h"
#include "startup/text_helpers.h"
#include "tool_commands.h"

namespace {

struct open_file {
    int fd = -1;
    int64_t locked_length = 0;
    bool locked = false;
};

/* Opens a game file and locks it whole, with the doors' own retries and
   waits (the shared-file layer's, reporting to stderr). The lock covers at
   least min_range bytes and never less than the first byte, as a door's
   does: a lock over the length of an empty file would lock nothing, and the
   tool would read beside a door that is creating the file. Prints why and
   returns false when the file cannot be opened or stays locked. */
bool open_locked(const char* name, int mode, int64_t min_range, open_file* f) {
    f->fd = mode == PF_READ ? share_open_read(name) : share_open(name);
    if (f->fd < 0) {
        std::printf("%s: cannot open it.\n", name);
        return false;
    }
    int64_t length = pf_length(f->fd);
    f->locked_length = std::max<int64_t>({length, min_range, 1});
    if (range_lock(f->fd, f->locked_length)) {
        f->locked = true;
        return true;
    }
    std::printf("%s: a door holds it locked; try again later.\n", name);
    pf_close(f->fd);
    f->fd = -1;
    return false;
}

void close_file(open_file* f) {
    if (f->fd < 0) return;
    if (f->locked) range_unlock(f->fd, f->locked_length);
    pf_close(f->fd);
    f->fd = -1;
    f->locked = false;
}

// A handle without a lock is refused while a door holds the range (as on
// DOS); the shared-file layer waits for the door the way the doors do.
bool read_at(int fd, int64_t offset, void* buf, long count) {
    return pf_seek(fd, offset, 0) == offset && share_read(fd, buf, int(count)) == count;
}

bool write_at(int fd, int64_t offset, const void* buf, long count) {
    return pf_seek(fd, offset, 0) == offset && share_write(fd, buf, int(count)) == count;
}

// False when the file could not be read: an empty result then would look
// like an empty file and lead to wrong conclusions (or wrong releases).
bool read_whole(int fd, std::string* data) {
    data->clear();
    int64_t length = pf_length(fd);
    if (length < 0) return false;
    if (length == 0) return true;
    data->resize(size_t(length));
    if (read_at(fd, 0, data->data(), long(length))) return true;
    data->clear();
    return false;
}

bool read_whole_or_say(int fd, const char* name, std::string* data) {
    if (read_whole(fd, data)) return true;
    std::printf("%s: cannot read it.\n", name);
    return false;
}

// Everything the tool looks at, read while holding every lock, so the
// picture is one moment of the board.
struct snapshot {
    bool have_table = false, have_index = false, have_players = false, have_source = false;
    std::string table, index, players, source;
};

// Lock order as in the doors: table, then index; the player file after.
bool take_snapshot(snapshot* s) {
    open_file table, index, users, source;
    bool ok = true;
    if (pf_exists(PHRASE_TABLE_FILE)) {
        ok = open_locked(PHRASE_TABLE_FILE, PF_RDWR, 0, &table) && ok;
        s->have_table = table.fd >= 0;
    }
    if (ok && pf_exists(INDEX_FILE)) {
        ok = open_locked(INDEX_FILE, PF_RDWR, INDEX_BUILD_LOCK_LENGTH, &index) && ok;
        s->have_index = index.fd >= 0;
    }
    if (ok && pf_exists(PLAYER_FILE)) {
        ok = open_locked(PLAYER_FILE, PF_RDWR, 0, &users) && ok;
        s->have_players = users.fd >= 0;
    }
    source.fd = share_open_read(SENTENCE_FILE);
    s->have_source = source.fd >= 0;
    if (ok && s->have_table) ok = read_whole_or_say(table.fd, PHRASE_TABLE_FILE, &s->table);
    if (ok && s->have_index) ok = read_whole_or_say(index.fd, INDEX_FILE, &s->index);
    if (ok && s->have_players) ok = read_whole_or_say(users.fd, PLAYER_FILE, &s->players);
    if (ok && s->have_source) ok = read_whole_or_say(source.fd, SENTENCE_FILE, &s->source);
    close_file(&source);
    close_file(&users);
    close_file(&index);
    close_file(&table);
    return ok;
}

const uint8_t* bytes(const std::string& s, size_t offset) {
    return reinterpret_cast<const uint8_t*>(s.data()) + offset;
}

int table_slots(const snapshot& s) {
    if (s.table.size() < size_t(PHRASE_HEADER_SIZE)) return 0;
    int count = decode_phrase_header(bytes(s.table, 0)).phrase_count;
    int present = int((s.table.size() - PHRASE_HEADER_SIZE) / PHRASE_RECORD_SIZE);
    return count < 0 ? 0 : (count < present ? count : present);
}

// The bytes of record n (1-based) of each file in the snapshot.
const uint8_t* slot_bytes(const snapshot& s, int n) {
    return bytes(s.table, PHRASE_HEADER_SIZE + size_t(n - 1) * PHRASE_RECORD_SIZE);
}

const uint8_t* player_bytes(const snapshot& s, int n) {
    return bytes(s.players, PLAYER_HEADER_SIZE + size_t(n - 1) * PLAYER_RECORD_SIZE);
}

const uint8_t* index_bytes(const snapshot& s, int n) {
    return bytes(s.index, INDEX_HEADER_SIZE + size_t(n - 1) * INDEX_RECORD_SIZE);
}

phrase_rec slot(const snapshot& s, int n) {
    return decode_phrase_rec(slot_bytes(s, n));
}

int player_slots(const snapshot& s) {
    if (s.players.size() < size_t(PLAYER_HEADER_SIZE)) return 0;
    int count = decode_player_header(bytes(s.players, 0)).player_count;
    int present = int((s.players.size() - PLAYER_HEADER_SIZE) / PLAYER_RECORD_SIZE);
    return count < present ? count : present;
}

player_rec player(const snapshot& s, int n) {
    return decode_player_rec(player_bytes(s, n));
}

// Names are CP437, as every door keeps them; a sysop whose terminal takes
// UTF-8 reads them in UTF-8. A width pads by characters, so columns stay.
bool sysop_utf8 = false;
std::string shown_name(const char* cp437, size_t width = 0) {
    std::string name = cp437;
    if (width != 0) name.resize(width, ' ');
    return sysop_utf8 ? cp437_to_utf8(name) : name;
}

std::string player_name(const snapshot& s, int record) {
    if (record == 0) return "Nobody";
    if (record < 0 || record > player_slots(s)) return "(no such player)";
    return shown_name(player(s, record).name);
}

std::string format_line(const char* fmt, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, args);
    return line;
}

// What mends each kind of damage, printed under its FAULT line.
constexpr const char* MEND_RESET =
    "gwick-sysop reset clears the board and the index; the players keep their scores.";
constexpr const char* MEND_REINDEX =
    "gwick-sysop reindex builds GWINDEX.GAM anew and marks the board's sentences in it.";
constexpr const char* MEND_REINDEX_OR_RESET =
    "gwick-sysop reindex; if the fault stays, gwick-sysop reset clears the board.";
constexpr const char* MEND_PLAYERS = "restore GWUSERS.GAM from a backup (with no door running); "
                                     "no tool can tell the values it lost.";
constexpr const char* MEND_PLAYERS_OR_RESET =
    "restore GWUSERS.GAM from a backup, or gwick-sysop reset clears the board.";
constexpr const char* MEND_RENAME = "gwick-sysop rename USER NAME gives the player a sound name.";

// Faults are damage to a file's format or contents, each with what mends
// it; notes are states the game produces and lives with (a phrase left
// marked by a door that died, an index the next door rebuilds), told so
// that the sysop can act.
struct fault {
    std::string text, mend;
};
struct fault_list {
    std::vector<fault> items;
    std::vector<std::string> notes;
    void add(const char* mend, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        va_list args;
        va_start(args, fmt);
        items.push_back({format_line(fmt, args), mend});
        va_end(args);
    }
    void note(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, fmt);
        notes.push_back(format_line(fmt, args));
        va_end(args);
    }
};

// Decoding always terminates the texts, so the terminator is looked for in
// the slot's bytes as the file holds them.
bool texts_terminated(const snapshot& s, int n) {
    const uint8_t* raw = slot_bytes(s, n);
    return std::memchr(raw + PHRASE_TEXT_AT, 0, PHRASE_TEXT_SIZE) != nullptr &&
           std::memchr(raw + SHOWN_TEXT_AT, 0, PHRASE_TEXT_SIZE) != nullptr;
}

// What the index check found out for the table check.
struct index_findings {
    int sentences = 0;           // the count the index gives
    bool matches_source = false; // built for GWSOURCE.TXT as it is, offsets and all
};

// The text of sentence n as a draw would put it in a slot now, from the
// index's offset into the sentence file as it is.
phrase_rec phrase_drawn_from(const snapshot& s, int n) {
    sentence_index_rec rec = decode_index_rec(index_bytes(s, n));
    char text[PHRASE_TEXT_SIZE];
    int length = sentence_text_at(bytes(s.source, 0), s.source.size(), rec.sentence_offset, text,
                                  PHRASE_TEXT_LIMIT);
    phrase_rec fresh;
    fill_phrase(&fresh, n, text, length);
    return fresh;
}

// The host keeps user numbers unsigned in NODE.DAB and the player file keeps
// them signed; both are compared as the 16 bits they are.
uint16_t user_key(int user_number) {
    return uint16_t(user_number);
}

// Who is on a node now: the users of the nodes in use by the host's NODE.DAB
// (with --ctrl), and of the game's own list those whose door is running.
struct online_users {
    std::set<uint16_t> users;
    std::vector<bulletin_caller> callers; // node and name, for the bulletin
};

// True when the phrase's last player is on a node whose door is running: the
// mark is then that door's, not one left by a door that died.
bool playing_on_live_node(const snapshot& s, const online_users& online, const phrase_rec& r) {
    if (r.last_player < 1 || r.last_player > player_slots(s)) return false;
    return online.users.count(user_key(player(s, r.last_player).user_number)) != 0;
}

/* A game file shorter than its header, in the one wording that status and
   check both use. An empty file is what a door makes anew (the table a new
   board, the player file a new file); a file of a few bytes is damage. */
std::string short_file_state(const char* name, size_t size) {
    char text[160];
    std::snprintf(text, sizeof text, "%s is %s (%zu bytes)", name,
                  size == 0 ? "empty" : "shorter than its header", size);
    return text;
}

bool players_missing(const snapshot& s) {
    return !s.have_players || s.players.empty();
}

void check_short_table(const snapshot& s, fault_list* faults) {
    std::string state = short_file_state(PHRASE_TABLE_FILE, s.table.size());
    if (s.table.empty())
        faults->note("%s: the next door starts a new board on it.", state.c_str());
    else
        faults->add("the next door starts a new board on it; gwick-sysop reset does it now.", "%s.",
                    state.c_str());
}

/* Without a player file the next caller's door makes a new one, and its
   first log-in is a new month, which clears the board: one fault that says
   so, in place of a fault for every phrase whose last player is gone. */
void check_players_beside_board(const snapshot& s, fault_list* faults) {
    int phrases = table_slots(s);
    if (!players_missing(s) || phrases == 0) return;
    faults->add("restore GWUSERS.GAM from a backup before the next caller comes; to start "
                "afresh instead, gwick-sysop reset clears the board now.",
                "%s is %s while the board has %d phrase%s: the next caller starts a new player "
                "file, and the new month it begins clears the whole board.",
                PLAYER_FILE, s.have_players ? "empty" : "missing", phrases,
                phrases == 1 ? "" : "s");
}

void check_table(const snapshot& s, const index_findings& index, const online_users& online,
                 fault_list* faults) {
    int sentences = index.sentences;
    if (!s.have_table) return;
    if (s.table.size() < size_t(PHRASE_HEADER_SIZE)) {
        check_short_table(s, faults);
        return;
    }
    check_players_beside_board(s, faults);
    phrase_header h = decode_phrase_header(bytes(s.table, 0));
    size_t expect =
        PHRASE_HEADER_SIZE + size_t(h.phrase_count < 0 ? 0 : h.phrase_count) * PHRASE_RECORD_SIZE;
    if (h.phrase_count < 0)
        faults->add(MEND_RESET, "%s: phrase_count %d is negative.", PHRASE_TABLE_FILE,
                    h.phrase_count);
    if (h.next_solve_seq < 0)
        faults->add(MEND_RESET, "%s: next solve sequence %d is negative.", PHRASE_TABLE_FILE,
                    h.next_solve_seq);
    int players = player_slots(s);
    if (s.table.size() != expect)
        faults->add(MEND_RESET, "%s: %zu bytes, but %d slots need %zu.", PHRASE_TABLE_FILE,
                    s.table.size(), h.phrase_count, expect);
    std::set<int> sentence_seen;
    std::set<int32_t> seq_seen;
    for (int n = 1; n <= table_slots(s); ++n) {
        phrase_rec r = slot(s, n);
        if (!texts_terminated(s, n)) {
            faults->add(MEND_RESET, "phrase %d: a text without its terminator.", n);
            continue;
        }
        bool sentence_known = r.sentence_number >= 1 && r.sentence_number <= sentences;
        if (r.sentence_number < 1 || (sentences > 0 && r.sentence_number > sentences))
            faults->add(MEND_REINDEX_OR_RESET, "phrase %d: sentence %d is not in the index.", n,
                        r.sentence_number);
        else if (!sentence_seen.insert(r.sentence_number).second)
            faults->add(MEND_RESET, "phrase %d: sentence %d is on the board twice.", n,
                        r.sentence_number);
        // Only against an index that describes the sentence file as it is:
        // after an edit the next door rebuilds the index, and the board
        // keeps the texts it was drawn with.
        if (index.matches_source && sentence_known &&
            std::strcmp(phrase_drawn_from(s, r.sentence_number).phrase_text, r.phrase_text) != 0)
            faults->add(MEND_RESET, "phrase %d: its text is not that of sentence %d of %s.", n,
                        r.sentence_number, SENTENCE_FILE);
        if (!players_missing(s) && (r.last_player < 0 || r.last_player > players))
            faults->add(MEND_PLAYERS_OR_RESET, "phrase %d: last player %d, but %s has %d players.",
                        n, r.last_player, PLAYER_FILE, players);
        size_t len = std::strlen(r.phrase_text);
        if (std::strlen(r.shown_text) != len)
            faults->add(MEND_RESET, "phrase %d: the two texts differ in length.", n);
        int total = 0, shown = 0;
        for (size_t i = 0; i < len; ++i) {
            char c = r.phrase_text[i], v = r.shown_text[i];
            if (is_letter(c)) {
                ++total;
                if (v == c)
                    ++shown;
                else if (v != '_')
                    faults->add(MEND_RESET, "phrase %d: position %zu shows '%c' for '%c'.", n, i, v,
                                c);
            } else if (v != c) {
                faults->add(MEND_RESET, "phrase %d: position %zu shows '%c' for '%c'.", n, i, v, c);
            }
        }
        if (total != r.letters_total)
            faults->add(MEND_RESET, "phrase %d: letters_total %d, the text has %d.", n,
                        r.letters_total, total);
        if (shown != r.letters_shown)
            faults->add(MEND_RESET, "phrase %d: letters_shown %d, the board shows %d.", n,
                        r.letters_shown, shown);
        if (r.being_played != 0 && r.being_played != -1)
            faults->add(MEND_RESET, "phrase %d: being_played holds %d.", n, r.being_played);
        else if (r.being_played != 0 && playing_on_live_node(s, online, r))
            faults->note("phrase %d is being played by %s, whose door is running.", n,
                         player_name(s, r.last_player).c_str());
        else if (r.being_played != 0)
            faults->note("phrase %d is marked as being played by %s; when no door is playing "
                         "it, free it with: gwick-sysop release %d",
                         n, player_name(s, r.last_player).c_str(), n);
        if (r.letters_shown < r.letters_total && r.solve_seq != 0)
            faults->add(MEND_RESET, "phrase %d: solve sequence %d on a phrase not solved.", n,
                        r.solve_seq);
        if (r.letters_shown >= r.letters_total && r.solve_seq != 0) {
            if (!seq_seen.insert(r.solve_seq).second)
                faults->add(MEND_RESET, "phrase %d: solve sequence %d is used twice.", n,
                            r.solve_seq);
            if (r.solve_seq >= h.next_solve_seq)
                faults->add(MEND_RESET, "phrase %d: solve sequence %d is not below the next (%d).",
                            n, r.solve_seq, h.next_solve_seq);
        }
    }
}

index_findings check_index(const snapshot& s, fault_list* faults) {
    index_findings found;
    if (!s.have_source) return found;
    // Clearing the game data leaves an empty index; the next door builds it.
    if (!s.have_index || s.index.empty()) return found;
    if (s.index.size() < size_t(INDEX_HEADER_SIZE)) {
        faults->add(MEND_REINDEX, "%s (a door rebuilds it).",
                    short_file_state(INDEX_FILE, s.index.size()).c_str());
        return found;
    }
    sentence_index_header h = decode_index_header(bytes(s.index, 0));
    std::vector<int32_t> offsets = sentence_offsets(bytes(s.source, 0), s.source.size());
    if (h.source_length != int64_t(s.source.size())) {
        faults->note("%s was built for %d bytes of %s, which now has %zu; the next door "
                     "rebuilds it.",
                     INDEX_FILE, h.source_length, SENTENCE_FILE, s.source.size());
        found.sentences = h.sentence_count;
        return found;
    }
    bool offsets_match = h.sentence_count == int(offsets.size());
    if (!offsets_match)
        faults->add(MEND_REINDEX, "%s counts %d sentences, %s holds %zu.", INDEX_FILE,
                    h.sentence_count, SENTENCE_FILE, offsets.size());
    size_t expect =
        INDEX_HEADER_SIZE + size_t(h.sentence_count < 0 ? 0 : h.sentence_count) * INDEX_RECORD_SIZE;
    if (s.index.size() != expect)
        faults->add(MEND_REINDEX, "%s: %zu bytes, but %d sentences need %zu.", INDEX_FILE,
                    s.index.size(), h.sentence_count, expect);
    std::set<int> held;
    for (int n = 1; n <= table_slots(s); ++n) held.insert(slot(s, n).sentence_number);
    int records = int((s.index.size() - INDEX_HEADER_SIZE) / INDEX_RECORD_SIZE);
    for (int n = 1; n <= records && n <= h.sentence_count; ++n) {
        sentence_index_rec r = decode_index_rec(index_bytes(s, n));
        if (n <= int(offsets.size()) && r.sentence_offset != offsets[size_t(n - 1)]) {
            offsets_match = false;
            faults->add(MEND_REINDEX, "sentence %d: offset %d, the file has it at %d.", n,
                        r.sentence_offset, offsets[size_t(n - 1)]);
        }
        bool on_board = held.count(n) != 0;
        if (r.in_use != 0 && r.in_use != -1)
            faults->add(MEND_REINDEX, "sentence %d: in_use holds %d.", n, r.in_use);
        else if (on_board && r.in_use == 0)
            faults->add(MEND_REINDEX, "sentence %d is on the board but marked free.", n);
        else if (!on_board && r.in_use != 0)
            faults->add(MEND_REINDEX, "sentence %d is marked in use but on no phrase.", n);
    }
    found.sentences = h.sentence_count;
    found.matches_source = offsets_match && records >= h.sentence_count;
    return found;
}

void check_players(const snapshot& s, fault_list* faults) {
    if (players_missing(s)) {
        if (s.have_players && table_slots(s) == 0)
            faults->note("%s: the next door starts a new player file.",
                         short_file_state(PLAYER_FILE, 0).c_str());
        return;
    }
    if (s.players.size() < size_t(PLAYER_HEADER_SIZE)) {
        faults->add(MEND_PLAYERS, "%s.", short_file_state(PLAYER_FILE, s.players.size()).c_str());
        return;
    }
    player_file_header h = decode_player_header(bytes(s.players, 0));
    size_t expect = PLAYER_HEADER_SIZE + size_t(h.player_count) * PLAYER_RECORD_SIZE;
    if (s.players.size() != expect)
        faults->add(MEND_PLAYERS, "%s: %zu bytes, but %u players need %zu.", PLAYER_FILE,
                    s.players.size(), unsigned(h.player_count), expect);
    if (h.score_month != -1 && (h.score_month < 1 || h.score_month > 12))
        faults->add(MEND_PLAYERS, "%s: score month %d.", PLAYER_FILE, h.score_month);
    int count = player_slots(s);
    if (h.champion_record < 0 || h.champion_record > count)
        faults->add(MEND_PLAYERS, "%s: champion is record %d of %d.", PLAYER_FILE,
                    h.champion_record, count);
    if (h.last_month_record < 0 || h.last_month_record > count)
        faults->add(MEND_PLAYERS, "%s: last month's best is record %d of %d.", PLAYER_FILE,
                    h.last_month_record, count);
    std::set<int> users;
    for (int n = 1; n <= count; ++n) {
        const uint8_t* raw = player_bytes(s, n);
        player_rec p = decode_player_rec(raw);
        if (p.record_number != n)
            faults->add(MEND_PLAYERS, "player %d: record_number %d.", n, p.record_number);
        if (p.user_number == 0)
            faults->add(MEND_PLAYERS, "player %d: user number 0, which no caller has.", n);
        else if (!users.insert(p.user_number).second)
            faults->add(MEND_PLAYERS, "player %d: user %d has another record too.", n,
                        p.user_number);
        // The day of the month of the last daily grant; 0 before the first.
        if (p.last_play_day < 0 || p.last_play_day > 31)
            faults->add(MEND_PLAYERS, "player %d: last play on day %d of a month.", n,
                        p.last_play_day);
        if (std::memchr(raw + NAME_AT, 0, PLAYER_NAME_SIZE) == nullptr)
            faults->add(MEND_RENAME, "player %d: name without its terminator.", n);
        if (std::memchr(raw + LAST_ON_AT, 0, PLAYER_LAST_ON_SIZE) == nullptr)
            faults->add(MEND_PLAYERS, "player %d: date without its terminator.", n);
        if (p.score > h.champion_score)
            faults->add(MEND_PLAYERS, "player %d: score %d beats the champion's %d.", n, p.score,
                        h.champion_score);
    }
}

// Runs every check over one snapshot.
fault_list find_faults(const snapshot& s, const online_users& online) {
    fault_list faults;
    index_findings index = check_index(s, &faults);
    check_table(s, index, online, &faults);
    check_players(s, &faults);
    return faults;
}

void print_findings(const fault_list& faults) {
    for (const fault& f : faults.items)
        std::printf("FAULT: %s\n       To mend: %s\n", f.text.c_str(), f.mend.c_str());
    for (const std::string& n : faults.notes) std::printf("NOTE: %s\n", n.c_str());
}

// The user numbers (and node numbers) of every node in use according to the
// host's NODE.DAB. False when the file cannot be read: then nobody can be
// known to be away, and nothing may be released.
bool users_online(const std::string& ctrl_dir, online_users* online) {
    std::string path = ctrl_dir;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += "NODE.DAB";
    int fd = share_open_read(path.c_str());
    if (fd < 0) {
        std::printf("%s: cannot open it.\n", path.c_str());
        return false;
    }
    std::string data;
    bool ok = read_whole_or_say(fd, path.c_str(), &data);
    pf_close(fd);
    if (!ok) return false;
    for (size_t off = 0; off + NODE_RECORD_SIZE <= data.size(); off += NODE_RECORD_SIZE) {
        node_rec r = decode_node_rec(bytes(data, off));
        if (!node_in_use(r)) continue;
        online->users.insert(r.user_number);
        online->callers.push_back({int(off / NODE_RECORD_SIZE) + 1, ""});
        online->callers.back().name = "user " + std::to_string(r.user_number);
    }
    return true;
}

// The game's own node list (DOOR32.SYS hosts): the callers of the doors
// still running are online. With free_dead the records of doors that died
// are freed on the way (a release); without, the list is only looked at.
bool door_list_online(bool free_dead, online_users* online) {
    int fd = pf_open(DOOR_NODE_FILE, PF_RDWR);
    std::vector<uint16_t> live;
    std::vector<int> freed;
    int r = fd < 0 ? -1 : door_nodes_free_stale(fd, &live, free_dead ? &freed : nullptr);
    std::string data;
    bool ok = r >= 0 && read_whole(fd, &data);
    if (fd >= 0) pf_close(fd);
    if (!ok) {
        std::printf("%s: cannot lock, read or write it.\n", DOOR_NODE_FILE);
        return false;
    }
    for (int n : freed) std::printf("Node %d freed: its door is gone.\n", n);
    for (uint16_t u : live) online->users.insert(user_key(u));
    for (size_t at = 0; at + DOOR_NODE_RECORD_SIZE <= data.size(); at += DOOR_NODE_RECORD_SIZE) {
        door_node d = decode_door_node(bytes(data, at));
        if (!node_in_use(d.rec) ||
            std::find(live.begin(), live.end(), d.rec.user_number) == live.end())
            continue;
        online->callers.push_back({int(at / DOOR_NODE_RECORD_SIZE) + 1, d.name});
    }
    return true;
}

/* Everyone online by both lists. NODE.DAB is read only when --ctrl names
   its directory; GWNODES.DAB whenever the game directory has one. False
   when a list that is there could not be read. */
bool gather_online(const std::string& ctrl_dir, bool free_dead, online_users* online) {
    if (!ctrl_dir.empty() && !users_online(ctrl_dir, online)) return false;
    return !pf_exists(DOOR_NODE_FILE) || door_list_online(free_dead, online);
}

// NODE.DAB's callers are named by their player record where they have one.
void name_callers(const snapshot& s, online_users* online) {
    for (bulletin_caller& c : online->callers) {
        if (c.name.rfind("user ", 0) != 0) continue;
        uint16_t user = uint16_t(std::atoi(c.name.c_str() + 5));
        for (int n = 1; n <= player_slots(s); ++n)
            if (user_key(player(s, n).user_number) == user) c.name = player(s, n).name;
    }
}

// A game directory has its sentence file; without it nothing else can be
// judged, so the tool says where it is run and stops (exit 2).
bool in_game_directory() {
    if (pf_exists(SENTENCE_FILE)) return true;
    std::printf("%s: cannot open it. Run gwick-sysop in the game directory "
                "(gwick-sysop init DIR makes one).\n",
                SENTENCE_FILE);
    return false;
}

// A command's own exit code, or this when its words were not what it takes.
constexpr int BAD_USAGE = -1;
constexpr int EXIT_SOUND = 0, EXIT_DAMAGE = 1, EXIT_UNREADABLE = 2;

// The snapshot and who is online, as status and check both judge them.
bool look_at_game(const command_line& cl, snapshot* s, online_users* online) {
    if (!in_game_directory() || !take_snapshot(s)) return false;
    // Who is online only decides which note a marked phrase gets; a node
    // list that cannot be read leaves every mark to the sysop's judgement.
    gather_online(cl.value("--ctrl"), false, online);
    return true;
}

int cmd_check(const command_line& cl) {
    if (!cl.words.empty()) return BAD_USAGE;
    snapshot s;
    online_users online;
    if (!look_at_game(cl, &s, &online)) return EXIT_UNREADABLE;
    fault_list faults = find_faults(s, online);
    print_findings(faults);
    if (faults.items.empty()) {
        std::printf("The game files are consistent.\n");
        return EXIT_SOUND;
    }
    std::printf("%zu fault%s found.\n", faults.items.size(), faults.items.size() == 1 ? "" : "s");
    return EXIT_DAMAGE;
}

// The status line of a file that is missing or shorter than its header;
// true when it has a header to show instead.
bool has_header_to_show(const char* label, bool present, const std::string& data, const char* name,
                        int header_size) {
    if (!present)
        std::printf("%s: no %s\n", label, name);
    else if (data.size() < size_t(header_size))
        std::printf("%s: %s\n", label, short_file_state(name, data.size()).c_str());
    return present && data.size() >= size_t(header_size);
}

void status_of_table(const snapshot& s) {
    if (!has_header_to_show("Phrases", s.have_table, s.table, PHRASE_TABLE_FILE,
                            PHRASE_HEADER_SIZE))
        return;
    phrase_header h = decode_phrase_header(bytes(s.table, 0));
    std::printf("Phrases: %d slots, next solve sequence %d\n", h.phrase_count, h.next_solve_seq);
    for (int n = 1; n <= table_slots(s); ++n) {
        phrase_rec r = slot(s, n);
        const char* state = r.being_played                       ? "BEING PLAYED"
                            : r.letters_shown >= r.letters_total ? "solved"
                                                                 : "open";
        std::printf("  %3d  %-12s %3d of %3d letters  sentence %5d  last player %s\n", n, state,
                    r.letters_shown, r.letters_total, r.sentence_number,
                    player_name(s, r.last_player).c_str());
    }
}

void status_of_players(const snapshot& s) {
    if (!has_header_to_show("Players", s.have_players, s.players, PLAYER_FILE, PLAYER_HEADER_SIZE))
        return;
    player_file_header h = decode_player_header(bytes(s.players, 0));
    std::printf("Players: %u, scores of month %d, champion %s (%d), last month %s (%d)\n",
                unsigned(h.player_count), h.score_month, player_name(s, h.champion_record).c_str(),
                h.champion_score, player_name(s, h.last_month_record).c_str(), h.last_month_score);
    std::printf("Player file: %u of the %d records it can hold, room for %d more\n",
                unsigned(h.player_count), PLAYER_LIMIT,
                std::max(0, PLAYER_LIMIT - int(h.player_count)));
    for (int n = 1; n <= player_slots(s); ++n) {
        player_rec p = player(s, n);
        std::printf("  %4d  user %5d  %s %9d points  %3d plays  %3d left  last on %s\n", n,
                    p.user_number, shown_name(p.name, 25).c_str(), p.score, p.plays, p.plays_left,
                    p.last_on);
    }
}

void status_of_index(const snapshot& s) {
    if (!s.have_index || s.index.empty()) {
        std::printf("Index: none yet (the next door builds it)\n");
        return;
    }
    if (s.index.size() < size_t(INDEX_HEADER_SIZE)) {
        std::printf("Index: %s\n", short_file_state(INDEX_FILE, s.index.size()).c_str());
        return;
    }
    sentence_index_header h = decode_index_header(bytes(s.index, 0));
    int marked = 0;
    int records = int((s.index.size() - INDEX_HEADER_SIZE) / INDEX_RECORD_SIZE);
    for (int n = 1; n <= records; ++n)
        if (decode_index_rec(index_bytes(s, n)).in_use) ++marked;
    std::printf("Index: %d sentences (built for %d bytes, %s has %zu), %d in use\n",
                h.sentence_count, h.source_length, SENTENCE_FILE, s.source.size(), marked);
}

int cmd_status(const command_line& cl) {
    if (!cl.words.empty()) return BAD_USAGE;
    snapshot s;
    online_users online;
    if (!look_at_game(cl, &s, &online)) return EXIT_UNREADABLE;
    status_of_table(s);
    status_of_players(s);
    status_of_index(s);
    fault_list faults = find_faults(s, online);
    print_findings(faults);
    if (faults.items.empty()) std::printf("No inconsistency found.\n");
    return EXIT_SOUND;
}

// What one pass over the table found.
struct release_result {
    int status = 0;   // 0, or 2 when the table could not be locked, read or written
    int slots = 0;    // phrase_count of the table
    int released = 0; // marks cleared
};

// Clears the being-played mark of the chosen phrases under the table's lock.
// which(n, rec) says whether the marked phrase n is to be released.
template <typename Pick> release_result release_marks(Pick which) {
    release_result result;
    open_file table;
    if (!open_locked(PHRASE_TABLE_FILE, PF_RDWR, 0, &table)) {
        result.status = 2;
        return result;
    }
    uint8_t head[PHRASE_HEADER_SIZE] = {};
    if (!read_at(table.fd, 0, head, PHRASE_HEADER_SIZE)) {
        std::printf("%s: cannot read its header.\n", PHRASE_TABLE_FILE);
        result.status = 2;
    }
    result.slots = result.status == 0 ? decode_phrase_header(head).phrase_count : 0;
    for (int n = 1; n <= result.slots; ++n) {
        uint8_t raw[PHRASE_RECORD_SIZE];
        int64_t at = PHRASE_HEADER_SIZE + int64_t(n - 1) * PHRASE_RECORD_SIZE;
        if (!read_at(table.fd, at, raw, PHRASE_RECORD_SIZE)) break;
        phrase_rec r = decode_phrase_rec(raw);
        if (r.being_played == 0 || !which(n, r)) continue;
        // Only the two mark bytes change; the rest of the slot stays as read.
        uint8_t clear[2] = {0, 0};
        if (!write_at(table.fd, at + BEING_PLAYED_AT, clear, 2)) {
            std::printf("Phrase %d: cannot write it.\n", n);
            result.status = 2;
            break;
        }
        std::printf("Phrase %d released.\n", n);
        door_log("release: phrase %d freed by the sysop", n);
        ++result.released;
    }
    close_file(&table);
    return result;
}

// The player file as the release reads it, under its lock: the last
// players' user numbers. False when it is there but cannot be read.
bool players_for_release(snapshot* s) {
    if (!pf_exists(PLAYER_FILE)) return true;
    open_file users;
    if (!open_locked(PLAYER_FILE, PF_RDWR, 0, &users)) return false;
    bool ok = read_whole_or_say(users.fd, PLAYER_FILE, &s->players);
    close_file(&users);
    s->have_players = ok;
    return ok;
}

/* A phrase whose last player is on a node whose door runs is that door's
   play: freeing it would let a second node play it beside the first. So
   release N refuses it unless --force says the sysop knows that door is
   stuck. Where no node list can be read (no --ctrl and no GWNODES.DAB),
   nobody is known to be on, and the sysop's word decides. */
int cmd_release_one(int wanted, const std::string& ctrl_dir, bool force) {
    online_users online;
    snapshot s;
    if (!force && (!gather_online(ctrl_dir, true, &online) || !players_for_release(&s)))
        return EXIT_UNREADABLE;
    bool refused = false;
    release_result r = release_marks([&](int n, const phrase_rec& rec) {
        if (n != wanted) return false;
        if (force || !playing_on_live_node(s, online, rec)) return true;
        std::printf("Phrase %d kept: %s is playing it on a node whose door is running. If that "
                    "door is stuck, end it, or release with --force.\n",
                    n, player_name(s, rec.last_player).c_str());
        refused = true;
        return false;
    });
    if (r.status != 0) return r.status;
    if (wanted > r.slots) {
        std::printf("There is no phrase %d: the board has %d.\n", wanted, r.slots);
        return EXIT_DAMAGE;
    }
    if (refused) return EXIT_DAMAGE;
    if (r.released == 0) std::printf("Phrase %d is not marked as being played.\n", wanted);
    return EXIT_SOUND;
}

int cmd_release_stale(const std::string& ctrl_dir) {
    online_users online;
    if (ctrl_dir.empty() && !pf_exists(DOOR_NODE_FILE)) {
        std::printf("%s: cannot open it; name the host's with --ctrl DIR.\n", DOOR_NODE_FILE);
        return EXIT_UNREADABLE;
    }
    if (!gather_online(ctrl_dir, true, &online)) return EXIT_UNREADABLE;
    // The last players' user numbers come from the player file, read under its
    // lock. Without it no mark can be told stale, so nothing is released: a
    // release of a phrase that a door is playing would let two nodes play it.
    snapshot s;
    if (!players_for_release(&s)) return EXIT_UNREADABLE;
    /* A mark is freed only on the word of sound records: a last player that
       the player file has, whose record is its own and names a real user
       who is on no node in use. A damaged field proves nothing about who is
       playing, so its mark stays for the sysop to look at (check names the
       damage). */
    release_result r = release_marks([&](int n, const phrase_rec& rec) {
        if (rec.last_player < 1 || rec.last_player > player_slots(s)) {
            std::printf("Phrase %d kept: its last player %d is not in %s; run check.\n", n,
                        rec.last_player, PLAYER_FILE);
            return false;
        }
        player_rec p = player(s, rec.last_player);
        if (p.record_number != rec.last_player || p.user_number == 0) {
            std::printf("Phrase %d kept: player record %d is damaged; run check.\n", n,
                        rec.last_player);
            return false;
        }
        if (online.users.count(user_key(p.user_number)) == 0) return true;
        std::printf("Phrase %d kept: %s is on a node in use.\n", n, shown_name(p.name).c_str());
        return false;
    });
    if (r.status == 0 && r.released == 0) std::printf("No phrase needed releasing.\n");
    return r.status;
}

int cmd_release(const command_line& cl) {
    std::string ctrl = cl.value("--ctrl");
    if (cl.flags.count("--stale"))
        return cl.words.empty() && !cl.flags.count("--force") ? cmd_release_stale(ctrl) : BAD_USAGE;
    if (cl.words.size() != 1) return BAD_USAGE;
    char* end = nullptr;
    long n = std::strtol(cl.words[0].c_str(), &end, 10);
    if (*end != 0 || n < 1 || n > 32767) return BAD_USAGE;
    return cmd_release_one(int(n), ctrl, cl.flags.count("--force") != 0);
}

// The door's clearing, under its locks in its order (the phrase table, then
// the index). A door in a play keeps playing; its phrase is gone from the
// board when it writes back, as at the month's clearing.
int cmd_reset(const command_line& cl) {
    if (!cl.words.empty()) return BAD_USAGE;
    if (!in_game_directory()) return EXIT_UNREADABLE;
    clear_game_data();
    console_flush();
    pf_identity table{}, index{};
    bool table_ok =
        pf_path_identity(PHRASE_TABLE_FILE, &table) && table.length == PHRASE_HEADER_SIZE;
    bool index_ok = !pf_path_identity(INDEX_FILE, &index) || index.length == 0;
    if (!table_ok || !index_ok) {
        std::printf("The board could not be cleared (%s); run check.\n", pf_error_text());
        door_log("reset: the sysop's clearing of the board failed");
        return EXIT_UNREADABLE;
    }
    std::printf("The board and the index are cleared; the players keep their scores.\n");
    door_log("reset: the sysop cleared the board and the index");
    return EXIT_SOUND;
}

int cmd_reindex(const command_line& cl) {
    if (!cl.words.empty()) return BAD_USAGE;
    if (!in_game_directory()) return EXIT_UNREADABLE;
    bool ok = rebuild_index_now();
    console_flush();
    if (!ok) {
        std::printf("%s could not be built; run check.\n", INDEX_FILE);
        door_log("reindex: the sysop's rebuild of %s failed", INDEX_FILE);
        return EXIT_UNREADABLE;
    }
    std::printf("%s is built anew, with the board's sentences marked.\n", INDEX_FILE);
    door_log("reindex: the sysop rebuilt %s", INDEX_FILE);
    return EXIT_SOUND;
}

// As long as a name the host gives a door (XTRN.DAT's user name).
constexpr size_t NAME_MAX_CHARS = 25;

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool same_name(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(uint8_t(a[i])) != std::toupper(uint8_t(b[i]))) return false;
    return true;
}

// The records a USER word names: a user number, or a player's name in any
// case.
std::vector<int> records_named(const snapshot& s, const std::string& user) {
    std::vector<int> found;
    for (int n = 1; n <= player_slots(s); ++n) {
        player_rec p = player(s, n);
        bool match =
            all_digits(user) ? p.user_number == std::atoi(user.c_str()) : same_name(user, p.name);
        if (match) found.push_back(n);
    }
    return found;
}

/* A name is changed in the player's record alone, under the player file's
   lock: a door saving the same player's scores meanwhile reads the record
   under that lock and keeps the name the file has. */
int cmd_rename(const command_line& cl) {
    if (cl.words.size() != 2) return BAD_USAGE;
    std::string name = cl.words[1];
    strip_control_bytes(name);
    if (name.empty() || name.size() > NAME_MAX_CHARS) {
        std::printf("A name has 1 to %zu characters.\n", NAME_MAX_CHARS);
        return EXIT_UNREADABLE;
    }
    if (!in_game_directory()) return EXIT_UNREADABLE;
    open_file users;
    if (!open_locked(PLAYER_FILE, PF_RDWR, 0, &users)) return EXIT_UNREADABLE;
    snapshot s;
    s.have_players = read_whole_or_say(users.fd, PLAYER_FILE, &s.players);
    std::vector<int> found = s.have_players ? records_named(s, cl.words[0]) : std::vector<int>{};
    int code = EXIT_SOUND;
    if (!s.have_players) {
        code = EXIT_UNREADABLE;
    } else if (found.size() != 1) {
        std::printf("%s names %s player; give the user number.\n", cl.words[0].c_str(),
                    found.empty() ? "no" : "more than one");
        code = EXIT_DAMAGE;
    } else {
        player_rec p = player(s, found[0]);
        std::string old = p.name;
        std::snprintf(p.name, sizeof p.name, "%s", name.c_str());
        uint8_t raw[PLAYER_RECORD_SIZE];
        encode_player_rec(p, raw);
        if (!write_at(users.fd, player_offset(found[0]), raw, PLAYER_RECORD_SIZE)) {
            std::printf("%s: cannot write it (%s).\n", PLAYER_FILE, pf_error_text());
            code = EXIT_UNREADABLE;
        } else {
            std::printf("Player %d (user %d): %s is now %s.\n", found[0], p.user_number,
                        shown_name(old.c_str()).c_str(), shown_name(p.name).c_str());
            door_log("rename: the sysop renamed player %d (user %d) from %s to %s", found[0],
                     p.user_number, old.c_str(), p.name);
        }
    }
    close_file(&users);
    return code;
}

// The files a new game directory gets from the samples.
const char* const SAMPLE_FILES[] = {SENTENCE_FILE, "GWICK.CFG", "GWWELCOM.SCR", "GWICK.HLP"};
// The files that make a directory a game already: init never writes over them.
const char* const GAME_FILES[] = {PHRASE_TABLE_FILE, PLAYER_FILE, INDEX_FILE,  SENTENCE_FILE,
                                  "GWICK.CFG",       THIS_REPORT, LAST_REPORT, DOOR_NODE_FILE};

std::string in_dir(const std::string& dir, const char* name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

/* The samples beside the program as installed (bin/../share/glimmr-wick),
   the package's, or the source tree's when run from a build directory. */
std::string find_samples(const command_line& cl) {
    std::vector<std::string> places;
    if (!cl.value("--samples").empty()) {
        places.push_back(cl.value("--samples"));
    } else {
        std::string here = pf_program_dir();
        if (!here.empty()) places.push_back(here + "/../share/glimmr-wick");
        places.push_back("/usr/share/glimmr-wick");
        places.push_back(GWICK_SAMPLES_DIR);
    }
    for (const std::string& p : places)
        if (pf_exists(in_dir(p, SENTENCE_FILE).c_str())) return p;
    std::printf("No samples found (looked for %s in", SENTENCE_FILE);
    for (const std::string& p : places) std::printf(" %s", p.c_str());
    std::printf("); name them with --samples DIR.\n");
    return "";
}

bool copy_file(const std::string& from, const std::string& to) {
    int in = pf_open(from.c_str(), PF_READ);
    std::string data;
    bool ok = in >= 0 && read_whole(in, &data);
    if (in >= 0) pf_close(in);
    int out = ok ? pf_open(to.c_str(), PF_WRITE | PF_CREATE | PF_TRUNC) : -1;
    ok = out >= 0 &&
         (data.empty() || pf_write(out, data.data(), long(data.size())) == long(data.size()));
    if (out >= 0) ok = pf_close(out) == 0 && ok;
    if (!ok)
        std::printf("%s: cannot copy it to %s (%s).\n", from.c_str(), to.c_str(), pf_error_text());
    return ok;
}

/* The BBS runs its doors as one user; every node's door writes the game
   files, so that user owns the directory and every file in it, with room
   for the sysop's group to edit the texts. */
bool hand_over(const std::string& path, const std::string& owner, unsigned mode) {
    std::string why;
    if (!pf_set_mode(path.c_str(), mode, &why) ||
        (!owner.empty() && !pf_set_owner(path.c_str(), owner.c_str(), &why))) {
        std::printf("%s: cannot give it to %s (%s).\n", path.c_str(),
                    owner.empty() ? "you" : owner.c_str(), why.c_str());
        return false;
    }
    return true;
}

int cmd_init(const command_line& cl) {
    if (cl.words.size() != 1) return BAD_USAGE;
    const std::string& dir = cl.words[0];
    std::string owner = cl.value("--owner");
    for (const char* name : GAME_FILES) {
        if (!pf_exists(in_dir(dir, name).c_str())) continue;
        std::printf("%s already holds a game (%s); init writes over nothing.\n", dir.c_str(), name);
        return EXIT_UNREADABLE;
    }
    std::string samples = find_samples(cl);
    if (samples.empty()) return EXIT_UNREADABLE;
    if (!pf_make_dir(dir.c_str())) {
        std::printf("%s: cannot make the directory (%s).\n", dir.c_str(), pf_error_text());
        return EXIT_UNREADABLE;
    }
    if (!hand_over(dir, owner, 0775)) return EXIT_UNREADABLE;
    for (const char* name : SAMPLE_FILES) {
        std::string to = in_dir(dir, name);
        if (!copy_file(in_dir(samples, name), to) || !hand_over(to, owner, 0664))
            return EXIT_UNREADABLE;
    }
    std::printf("%s is a new game directory, from the samples in %s%s%s.\n", dir.c_str(),
                samples.c_str(), owner.empty() ? "" : ", owned by ", owner.c_str());
    std::printf("Edit GWICK.CFG and GWSOURCE.TXT there, then point the BBS's door at it.\n");
    return EXIT_SOUND;
}

bool read_report(const char* name, std::string* text) {
    int fd = share_open_read(name);
    if (fd < 0) return false;
    bool ok = read_whole(fd, text);
    pf_close(fd);
    return ok;
}

// This month's part of the bulletin: the report as the door writes it, and
// its holders and ranking from the snapshot's player file.
void this_month_bulletin(const snapshot& s, bulletin_data* b) {
    player_file_header h = {};
    std::vector<numbered_player> players;
    if (s.players.size() >= size_t(PLAYER_HEADER_SIZE))
        h = decode_player_header(bytes(s.players, 0));
    for (int n = 1; n <= player_slots(s); ++n) players.push_back({n, player(s, n)});
    b->report = report_text(h, players);
    if (s.players.size() < size_t(PLAYER_HEADER_SIZE)) return;
    if (h.champion_record != 0) b->champion = player_name(s, h.champion_record);
    if (h.last_month_record != 0) b->last_winner = player_name(s, h.last_month_record);
    b->champion_score = h.champion_score;
    b->last_winner_score = h.last_month_score;
    for (const player_rec* r : ranked_players(players)) b->ranking.push_back(*r);
}

void board_bulletin(const snapshot& s, bulletin_data* b) {
    for (int n = 1; n <= table_slots(s); ++n) {
        phrase_rec r = slot(s, n);
        bulletin_phrase p;
        p.number = n;
        p.solved = phrase_solved(r);
        p.being_played = r.being_played != 0;
        p.text = p.solved ? r.phrase_text : r.shown_text;
        if (r.last_player != 0) p.player = player_name(s, r.last_player);
        b->phrases.push_back(p);
    }
}

// A page a web server may be sending while it is written anew: the new one
// is written beside it and takes its name in one step.
bool write_output(const std::string& path, const std::string& text) {
    if (path.empty() || path == "-")
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    std::string scratch = path + ".new";
    int fd = pf_open(scratch.c_str(), PF_WRITE | PF_CREATE | PF_TRUNC);
    bool ok = fd >= 0 && pf_write(fd, text.data(), long(text.size())) == long(text.size());
    if (fd >= 0) ok = pf_close(fd) == 0 && ok;
    ok = ok && pf_rename(scratch.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::printf("%s: cannot write it (%s).\n", path.c_str(), pf_error_text());
        pf_unlink(scratch.c_str());
    }
    return ok;
}

int cmd_bulletin(const command_line& cl) {
    std::string month = cl.values.count("--month") ? cl.value("--month") : "this";
    std::string form = cl.values.count("--format") ? cl.value("--format") : "ansi";
    if (!cl.words.empty() || (month != "this" && month != "last") ||
        (form != "ansi" && form != "text" && form != "html"))
        return BAD_USAGE;
    bulletin_format format = form == "html"   ? BULLETIN_HTML
                             : form == "text" ? BULLETIN_TEXT
                                              : BULLETIN_ANSI;
    snapshot s;
    online_users online;
    if (!look_at_game(cl, &s, &online)) return EXIT_UNREADABLE;
    name_callers(s, &online);
    bulletin_data b;
    b.last_month = month == "last";
    if (b.last_month && !read_report(LAST_REPORT, &b.report)) {
        std::printf("%s: cannot open it (no month has ended here yet).\n", LAST_REPORT);
        return EXIT_UNREADABLE;
    }
    if (!b.last_month) this_month_bulletin(s, &b);
    board_bulletin(s, &b);
    b.playing = online.callers;
    return write_output(cl.value("-o"), render_bulletin(b, format)) ? EXIT_SOUND : EXIT_UNREADABLE;
}

// The commands, each with its words and options as the usage shows them.
using command = tool_command;

const command COMMANDS[] = {
    {"status", "[--ctrl DIR]", "phrases, players and the index, with any inconsistency", "--ctrl",
     "", cmd_status},
    {"check", "[--ctrl DIR]", "verify the game files: exit 0 when sound, 1 on damage", "--ctrl", "",
     cmd_check},
    {"release", "N [--ctrl DIR] [--force]",
     "clear the being-played mark of phrase N; refused while its player's door runs "
     "(by GWNODES.DAB, or DIR/NODE.DAB) unless --force",
     "--ctrl", "--force --stale", cmd_release},
    {"release", "--stale [--ctrl DIR]",
     "clear the marks of phrases whose last player is on no node in use (by DIR/NODE.DAB and "
     "GWNODES.DAB, whose records left by doors that died are freed first)",
     "--ctrl", "--stale", cmd_release},
    {"reset", "", "clear the board and the index now; the players keep their scores", "", "",
     cmd_reset},
    {"reindex", "", "build GWINDEX.GAM anew and mark the board's sentences in it", "", "",
     cmd_reindex},
    {"rename", "USER NAME", "give the player (a user number or a name) a new name", "", "",
     cmd_rename},
    {"bulletin", "[--month this|last] [--format ansi|text|html] [-o FILE] [--ctrl DIR]",
     "the score report with the board and who is playing: ansi as GW_THIS.SCR, text without "
     "colour codes, html as a web page",
     "--month --format -o --ctrl", "", cmd_bulletin},
    {"init", "DIR [--owner USER] [--samples DIR]",
     "make a game directory from the samples, owned by and writable for USER (the user the "
     "BBS runs doors as); never writes over a game",
     "--owner --samples", "", cmd_init},
};

void usage() {
    std::printf("usage: gwick-sysop COMMAND [ARGS]   (run it from the game directory)\n");
    for (const command& c : COMMANDS) print_command(stdout, "  ", c);
    std::printf("  --version\n"
                "Exit status: 0 consistent or done, 1 damage found or refused, 2 a file could "
                "not be read (or stayed locked by a door) or bad usage.\n");
}

void usage_of(const char* name) {
    std::printf("usage:\n");
    for (const command& c : COMMANDS)
        if (std::strcmp(c.name, name) == 0) print_command(stdout, "  gwick-sysop ", c);
}

// A command whose name fits more than one row (release) takes the options
// of all of them; each run decides which form its words are.
int run_command(const std::string& name, const std::vector<std::string>& args) {
    std::string valued, alone;
    const command* found = nullptr;
    for (const command& c : COMMANDS) {
        if (name != c.name) continue;
        found = &c;
        valued += std::string(" ") + c.valued;
        alone += std::string(" ") + c.alone;
    }
    if (!found) {
        usage();
        return EXIT_UNREADABLE;
    }
    command_line cl;
    int code =
        parse_command_line(args, valued.c_str(), alone.c_str(), &cl) ? found->run(cl) : BAD_USAGE;
    if (code != BAD_USAGE) return code;
    usage_of(found->name);
    return EXIT_UNREADABLE;
}

} // namespace

int main(int argc, char** argv) {
    // The tool locks like a door, and says what it waits for on stderr.
    locking_works = true;
    set_share_reporter(report_to_stderr);
    set_door_log_who("sysop");
    sysop_utf8 = pf_locale_is_utf8();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        usage();
        return EXIT_UNREADABLE;
    }
    if (args[0] == "--help" || args[0] == "help") {
        usage();
        return EXIT_SOUND;
    }
    if (args[0] == "--version") {
        std::printf("gwick-sysop (%s) %s\n", GAME_NAME, GAME_VERSION);
        return EXIT_SOUND;
    }
    return run_command(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
}

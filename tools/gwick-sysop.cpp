// gwick-sysop: the sysop's look at the game files, run from the game
// directory. It shows the board, the players and the index, releases
// phrases left marked by a door that died, and checks the four game files
// against their formats. It takes the same whole-file locks as the doors,
// so it never writes (or reads half-written) what a running door holds.
#include <algorithm>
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
#include "platform/cp437.h"
#include "platform/files.h"
#include "players/players.h"
#include "sharedfile/shared_file.h"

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

// Faults are damage to a file's format or contents; notes are states the
// game produces and lives with (a phrase left marked by a door that died,
// an index the next door rebuilds), told so that the sysop can act.
struct fault_list {
    std::vector<std::string> items;
    std::vector<std::string> notes;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, fmt);
        items.push_back(format_line(fmt, args));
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

void check_table(const snapshot& s, const index_findings& index, fault_list* faults) {
    int sentences = index.sentences;
    if (!s.have_table) return;
    if (s.table.size() < size_t(PHRASE_HEADER_SIZE)) {
        faults->add("%s is shorter than its header.", PHRASE_TABLE_FILE);
        return;
    }
    phrase_header h = decode_phrase_header(bytes(s.table, 0));
    size_t expect =
        PHRASE_HEADER_SIZE + size_t(h.phrase_count < 0 ? 0 : h.phrase_count) * PHRASE_RECORD_SIZE;
    if (h.phrase_count < 0)
        faults->add("%s: phrase_count %d is negative.", PHRASE_TABLE_FILE, h.phrase_count);
    if (h.next_solve_seq < 0)
        faults->add("%s: next solve sequence %d is negative.", PHRASE_TABLE_FILE, h.next_solve_seq);
    int players = player_slots(s);
    if (s.table.size() != expect)
        faults->add("%s: %zu bytes, but %d slots need %zu.", PHRASE_TABLE_FILE, s.table.size(),
                    h.phrase_count, expect);
    std::set<int> sentence_seen;
    std::set<int32_t> seq_seen;
    for (int n = 1; n <= table_slots(s); ++n) {
        phrase_rec r = slot(s, n);
        if (!texts_terminated(s, n)) {
            faults->add("phrase %d: a text without its terminator.", n);
            continue;
        }
        bool sentence_known = r.sentence_number >= 1 && r.sentence_number <= sentences;
        if (r.sentence_number < 1 || (sentences > 0 && r.sentence_number > sentences))
            faults->add("phrase %d: sentence %d is not in the index.", n, r.sentence_number);
        else if (!sentence_seen.insert(r.sentence_number).second)
            faults->add("phrase %d: sentence %d is on the board twice.", n, r.sentence_number);
        // Only against an index that describes the sentence file as it is:
        // after an edit the next door rebuilds the index, and the board
        // keeps the texts it was drawn with.
        if (index.matches_source && sentence_known &&
            std::strcmp(phrase_drawn_from(s, r.sentence_number).phrase_text, r.phrase_text) != 0)
            faults->add("phrase %d: its text is not that of sentence %d of %s.", n,
                        r.sentence_number, SENTENCE_FILE);
        if (r.last_player < 0 || r.last_player > players)
            faults->add("phrase %d: last player %d, but %s has %d players.", n, r.last_player,
                        PLAYER_FILE, players);
        size_t len = std::strlen(r.phrase_text);
        if (std::strlen(r.shown_text) != len)
            faults->add("phrase %d: the two texts differ in length.", n);
        int total = 0, shown = 0;
        for (size_t i = 0; i < len; ++i) {
            char c = r.phrase_text[i], v = r.shown_text[i];
            if (is_letter(c)) {
                ++total;
                if (v == c)
                    ++shown;
                else if (v != '_')
                    faults->add("phrase %d: position %zu shows '%c' for '%c'.", n, i, v, c);
            } else if (v != c) {
                faults->add("phrase %d: position %zu shows '%c' for '%c'.", n, i, v, c);
            }
        }
        if (total != r.letters_total)
            faults->add("phrase %d: letters_total %d, the text has %d.", n, r.letters_total, total);
        if (shown != r.letters_shown)
            faults->add("phrase %d: letters_shown %d, the board shows %d.", n, r.letters_shown,
                        shown);
        if (r.being_played != 0 && r.being_played != -1)
            faults->add("phrase %d: being_played holds %d.", n, r.being_played);
        else if (r.being_played != 0)
            faults->note("phrase %d is marked as being played by %s; when no door is playing "
                         "it, free it with: gwick-sysop release %d",
                         n, player_name(s, r.last_player).c_str(), n);
        if (r.letters_shown < r.letters_total && r.solve_seq != 0)
            faults->add("phrase %d: solve sequence %d on a phrase not solved.", n, r.solve_seq);
        if (r.letters_shown >= r.letters_total && r.solve_seq != 0) {
            if (!seq_seen.insert(r.solve_seq).second)
                faults->add("phrase %d: solve sequence %d is used twice.", n, r.solve_seq);
            if (r.solve_seq >= h.next_solve_seq)
                faults->add("phrase %d: solve sequence %d is not below the next (%d).", n,
                            r.solve_seq, h.next_solve_seq);
        }
    }
}

index_findings check_index(const snapshot& s, fault_list* faults) {
    index_findings found;
    if (!s.have_source) {
        faults->add("%s cannot be read.", SENTENCE_FILE);
        return found;
    }
    // Clearing the game data leaves an empty index; the next door builds it.
    if (!s.have_index || s.index.empty()) return found;
    if (s.index.size() < size_t(INDEX_HEADER_SIZE)) {
        faults->add("%s is shorter than its header (a door rebuilds it).", INDEX_FILE);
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
        faults->add("%s counts %d sentences, %s holds %zu.", INDEX_FILE, h.sentence_count,
                    SENTENCE_FILE, offsets.size());
    size_t expect =
        INDEX_HEADER_SIZE + size_t(h.sentence_count < 0 ? 0 : h.sentence_count) * INDEX_RECORD_SIZE;
    if (s.index.size() != expect)
        faults->add("%s: %zu bytes, but %d sentences need %zu.", INDEX_FILE, s.index.size(),
                    h.sentence_count, expect);
    std::set<int> held;
    for (int n = 1; n <= table_slots(s); ++n) held.insert(slot(s, n).sentence_number);
    int records = int((s.index.size() - INDEX_HEADER_SIZE) / INDEX_RECORD_SIZE);
    for (int n = 1; n <= records && n <= h.sentence_count; ++n) {
        sentence_index_rec r = decode_index_rec(index_bytes(s, n));
        if (n <= int(offsets.size()) && r.sentence_offset != offsets[size_t(n - 1)]) {
            offsets_match = false;
            faults->add("sentence %d: offset %d, the file has it at %d.", n, r.sentence_offset,
                        offsets[size_t(n - 1)]);
        }
        bool on_board = held.count(n) != 0;
        if (r.in_use != 0 && r.in_use != -1)
            faults->add("sentence %d: in_use holds %d.", n, r.in_use);
        else if (on_board && r.in_use == 0)
            faults->add("sentence %d is on the board but marked free.", n);
        else if (!on_board && r.in_use != 0)
            faults->add("sentence %d is marked in use but on no phrase.", n);
    }
    found.sentences = h.sentence_count;
    found.matches_source = offsets_match && records >= h.sentence_count;
    return found;
}

void check_players(const snapshot& s, fault_list* faults) {
    if (!s.have_players) return;
    if (s.players.size() < size_t(PLAYER_HEADER_SIZE)) {
        faults->add("%s is shorter than its header.", PLAYER_FILE);
        return;
    }
    player_file_header h = decode_player_header(bytes(s.players, 0));
    size_t expect = PLAYER_HEADER_SIZE + size_t(h.player_count) * PLAYER_RECORD_SIZE;
    if (s.players.size() != expect)
        faults->add("%s: %zu bytes, but %u players need %zu.", PLAYER_FILE, s.players.size(),
                    unsigned(h.player_count), expect);
    if (h.score_month != -1 && (h.score_month < 1 || h.score_month > 12))
        faults->add("%s: score month %d.", PLAYER_FILE, h.score_month);
    int count = player_slots(s);
    if (h.champion_record < 0 || h.champion_record > count)
        faults->add("%s: champion is record %d of %d.", PLAYER_FILE, h.champion_record, count);
    if (h.last_month_record < 0 || h.last_month_record > count)
        faults->add("%s: last month's best is record %d of %d.", PLAYER_FILE, h.last_month_record,
                    count);
    std::set<int> users;
    for (int n = 1; n <= count; ++n) {
        const uint8_t* raw = player_bytes(s, n);
        player_rec p = decode_player_rec(raw);
        if (p.record_number != n) faults->add("player %d: record_number %d.", n, p.record_number);
        if (p.user_number == 0)
            faults->add("player %d: user number 0, which no caller has.", n);
        else if (!users.insert(p.user_number).second)
            faults->add("player %d: user %d has another record too.", n, p.user_number);
        // The day of the month of the last daily grant; 0 before the first.
        if (p.last_play_day < 0 || p.last_play_day > 31)
            faults->add("player %d: last play on day %d of a month.", n, p.last_play_day);
        if (std::memchr(raw + NAME_AT, 0, PLAYER_NAME_SIZE) == nullptr)
            faults->add("player %d: name without its terminator.", n);
        if (std::memchr(raw + LAST_ON_AT, 0, PLAYER_LAST_ON_SIZE) == nullptr)
            faults->add("player %d: date without its terminator.", n);
        if (p.score > h.champion_score)
            faults->add("player %d: score %d beats the champion's %d.", n, p.score,
                        h.champion_score);
    }
}

// Runs every check over one snapshot.
fault_list find_faults(const snapshot& s) {
    fault_list faults;
    index_findings index = check_index(s, &faults);
    check_table(s, index, &faults);
    check_players(s, &faults);
    return faults;
}

void print_findings(const fault_list& faults) {
    for (const std::string& f : faults.items) std::printf("FAULT: %s\n", f.c_str());
    for (const std::string& n : faults.notes) std::printf("NOTE: %s\n", n.c_str());
}

int cmd_check() {
    snapshot s;
    if (!take_snapshot(&s)) return 2;
    fault_list faults = find_faults(s);
    print_findings(faults);
    if (faults.items.empty()) {
        std::printf("The game files are consistent.\n");
        return 0;
    }
    std::printf("%zu fault%s found.\n", faults.items.size(), faults.items.size() == 1 ? "" : "s");
    return 1;
}

int cmd_status() {
    snapshot s;
    if (!take_snapshot(&s)) return 2;
    if (s.have_table && s.table.size() >= size_t(PHRASE_HEADER_SIZE)) {
        phrase_header h = decode_phrase_header(bytes(s.table, 0));
        std::printf("Phrases: %d slots, next solve sequence %d\n", h.phrase_count,
                    h.next_solve_seq);
        for (int n = 1; n <= table_slots(s); ++n) {
            phrase_rec r = slot(s, n);
            const char* state = r.being_played                       ? "BEING PLAYED"
                                : r.letters_shown >= r.letters_total ? "solved"
                                                                     : "open";
            std::printf("  %3d  %-12s %3d of %3d letters  sentence %5d  last player %s\n", n, state,
                        r.letters_shown, r.letters_total, r.sentence_number,
                        player_name(s, r.last_player).c_str());
        }
    } else {
        std::printf("Phrases: no %s\n", PHRASE_TABLE_FILE);
    }
    if (s.have_players && s.players.size() >= size_t(PLAYER_HEADER_SIZE)) {
        player_file_header h = decode_player_header(bytes(s.players, 0));
        std::printf("Players: %u, scores of month %d, champion %s (%d), last month %s (%d)\n",
                    unsigned(h.player_count), h.score_month,
                    player_name(s, h.champion_record).c_str(), h.champion_score,
                    player_name(s, h.last_month_record).c_str(), h.last_month_score);
        std::printf("Player file: %u of the %d records it can hold, room for %d more\n",
                    unsigned(h.player_count), PLAYER_LIMIT,
                    std::max(0, PLAYER_LIMIT - int(h.player_count)));
        for (int n = 1; n <= player_slots(s); ++n) {
            player_rec p = player(s, n);
            std::printf("  %4d  user %5d  %s %9d points  %3d plays  %3d left  last on %s\n", n,
                        p.user_number, shown_name(p.name, 25).c_str(), p.score, p.plays,
                        p.plays_left, p.last_on);
        }
    } else {
        std::printf("Players: no %s\n", PLAYER_FILE);
    }
    if (s.have_index && s.index.size() >= size_t(INDEX_HEADER_SIZE)) {
        sentence_index_header h = decode_index_header(bytes(s.index, 0));
        int marked = 0;
        int records = int((s.index.size() - INDEX_HEADER_SIZE) / INDEX_RECORD_SIZE);
        for (int n = 1; n <= records; ++n)
            if (decode_index_rec(index_bytes(s, n)).in_use) ++marked;
        std::printf("Index: %d sentences (built for %d bytes, %s has %zu), %d in use\n",
                    h.sentence_count, h.source_length, SENTENCE_FILE, s.source.size(), marked);
    } else {
        std::printf("Index: none yet (the next door builds it)\n");
    }
    fault_list faults = find_faults(s);
    print_findings(faults);
    if (faults.items.empty()) std::printf("No inconsistency found.\n");
    return 0;
}

// The host keeps user numbers unsigned in NODE.DAB and the player file keeps
// them signed; both are compared as the 16 bits they are.
uint16_t user_key(int user_number) {
    return uint16_t(user_number);
}

// The user numbers of every node in use according to the host's NODE.DAB.
// False when the file cannot be read: then nobody can be known to be away,
// and nothing may be released.
bool users_online(const std::string& ctrl_dir, std::set<uint16_t>* users) {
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
        if (node_in_use(r)) users->insert(r.user_number);
    }
    return true;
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
        ++result.released;
    }
    close_file(&table);
    return result;
}

int cmd_release_one(int wanted) {
    release_result r = release_marks([&](int n, const phrase_rec&) { return n == wanted; });
    if (r.status != 0) return r.status;
    if (wanted > r.slots) {
        std::printf("There is no phrase %d: the board has %d.\n", wanted, r.slots);
        return 1;
    }
    if (r.released == 0) std::printf("Phrase %d is not marked as being played.\n", wanted);
    return 0;
}

// The game's own node list (DOOR32.SYS hosts): the records of doors that
// died are freed, and the callers of the doors still running are online.
// Without --ctrl the list must be there; with it, it is looked at when it is.
bool door_list_online(bool required, std::set<uint16_t>* users) {
    if (!pf_exists(DOOR_NODE_FILE)) {
        if (required)
            std::printf("%s: cannot open it; name the host's with --ctrl DIR.\n", DOOR_NODE_FILE);
        return !required;
    }
    int fd = pf_open(DOOR_NODE_FILE, PF_RDWR);
    std::vector<uint16_t> live;
    std::vector<int> freed;
    int r = fd < 0 ? -1 : door_nodes_free_stale(fd, &live, &freed);
    if (fd >= 0) pf_close(fd);
    if (r < 0) {
        std::printf("%s: cannot lock, read or write it.\n", DOOR_NODE_FILE);
        return false;
    }
    for (int n : freed) std::printf("Node %d freed: its door is gone.\n", n);
    for (uint16_t u : live) users->insert(user_key(u));
    return true;
}

int cmd_release_stale(const std::string& ctrl_dir) {
    std::set<uint16_t> online;
    if (!ctrl_dir.empty() && !users_online(ctrl_dir, &online)) return 2;
    if (!door_list_online(ctrl_dir.empty(), &online)) return 2;
    // The last players' user numbers come from the player file, read under its
    // lock. Without it no mark can be told stale, so nothing is released: a
    // release of a phrase that a door is playing would let two nodes play it.
    snapshot s;
    if (pf_exists(PLAYER_FILE)) {
        open_file users;
        if (!open_locked(PLAYER_FILE, PF_RDWR, 0, &users)) return 2;
        bool ok = read_whole_or_say(users.fd, PLAYER_FILE, &s.players);
        close_file(&users);
        if (!ok) return 2;
        s.have_players = true;
    }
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
        if (online.count(user_key(p.user_number)) == 0) return true;
        std::printf("Phrase %d kept: %s is on a node in use.\n", n, shown_name(p.name).c_str());
        return false;
    });
    if (r.status == 0 && r.released == 0) std::printf("No phrase needed releasing.\n");
    return r.status;
}

void usage() {
    std::printf(
        "usage: gwick-sysop COMMAND     (run it from the game directory)\n"
        "  status                       phrases, players and the index, with any inconsistency\n"
        "  check                        verify the game files; exit status 1 on a fault\n"
        "  release N                    clear the being-played mark of phrase N\n"
        "  release --stale --ctrl DIR   clear the marks of phrases whose last player is on no\n"
        "                               node in use according to DIR/NODE.DAB (and %s)\n"
        "  release --stale              the same by the game's own node list %s, whose\n"
        "                               records left by doors that died are freed first\n"
        "Exit status 2: a file could not be read, or stayed locked by a door.\n",
        DOOR_NODE_FILE, DOOR_NODE_FILE);
}

} // namespace

int main(int argc, char** argv) {
    // The tool locks like a door, and says what it waits for on stderr.
    locking_works = true;
    set_share_reporter(report_to_stderr);
    sysop_utf8 = pf_locale_is_utf8();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "status") return cmd_status();
    if (args.size() == 1 && args[0] == "check") return cmd_check();
    if (args.size() == 2 && args[0] == "release") {
        char* end = nullptr;
        long n = std::strtol(args[1].c_str(), &end, 10);
        if (*end == 0 && n >= 1 && n <= 32767) return cmd_release_one(int(n));
    }
    if (args.size() == 4 && args[0] == "release" && args[1] == "--stale" && args[2] == "--ctrl")
        return cmd_release_stale(args[3]);
    if (args.size() == 2 && args[0] == "release" && args[1] == "--stale")
        return cmd_release_stale("");
    usage();
    return args.empty() || args[0] == "--help" ? 0 : 2;
}

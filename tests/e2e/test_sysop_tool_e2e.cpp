// gwick-sysop against game files written by real doors: status and check
// after a door was killed in a play, releasing a phrase by number and the
// stale ones by NODE.DAB, check on damaged files, and waiting for a door's
// lock instead of writing under it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "door32_rig.h"
#include "game/sentences.h"
#include "game_board.h"
#include "range_locks.h"
#include "tool_runner.h"

namespace {

// Three sentences of five letters from the same four, so A, B, C and D solve whichever
// is drawn and one sentence stays free after two draws.
const char* SENTENCES = "AAB CD\r\nDC BAA\r\nBAD, CA\r\n";
// Five phrases, 60 seconds a guess.
bbs make_board(int nodes) {
    return make_game_board(nodes, board_config("Sysop board", 5, 60), SENTENCES);
}

// A caller on the node draws a new phrase, reveals one letter, and the door
// is killed while it waits for the next guess.
void kill_door_in_a_play(const bbs& b, int node, int user) {
    // ASSERT_TRUE in a void helper returns from the helper alone, so a test has to wrap this call
    // in ASSERT_NO_FATAL_FAILURE to stop when the play could not be set up.
    door_guard g;
    door* d = &g.d;
    // After this the phrase is marked as being played, but the letter A that the caller revealed
    // is not in the table: the status test below still finds 0 of 5 letters in slot 1.
    ASSERT_TRUE(play_to_second_guess(d, b, node, numbered_caller(user), "A"));
    door_signal(d, SIGKILL);
    // SIGKILL gives the door no chance to clear its mark, which is the state these tests need. The
    // wait also makes sure the process is gone before anyone reads its files; -2 is the result
    // expected for a killed door, where a normal end gives 1.
    ASSERT_EQ(door_wait_exit(d), -2);
}

// One finished session: a phrase solved, a second one drawn and left after
// a wrong guess.
void play_a_session(const bbs& b, int node, int user) {
    door_guard g;
    door* d = &g.d;
    ASSERT_TRUE(open_menu(d, b, node, numbered_caller(user)));
    door_send(d, "N");
    ASSERT_TRUE(reach(d, "Enter your guess: "));
    // Every sentence is built from A, B, C and D, so these four guesses solve the phrase whichever
    // sentence was drawn. AAB CD, for example, needs A for two places and B, C and D for one each.
    door_send(d, "ABCD");
    ASSERT_TRUE(reach(d, "You've solved it!"));
    ASSERT_TRUE(reach(d, "Your Choice > "));
    door_send(d, "N");
    ASSERT_TRUE(reach(d, "Enter your guess: "));
    // The second phrase stays on the board unsolved with no letter shown. The damage cases below
    // count on that: slot 1 is solved, slot 2 is open at 0 letters, and one of the three sentences
    // is on no slot.
    ASSERT_TRUE(miss_and_decline_the_replay(d));
    door_send(d, "Q");
    ASSERT_EQ(door_wait_exit(d), 1);
}

// gwick-sysop run in the board's game directory, writing names for the
// locale's character set: CP437 as they are stored in C, UTF-8 in a UTF-8
// locale.
tool_call sysop_call(const bbs& b, const std::vector<std::string>& args, const char* locale) {
    tool_call call = sysop_tool_call(args);
    call.dir = b.game_dir;
    call.locale = locale;
    return call;
}

// Starts the tool and returns while it runs, so that a test can hold a lock and watch the tool
// wait. The call inside has two arguments and so picks the rig's overload, not this one;
// finish_tool collects the exit code and the output.
bool start_tool(tool_run* t, const bbs& b, const std::vector<std::string>& args) {
    return start_tool(t, sysop_call(b, args, "C"));
}

// Runs the tool to its end. The C locale is the default so that expected texts can be compared as
// plain CP437 bytes; the one test about UTF-8 names passes its own locale.
tool_run run_tool(const bbs& b, const std::vector<std::string>& args, const char* locale = "C") {
    return run_tool(sysop_call(b, args, locale));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// True when a line of the output starts with "FAULT: " and holds part.
bool has_fault_line(const std::string& output, const std::string& part) {
    // Goes line by line so that the text must stand in the fault line itself. A NOTE with the same
    // words, or the line on how to mend it, does not count.
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // The last line may lack its line end. For the 8 bytes "FAULT: x" the end becomes 8 and
        // the next start 9, which ends the loop.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.rfind("FAULT: ", 0) == 0 && contains(line, part)) return true;
        start = end + 1;
    }
    return false;
}

// The lines of the output that start with "FAULT: ".
std::vector<std::string> fault_lines(const std::string& output) {
    // Collects whole lines in their order, so a test can compare the list with the exact faults it
    // expects and also notice one too many.
    std::vector<std::string> lines;
    for (size_t start = 0; start < output.size();) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.rfind("FAULT: ", 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Each FAULT line has the line that says what mends it right under it.
bool every_fault_says_what_mends_it(const std::string& output) {
    // True as well when the output has no fault at all, so a test has to pair it with a check that
    // the expected fault is there.
    size_t at = 0;
    while ((at = output.find("FAULT: ", at)) != std::string::npos) {
        size_t next = output.find('\n', at);
        // The prefix is 16 characters: seven spaces and the nine of "To mend: ". When the fault is
        // the last line, next + 1 equals the size of the output, which compare accepts as an empty
        // rest, and the result is false.
        if (next == std::string::npos || output.compare(next + 1, 16, "       To mend: ") != 0)
            return false;
        // Going on from the line end keeps the search from finding the same fault again.
        at = next;
    }
    return true;
}

// The game files, byte by byte, with field access for the tests.
struct game_files {
    // Each string holds one whole file. The accessors below work on these copies, and nothing
    // reaches the disk before store or a write_file of one of the strings.
    std::string table, index, players, source;

    // The braces fill the strings in the order of their declaration, so the two orders must stay
    // the same. The files are read one after another; beside a running door they need not all be
    // of the same moment.
    static game_files load(const bbs& b) {
        return {read_file(game_file(b, PHRASE_TABLE_FILE)), read_file(game_file(b, INDEX_FILE)),
                read_file(game_file(b, PLAYER_FILE)), read_file(game_file(b, SENTENCE_FILE))};
    }
    // Writes all four files, so it also undoes whatever an earlier test did to any of them. Beside
    // a live door that would put old bytes over the door's newer ones; such a test writes back
    // just the file it changed.
    void store(const bbs& b) const {
        write_file(game_file(b, PHRASE_TABLE_FILE), table);
        write_file(game_file(b, INDEX_FILE), index);
        write_file(game_file(b, PLAYER_FILE), players);
        write_file(game_file(b, SENTENCE_FILE), source);
    }
    // Slots count from 1. With the sizes the damage cases below spell out, a header of 6 bytes and
    // records of 526, slot 1 starts at 6, slot 2 at 532, and a table of two slots ends at 1058.
    static size_t slot_at(int n) { return PHRASE_HEADER_SIZE + size_t(n - 1) * PHRASE_RECORD_SIZE; }
    // Player records count from 1 too: after a header of 16 bytes come records of 114, so record 1
    // starts at 16 and record 2 at 130, where a file with one player ends.
    static size_t player_at(int n) {
        return PLAYER_HEADER_SIZE + size_t(n - 1) * PLAYER_RECORD_SIZE;
    }
    static size_t sentence_at(int n) {
        return INDEX_HEADER_SIZE + size_t(n - 1) * INDEX_RECORD_SIZE;
    }
    // The decoders get a bare pointer and cannot see where the string ends. The header, or the
    // record asked for, must be there in full; call none of these readers on a file that was cut
    // short or emptied.
    phrase_header table_header() const {
        return decode_phrase_header(reinterpret_cast<const uint8_t*>(table.data()));
    }
    phrase_rec slot(int n) const {
        return decode_phrase_rec(reinterpret_cast<const uint8_t*>(table.data()) + slot_at(n));
    }
    // Replaces the record's bytes in place and leaves the phrase count alone. For n one past the
    // last slot the position equals the size of the string and the record is appended; further out
    // std::string throws.
    void set_slot(int n, const phrase_rec& r) {
        table.replace(slot_at(n), PHRASE_RECORD_SIZE, phrase_record_bytes(r));
    }
    void set_table_header(const phrase_header& h) {
        table.replace(0, PHRASE_HEADER_SIZE, phrase_header_bytes(h));
    }
    player_file_header player_header() const {
        return decode_player_header(reinterpret_cast<const uint8_t*>(players.data()));
    }
    void set_player_header(const player_file_header& h) {
        players.replace(0, PLAYER_HEADER_SIZE, player_header_bytes(h));
    }
    player_rec player(int n) const {
        return decode_player_rec(reinterpret_cast<const uint8_t*>(players.data()) + player_at(n));
    }
    void set_player(int n, const player_rec& r) {
        players.replace(player_at(n), PLAYER_RECORD_SIZE, player_record_bytes(r));
    }
    // Adds the bytes at the end without raising player_count. A case that wants the record to
    // count must set the header as well, as DuplicateUserNumber does.
    void append_player(const player_rec& r) { players += player_record_bytes(r); }
    sentence_index_rec sentence(int n) const {
        return decode_index_rec(reinterpret_cast<const uint8_t*>(index.data()) + sentence_at(n));
    }
    void set_sentence(int n, const sentence_index_rec& r) {
        // The index record is encoded into a local buffer first, since the encoder writes unsigned
        // bytes through a pointer while the file copy is a std::string.
        uint8_t raw[INDEX_RECORD_SIZE];
        encode_index_rec(r, raw);
        index.replace(sentence_at(n), INDEX_RECORD_SIZE, reinterpret_cast<char*>(raw),
                      INDEX_RECORD_SIZE);
    }
    // A sentence of the index that no slot holds.
    int free_sentence() const {
        // The bound 3 is the number of lines in SENTENCES; a sentence added there needs a change
        // here. The lowest number that no counted slot names is returned, and 0, which is no
        // sentence, when all three are on the board.
        for (int n = 1; n <= 3; ++n) {
            bool held = false;
            for (int s = 1; s <= table_header().phrase_count; ++s)
                held = held || slot(s).sentence_number == n;
            if (!held) return n;
        }
        return 0;
    }
};

// A lock over [start, start + length) as a door or the host takes it (a
// length of 0 reaches to the end of the file).
int outside_write_lock(const std::string& path, off_t start, off_t length) {
    // Returns the descriptor that stands for the lock, negative on failure. The tests below end
    // the lock by closing it, so it has to stay open for as long as the tool should wait.
    return outside_lock(path, F_WRLCK, start, length);
}

// The slot's bytes without its two mark bytes.
std::string slot_without_mark(const std::string& table, int n) {
    // Cuts the two bytes at BEING_PLAYED_AT out of a copy of the record. If the remaining 524
    // bytes agree before and after a release, the tool changed nothing else in that slot.
    std::string raw = table.substr(game_files::slot_at(n), PHRASE_RECORD_SIZE);
    return raw.erase(BEING_PLAYED_AT, 2);
}

// A door killed in a play leaves a mark that check can't tell from a fault-free game: it is
// reported as a NOTE with the command that frees it, and the exit code stays 0.
TEST(SysopToolE2E, KilledPlayLeavesConsistentFilesWithThePhraseBeingPlayed) {
    bbs_guard g{make_board(1)};
    ASSERT_NO_FATAL_FAILURE(kill_door_in_a_play(g.b, 1, 1));

    tool_run check = run_tool(g.b, {"check"});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_TRUE(contains(check.output, "The game files are consistent.")) << check.output;
    EXPECT_FALSE(contains(check.output, "FAULT")) << check.output;
    EXPECT_TRUE(contains(check.output,
                         "NOTE: phrase 1 is marked as being played by Test Caller; when no door "
                         "is playing it, free it with: gwick-sysop release 1"))
        << check.output;

    tool_run status = run_tool(g.b, {"status"});
    EXPECT_EQ(status.exit_code, 0) << status.output;
    // The caller had revealed A, yet the count is 0: what was guessed in an unfinished play is
    // lost with the door, and the slot still holds the board as it was before.
    EXPECT_TRUE(contains(status.output, "    1  BEING PLAYED   0 of   5 letters")) << status.output;
    EXPECT_TRUE(contains(status.output, "last player Test Caller")) << status.output;
    // The used records and the room add up to the capacity: 1 + 32766 = 32767.
    EXPECT_TRUE(contains(status.output,
                         "Player file: 1 of the 32767 records it can hold, room for 32766 more\n"))
        << status.output;
    EXPECT_TRUE(contains(status.output, "No inconsistency found.")) << status.output;
}

// Follows one mark from the kill to the next caller: release clears it, a second release finds
// nothing to do, numbers off the board are refused, and a new door can then play the same phrase.
TEST(SysopToolE2E, ReleaseByNumberFreesThePhraseForTheNextDoor) {
    bbs_guard g{make_board(1)};
    ASSERT_NO_FATAL_FAILURE(kill_door_in_a_play(g.b, 1, 1));
    std::string before = read_file(game_file(g.b, PHRASE_TABLE_FILE));

    tool_run release = run_tool(g.b, {"release", "1"});
    EXPECT_EQ(release.exit_code, 0) << release.output;
    EXPECT_TRUE(contains(release.output, "Phrase 1 released.")) << release.output;
    game_files after = game_files::load(g.b);
    EXPECT_EQ(after.slot(1).being_played, 0);
    // Only the mark changed.
    EXPECT_EQ(after.table.size(), before.size());
    // The comparison leaves out the mark's two bytes, the one place where the table may differ.
    EXPECT_EQ(slot_without_mark(after.table, 1), slot_without_mark(before, 1));
    EXPECT_EQ(after.table.substr(0, PHRASE_HEADER_SIZE), before.substr(0, PHRASE_HEADER_SIZE));

    // Releasing a free phrase counts as success, so the command can be repeated without harm to a
    // script that looks at the exit code.
    tool_run again = run_tool(g.b, {"release", "1"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_TRUE(contains(again.output, "Phrase 1 is not marked as being played.")) << again.output;
    tool_run missing = run_tool(g.b, {"release", "2"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(contains(missing.output, "There is no phrase 2: the board has 1."))
        << missing.output;
    // A number past the board gives 1, because that depends on the files; 0 can't name a phrase on
    // any board and gives 2, like other wrong arguments.
    EXPECT_EQ(run_tool(g.b, {"release", "0"}).exit_code, 2);

    door_guard next_g;
    door* next = &next_g.d;
    ASSERT_TRUE(open_menu(next, g.b, 1, numbered_caller(2)));
    // A number at the menu picks a phrase that is on the board, where N would draw a new one. The
    // door offers the guess prompt only because the mark is gone.
    door_send(next, "1\r");
    ASSERT_TRUE(reach(next, "This phrase is number 1."));
    ASSERT_TRUE(reach(next, "Enter your guess: "));
    // No sentence contains a Z, so this guess misses whichever was drawn and leads to the replay
    // question.
    door_send(next, "Z");
    ASSERT_TRUE(reach(next, "Replay same phrase"));
    // Both keys go out together: n declines the replay and Q is then read by the main menu.
    door_send(next, "nQ");
    EXPECT_EQ(door_wait_exit(next), 1);
    phrase_rec slot = game_files::load(g.b).slot(1);
    EXPECT_EQ(slot.being_played, 0);
    // The mark is cleared by the door's own normal end this time, and the second caller, who got
    // player record 2, is now the last player.
    EXPECT_EQ(slot.last_player, 2);
}

// Phrase 1 was left by user 1 (node 1), phrase 2 by user 2 (node 2); NODE.DAB
// decides which marks are stale.
class ReleaseStale : public testing::Test {
  protected:
    // Killing two doors takes real time, so it is done once for the suite and the resulting table
    // is kept in memory. The doors run one after the other, which gives phrase 1 to user 1 and
    // phrase 2 to user 2.
    static void SetUpTestSuite() {
        board = new bbs(make_board(2));
        kill_door_in_a_play(*board, 1, 1);
        kill_door_in_a_play(*board, 2, 2);
        marked_table = read_file(game_file(*board, PHRASE_TABLE_FILE));
        played_players = read_file(game_file(*board, PLAYER_FILE));
    }
    static void TearDownTestSuite() {
        remove_bbs(*board);
        delete board;
    }
    void SetUp() override {
        ASSERT_FALSE(HasFatalFailure());
        // Puts both marks back and empties both node records, so every test starts with two marks
        // and nobody on a node, in whatever order the tests run. The player file is not restored
        // here; a test that damages it has to do so itself.
        write_file(game_file(*board, PHRASE_TABLE_FILE), marked_table);
        set_node(*board, 1, node_rec{});
        set_node(*board, 2, node_rec{});
    }
    // Reads the file anew on each call: -1 is the mark of a phrase being played, 0 a free one.
    static int mark(int n) { return game_files::load(*board).slot(n).being_played; }
    // Passes the control directory because the tool finds NODE.DAB there; that file decides which
    // players still sit on a node.
    tool_run release_stale() {
        return run_tool(*board, {"release", "--stale", "--ctrl", board->ctrl_dir});
    }

    static bbs* board;
    static std::string marked_table;
    static std::string played_players;
};
bbs* ReleaseStale::board = nullptr;
std::string ReleaseStale::marked_table;
std::string ReleaseStale::played_players;

// Checks the starting point of the suite. If this fails, the results of the release tests below
// say little.
TEST_F(ReleaseStale, BothMarksWereLeftByTheKilledDoors) {
    game_files f = game_files::load(*board);
    EXPECT_EQ(f.table_header().phrase_count, 2);
    EXPECT_EQ(f.slot(1).being_played, -1);
    EXPECT_EQ(f.slot(1).last_player, 1);
    EXPECT_EQ(f.slot(2).being_played, -1);
    EXPECT_EQ(f.slot(2).last_player, 2);
}

// One run has to treat the two marks differently: user 1 is on no node and loses the mark, user 2
// is on node 2 and keeps it.
TEST_F(ReleaseStale, KeepsTheMarkOfAPlayerOnANodeInUse) {
    mark_node_in_use(*board, 2, 2);
    tool_run t = release_stale();
    EXPECT_EQ(t.exit_code, 0) << t.output;
    EXPECT_TRUE(contains(t.output, "Phrase 1 released.")) << t.output;
    EXPECT_TRUE(contains(t.output, "Phrase 2 kept: Second Caller is on a node in use."))
        << t.output;
    EXPECT_EQ(mark(1), 0);
    EXPECT_EQ(mark(2), -1);
    EXPECT_EQ(slot_without_mark(read_file(game_file(*board, PHRASE_TABLE_FILE)), 1),
              slot_without_mark(marked_table, 1));
}

// Which node status keeps the mark of the caller shown on that node.
struct status_case {
    // The status byte written to node 1, and whether phrase 1, last played by the user shown
    // there, must still be marked after the release.
    uint8_t status;
    bool keeps;
};

// googletest calls PrintTo to show the parameter in its messages. The status is turned into an int
// since a uint8_t would be printed as a character.
void PrintTo(const status_case& c, std::ostream* os) {
    *os << "status " << int(c.status) << (c.keeps ? " keeps" : " releases");
}

class ReleaseStaleByStatus : public ReleaseStale,
                             public testing::WithParamInterface<status_case> {};

TEST_P(ReleaseStaleByStatus, OnlyANodeInUseKeepsTheMark) {
    node_rec rec{};
    rec.status = GetParam().status;
    // The user number stays in the record for every status. The tool must therefore look at the
    // status too and not keep a mark just because a node record names the player.
    rec.user_number = 1;
    set_node(*board, 1, rec);
    tool_run t = release_stale();
    EXPECT_EQ(t.exit_code, 0) << t.output;
    EXPECT_EQ(mark(1), GetParam().keeps ? -1 : 0) << t.output;
    // User 2 is on no node in any of the cases, so this mark goes each time; it shows that the
    // tool did its work even where mark 1 is kept.
    EXPECT_EQ(mark(2), 0) << t.output;
}

// The two statuses of a node with a caller on it keep the mark. The others release it although the
// record still carries user number 1.
INSTANTIATE_TEST_SUITE_P(Statuses, ReleaseStaleByStatus,
                         testing::Values(status_case{0, false}, status_case{1, false},
                                         status_case{NODE_IN_USE, true},
                                         status_case{NODE_QUIET, true}, status_case{5, false}));

// An unreadable node list is not the same as a list with nobody on it. Taking it for empty would
// release the phrases of callers who are still playing, so the run must end with 2 before it
// touches a mark.
TEST_F(ReleaseStale, NothingIsReleasedWhenNodeDabCannotBeRead) {
    tool_run t = run_tool(*board, {"release", "--stale", "--ctrl", board->root + "/NOWHERE"});
    EXPECT_EQ(t.exit_code, 2) << t.output;
    EXPECT_TRUE(contains(t.output, "NODE.DAB: cannot open it.")) << t.output;
    EXPECT_EQ(mark(1), -1);
    EXPECT_EQ(mark(2), -1);
}

// The host locks NODE.DAB while it changes a record; reading nothing then
// would make every caller look away and release a play in progress.
TEST_F(ReleaseStale, WaitsForTheHostsLockOnNodeDab) {
    mark_node_in_use(*board, 2, 2);
    // Offset 0 with length 0 covers the whole of NODE.DAB, so the tool has to wait whichever
    // record it reads first.
    int fd = outside_write_lock(board->ctrl_dir + "NODE.DAB", 0, 0);
    ASSERT_GE(fd, 0);
    tool_run t;
    ASSERT_TRUE(start_tool(&t, *board, {"release", "--stale", "--ctrl", board->ctrl_dir}));
    // Half a second is time enough for a tool that ignores the lock to finish. The table is looked
    // at too: no mark may be gone before the node list was read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(tool_ended(&t)) << "the tool did not wait for NODE.DAB";
    EXPECT_EQ(mark(1), -1);
    close(fd);
    // With the lock gone the same run goes on to the normal result: phrase 1 is released and
    // phrase 2, whose player is on node 2, is kept.
    EXPECT_EQ(finish_tool(&t), 0) << t.output;
    EXPECT_EQ(mark(1), 0) << t.output;
    EXPECT_EQ(mark(2), -1) << t.output;
}

// A damaged field says nothing about who plays the phrase: its mark stays,
// whatever NODE.DAB says, and the sound mark beside it is still released.
struct damaged_mark_case {
    // The name becomes part of the test's name, damage changes the loaded files before they are
    // stored, and said is the reason the tool must give for keeping the mark.
    const char* name;
    std::function<void(game_files*)> damage;
    const char* said;
};

void PrintTo(const damaged_mark_case& c, std::ostream* os) {
    *os << c.name;
}

class ReleaseStaleDamaged : public ReleaseStale,
                            public testing::WithParamInterface<damaged_mark_case> {};

// Damages one field on the way to phrase 1's player and leaves phrase 2 alone. No node is in use
// here, so an undamaged record would lose its mark; that phrase 1 keeps it is due to the damage
// alone.
TEST_P(ReleaseStaleDamaged, KeepsTheMarkOfADamagedRecord) {
    game_files f = game_files::load(*board);
    GetParam().damage(&f);
    f.store(*board);
    tool_run t = release_stale();
    EXPECT_EQ(t.exit_code, 0) << t.output;
    EXPECT_EQ(mark(1), -1) << t.output;
    EXPECT_TRUE(contains(t.output, GetParam().said)) << t.output;
    EXPECT_EQ(mark(2), 0) << t.output;
    // The next test starts from the players of the killed doors again.
    f = game_files::load(*board);
    // SetUp restores the table but not the player file. The files are loaded again first, so that
    // store puts back the table as the tool left it. The checks above are EXPECTs, so this is
    // reached even when one of them fails.
    f.players = played_players;
    f.store(*board);
}

// The field is a signed 16-bit record number. With two players in the file the cases try 7, -3 and
// 0: one past the count, one negative, and one that stands for nobody.
void set_last_player(game_files* f, int last) {
    phrase_rec r = f->slot(1);
    r.last_player = int16_t(last);
    f->set_slot(1, r);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ReleaseStaleDamaged,
    testing::Values(
        damaged_mark_case{"LastPlayerPastTheCount", [](game_files* f) { set_last_player(f, 7); },
                          "Phrase 1 kept: its last player 7 is not in GWUSERS.GAM"},
        damaged_mark_case{"LastPlayerNegative", [](game_files* f) { set_last_player(f, -3); },
                          "Phrase 1 kept: its last player -3 is not in GWUSERS.GAM"},
        damaged_mark_case{"LastPlayerNobody", [](game_files* f) { set_last_player(f, 0); },
                          "Phrase 1 kept: its last player 0 is not in GWUSERS.GAM"},
        damaged_mark_case{"PlayerWithUserNumberZero",
                          [](game_files* f) {
                              // A record without a user number can't be matched with the caller on
                              // a node, so nothing tells whether its player is still there.
                              player_rec p = f->player(1);
                              p.user_number = 0;
                              f->set_player(1, p);
                          },
                          "Phrase 1 kept: player record 1 is damaged"},
        damaged_mark_case{"PlayerRecordNumberWrong",
                          [](game_files* f) {
                              // A record carries its own number, which must equal its place in the
                              // file. Here the first record claims to be number 2, so it can't be
                              // relied on to be phrase 1's player.
                              player_rec p = f->player(1);
                              p.record_number = 2;
                              f->set_player(1, p);
                          },
                          "Phrase 1 kept: player record 1 is damaged"}),
    [](const testing::TestParamInfo<damaged_mark_case>& test) {
        // googletest allows only letters, digits and underscores in these names, and each must be
        // unique within the suite; keep new case names to that form.
        return std::string(test.param.name);
    });

// The first run clears both marks, as both players are on no node. The second must report that
// nothing was left to do and still exit with 0.
TEST_F(ReleaseStale, SecondRunFindsNothingToRelease) {
    ASSERT_EQ(release_stale().exit_code, 0);
    tool_run t = release_stale();
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_TRUE(contains(t.output, "No phrase needed releasing.")) << t.output;
}

// check on the files of a real session, and on those files damaged one way
// at a time.
class CheckDamage : public testing::Test {
  protected:
    // One real session is played for the whole suite and kept in memory as played. Tests damage a
    // copy and store that, or store played itself first, so they need no clean-up and can run in
    // any order.
    static void SetUpTestSuite() {
        board = new bbs(make_board(1));
        play_a_session(*board, 1, 1);
        played = new game_files(game_files::load(*board));
    }
    static void TearDownTestSuite() {
        // The directory goes first, while the bbs object that knows its paths still exists.
        remove_bbs(*board);
        delete board;
        delete played;
    }
    void SetUp() override { ASSERT_FALSE(HasFatalFailure()); }

    static bbs* board;
    static game_files* played;
};
bbs* CheckDamage::board = nullptr;
game_files* CheckDamage::played = nullptr;

// The files of the played session, the first player renamed.
void store_with_first_player_named(const game_files& played, const bbs& board, const char* name) {
    // Works on a copy, so the files kept for the other tests stay as the door wrote them.
    game_files f = played;
    player_rec p = f.player(1);
    // Cuts a name that is too long for the field and always ends it with a zero byte, so a long
    // test name can't spill into the next field.
    std::snprintf(p.name, sizeof p.name, "%s", name);
    f.set_player(1, p);
    f.store(board);
}

TEST_F(CheckDamage, FilesOfARealSessionAreConsistent) {
    played->store(*board);
    // Makes sure the session left what the damage cases build on: two phrases, the first with all
    // its letters shown.
    ASSERT_EQ(played->table_header().phrase_count, 2);
    ASSERT_EQ(played->slot(1).letters_shown, played->slot(1).letters_total);
    tool_run t = run_tool(*board, {"check"});
    EXPECT_EQ(t.exit_code, 0) << t.output;
    // The whole output is compared, so an unexpected NOTE fails the test as well as a FAULT would.
    EXPECT_EQ(t.output, "The game files are consistent.\n");
}

TEST_F(CheckDamage, ChangedSentenceFileIsANoteNotAFault) {
    game_files f = *played;
    // The three sentences take 8 + 8 + 9 = 25 bytes with their line ends, and this line adds 9,
    // which gives the 34 in the message. Changing SENTENCES changes both numbers.
    f.source += "CAD BAD\r\n";
    f.store(*board);
    tool_run t = run_tool(*board, {"check"});
    EXPECT_EQ(t.exit_code, 0) << t.output;
    EXPECT_TRUE(contains(t.output, "NOTE: GWINDEX.GAM was built for 25 bytes of GWSOURCE.TXT, "
                                   "which now has 34; the next door rebuilds it."))
        << t.output;
}

// A name written into the player file with an ESC sequence and a ^A code
// in it reaches the sysop's terminal without them.
TEST_F(CheckDamage, StatusShowsNamesWithoutTheirControlBytes) {
    store_with_first_player_named(*played, *board, "\x1b[2JTest\x01R Ca\x82ller");
    tool_run t = run_tool(*board, {"status"});
    EXPECT_EQ(t.exit_code, 0) << t.output;
    // Only the control bytes themselves are dropped. The printable characters that followed them,
    // \"[2J\" and \"R\", stay in the name, and so does the CP437 letter 0x82.
    EXPECT_TRUE(contains(t.output, "[2JTestR Ca\x82ller")) << t.output;
    EXPECT_FALSE(contains(t.output, "\x1b")) << t.output;
    EXPECT_FALSE(contains(t.output, "\x01")) << t.output;
}

// In a UTF-8 locale the CP437 names come out in UTF-8, padded by
// characters: the columns after a name with letters above 0x7F stay where
// they are for a plain one.
TEST_F(CheckDamage, StatusWritesNamesInAUtf8LocaleAsUtf8InTheirColumns) {
    store_with_first_player_named(*played, *board, "Zo\x89 M\x81ller");
    tool_run cp437 = run_tool(*board, {"status"});
    tool_run utf8 = run_tool(*board, {"status"}, "C.UTF-8");
    EXPECT_EQ(utf8.exit_code, 0) << utf8.output;
    // The name has 10 characters and the column 25, hence 15 spaces and one more before the next
    // column. In UTF-8 the same name takes 12 bytes; padding counted in bytes would give 13 spaces
    // and shift the columns.
    const std::string padded = "Zo\x89 M\x81ller" + std::string(15, ' ') + " ";
    const std::string padded_utf8 = "Zo\u00eb M\u00fcller" + std::string(15, ' ') + " ";
    ASSERT_TRUE(contains(cp437.output, padded)) << cp437.output;
    EXPECT_TRUE(contains(utf8.output, padded_utf8)) << utf8.output;
    std::string back = utf8.output;
    // Turns the UTF-8 names back into their CP437 bytes. The result must equal the output of the C
    // locale byte for byte, so the locale may change the letters of the names and nothing else,
    // spacing included.
    for (size_t at; (at = back.find(padded_utf8)) != std::string::npos;)
        back.replace(at, padded_utf8.size(), padded);
    for (size_t at; (at = back.find("Zo\u00eb M\u00fcller")) != std::string::npos;)
        back.replace(at, std::strlen("Zo\u00eb M\u00fcller"), "Zo\x89 M\x81ller");
    EXPECT_EQ(back, cp437.output);
}

// One way to damage the files of the played session. The text is a part of the expected line and
// leaves out what differs from run to run, such as the number of the sentence that was drawn.
struct damage_case {
    const char* name;
    std::function<void(game_files*)> damage;
    const char* fault; // part of the FAULT line check must print
};

void PrintTo(const damage_case& c, std::ostream* os) {
    *os << c.name;
}

class CheckFindsDamage : public CheckDamage, public testing::WithParamInterface<damage_case> {};

// Stores the damaged copy and reads it with both commands. Other fault lines are allowed, since
// one wrong field can contradict several others; the named one must be among them.
TEST_P(CheckFindsDamage, ExitsNonZeroNamingTheFault) {
    game_files f = *played;
    GetParam().damage(&f);
    f.store(*board);
    tool_run t = run_tool(*board, {"check"});
    // For check, 1 means that it read the files and found a fault; 2 is kept for runs that could
    // not do their work.
    EXPECT_EQ(t.exit_code, 1) << t.output;
    EXPECT_TRUE(has_fault_line(t.output, GetParam().fault)) << t.output;
    EXPECT_TRUE(every_fault_says_what_mends_it(t.output)) << t.output;
    EXPECT_FALSE(contains(t.output, "The game files are consistent.")) << t.output;
    // status shows the same fault and does not call the files consistent.
    tool_run status = run_tool(*board, {"status"});
    // status exits with 0 even on damaged files, because it is a report. A script that wants to
    // know about faults has to use check.
    EXPECT_EQ(status.exit_code, 0) << status.output;
    EXPECT_TRUE(has_fault_line(status.output, GetParam().fault)) << status.output;
    EXPECT_FALSE(contains(status.output, "No inconsistency found.")) << status.output;
}

// Each entry changes the played files, in which slot 1 is solved, slot 2 is open with no letter
// shown, and there is one player. The numbers in the expected texts follow from that state.
const damage_case DAMAGE_CASES[] = {
    {"PhraseCountPastTheFile",
     [](game_files* f) {
         // Two slots make 6 + 2 × 526 = 1058 bytes, and the claimed three would need 6 + 3 × 526 =
         // 1584.
         phrase_header h = f->table_header();
         h.phrase_count = 3;
         f->set_table_header(h);
     },
     "GWGLIMMR.GAM: 1058 bytes, but 3 slots need 1584."},
    {"TableCutShort", [](game_files* f) { f->table.resize(f->table.size() - 100); },
     "GWGLIMMR.GAM: 958 bytes, but 2 slots need 1058."},
    {"LettersShownWrong",
     [](game_files* f) {
         // letters_shown repeats what can be counted in the shown text. Slot 2 shows no letter, so
         // a stored 3 contradicts its own board.
         phrase_rec r = f->slot(2);
         r.letters_shown = 3;
         f->set_slot(2, r);
     },
     "phrase 2: letters_shown 3, the board shows 0."},
    {"ShownTextRevealsAWrongLetter",
     [](game_files* f) {
         // Q occurs in no sentence and each sentence starts with a letter, so position 0 now shows
         // a letter that the phrase can't have there, whichever was drawn.
         phrase_rec r = f->slot(2);
         r.shown_text[0] = 'Q';
         f->set_slot(2, r);
     },
     "phrase 2: position 0 shows 'Q' for"},
    {"ShownTextWithoutTerminator",
     [](game_files* f) {
         // Fills the field to its last byte, so no zero byte is left to end the text. Reading it
         // as a C string would run on past the field.
         f->table.replace(game_files::slot_at(2) + SHOWN_TEXT_AT, PHRASE_TEXT_SIZE,
                          std::string(PHRASE_TEXT_SIZE, '_'));
     },
     "phrase 2: a text without its terminator."},
    {"BeingPlayedNeitherMarkNorFree",
     [](game_files* f) {
         // The field has two valid values, 0 for free and -1 for being played; anything else must
         // be named as damage and not taken for a mark.
         phrase_rec r = f->slot(1);
         r.being_played = 7;
         f->set_slot(1, r);
     },
     "phrase 1: being_played holds 7."},
    {"DuplicateUserNumber",
     [](game_files* f) {
         // The twin gets the record number of its place and the header counts it, so size, count
         // and numbering all agree. Only the user number, which must be unique, is wrong.
         player_rec twin = f->player(1);
         twin.record_number = 2;
         twin.score = 0;
         f->append_player(twin);
         player_file_header h = f->player_header();
         h.player_count = 2;
         f->set_player_header(h);
     },
     "player 2: user 1 has another record too."},
    {"PlayerCountPastTheFile",
     [](game_files* f) {
         // One player makes 16 + 114 = 130 bytes; two would need 16 + 2 × 114 = 244.
         player_file_header h = f->player_header();
         h.player_count = 2;
         f->set_player_header(h);
     },
     "GWUSERS.GAM: 130 bytes, but 2 players need 244."},
    {"SentenceOnTheBoardMarkedFree",
     [](game_files* f) {
         // The board and the in_use marks of the index must agree both ways. Here a sentence that
         // phrase 1 holds is marked free; the next case does the opposite.
         int n = f->slot(1).sentence_number;
         sentence_index_rec r = f->sentence(n);
         r.in_use = 0;
         f->set_sentence(n, r);
     },
     "is on the board but marked free."},
    {"FreeSentenceMarkedInUse",
     [](game_files* f) {
         // A sentence marked in use without a phrase to hold it would be kept out of later draws
         // for no reason.
         int n = f->free_sentence();
         sentence_index_rec r = f->sentence(n);
         r.in_use = -1;
         f->set_sentence(n, r);
     },
     "is marked in use but on no phrase."},
    {"LastPlayerPastThePlayerCount",
     [](game_files* f) {
         // last_player is the number of a record in GWUSERS.GAM, so with one player 1 is the
         // highest that can be right.
         phrase_rec r = f->slot(2);
         r.last_player = 5;
         f->set_slot(2, r);
     },
     "phrase 2: last player 5, but GWUSERS.GAM has 1 players."},
    {"LastPlayerNegative",
     [](game_files* f) {
         phrase_rec r = f->slot(1);
         r.last_player = -1;
         f->set_slot(1, r);
     },
     "phrase 1: last player -1, but GWUSERS.GAM has 1 players."},
    {"PhraseTextNotItsSentence",
     [](game_files* f) {
         // Another letter for the first one, the board and the counts kept
         // consistent with the changed text: only the sentence tells.
         phrase_rec r = f->slot(2);
         // Gives a different letter for each possible start: A becomes B, while D and B become A.
         r.phrase_text[0] = r.phrase_text[0] == 'A' ? 'B' : 'A';
         f->set_slot(2, r);
     },
     "phrase 2: its text is not that of sentence"},
    {"SolveNumberOnAnUnsolvedPhrase",
     [](game_files* f) {
         // The solve sequence belongs to solved phrases, and slot 2 is still open, so it must not
         // carry one.
         phrase_rec r = f->slot(2);
         r.solve_seq = 1;
         f->set_slot(2, r);
     },
     "phrase 2: solve sequence 1 on a phrase not solved."},
    {"NegativeNextSolveNumber",
     [](game_files* f) {
         phrase_header h = f->table_header();
         h.next_solve_seq = -5;
         f->set_table_header(h);
     },
     "GWGLIMMR.GAM: next solve sequence -5 is negative."},
    {"PlayerWithUserNumberZero",
     [](game_files* f) {
         player_rec p = f->player(1);
         p.user_number = 0;
         f->set_player(1, p);
     },
     "player 1: user number 0, which no caller has."},
    {"LastPlayDayOfForty",
     [](game_files* f) {
         player_rec p = f->player(1);
         p.last_play_day = 40;
         f->set_player(1, p);
     },
     "player 1: last play on day 40 of a month."},
    {"SameSentenceInTwoSlots",
     [](game_files* f) {
         // Slot 2 keeps the text of its old sentence, which now belongs to no slot, so further
         // faults can come with this one. The test asks only for the duplicate.
         phrase_rec r = f->slot(2);
         r.sentence_number = f->slot(1).sentence_number;
         f->set_slot(2, r);
     },
     "is on the board twice."},
};

INSTANTIATE_TEST_SUITE_P(Damage, CheckFindsDamage, testing::ValuesIn(DAMAGE_CASES),
                         [](const testing::TestParamInfo<damage_case>& test) {
                             return std::string(test.param.name);
                         });

TEST(SysopToolE2E, ReleaseWaitsForTheDoorsLockOnTheTable) {
    bbs_guard g{make_board(1)};
    ASSERT_NO_FATAL_FAILURE(kill_door_in_a_play(g.b, 1, 1));
    std::string path = game_file(g.b, PHRASE_TABLE_FILE);
    std::string before = read_file(path);
    // Locks exactly the bytes the table has, 532 with its one phrase. The mark to be cleared lies
    // in that range, so release has to wait.
    int fd = outside_write_lock(path, 0, off_t(before.size()));
    ASSERT_GE(fd, 0);

    tool_run t;
    ASSERT_TRUE(start_tool(&t, g.b, {"release", "1"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(tool_ended(&t)) << "the tool gave up while the lock was held";
    // Shows that the tool did not write first and ask for the lock later: the file must be
    // unchanged while the lock is held.
    EXPECT_EQ(read_file(path), before) << "the tool wrote under the door's lock";
    close(fd);

    EXPECT_EQ(finish_tool(&t), 0) << t.output;
    EXPECT_TRUE(contains(t.output, "Phrase 1 released.")) << t.output;
    EXPECT_EQ(game_files::load(g.b).slot(1).being_played, 0);
}

// The doors build the index under a lock over every byte an index can have,
// far past the end of a small index; the tool's reads wait for it too.
TEST(SysopToolE2E, CheckWaitsForAnIndexBeingBuilt) {
    bbs_guard g{make_board(1)};
    ASSERT_NO_FATAL_FAILURE(kill_door_in_a_play(g.b, 1, 1));
    // The offset of the last byte that an index of MAX_SENTENCES records would have. A lock may
    // cover bytes past the end of a file, so this one byte meets the tool's lock only if the tool
    // locks the full range and not just the present length.
    off_t last = off_t(INDEX_HEADER_SIZE) + off_t(INDEX_RECORD_SIZE) * MAX_SENTENCES - 1;
    int fd = outside_write_lock(game_file(g.b, INDEX_FILE), last, 1);
    ASSERT_GE(fd, 0);

    tool_run t;
    ASSERT_TRUE(start_tool(&t, g.b, {"check"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(tool_ended(&t)) << "the tool read the index during a build";
    close(fd);
    EXPECT_EQ(finish_tool(&t), 0) << t.output;
    EXPECT_TRUE(contains(t.output, "The game files are consistent.")) << t.output;
}

// A door that finds the player file empty writes its header under a lock
// over the first byte (a lock over an empty length would lock nothing);
// check and status wait for it instead of reading the file half made.
TEST_F(CheckDamage, CheckAndStatusWaitForADoorWritingAnEmptyFile) {
    for (const char* command : {"check", "status"}) {
        SCOPED_TRACE(command);
        // Both passes start from the whole set of files, as the previous one emptied the player
        // file.
        played->store(*board);
        std::string path = game_file(*board, PLAYER_FILE);
        write_file(path, "");
        // One byte is locked in a file of length 0, as a door does it. A tool that sized its lock
        // by the file's length would see no conflict and read the empty file.
        int fd = outside_write_lock(path, 0, 1);
        ASSERT_GE(fd, 0);
        tool_run t;
        ASSERT_TRUE(start_tool(&t, *board, {command}));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_FALSE(tool_ended(&t)) << "the tool read a file a door holds";
        // The file is completed before the lock goes, in the order a door keeps. A tool that
        // waited therefore finds a whole player file and no fault.
        write_file(path, played->players);
        close(fd);
        finish_tool(&t);
        EXPECT_EQ(t.exit_code, 0) << t.output;
        EXPECT_FALSE(contains(t.output, "shorter than its header")) << t.output;
        EXPECT_FALSE(contains(t.output, "FAULT")) << t.output;
    }
}

TEST(SysopToolE2E, UnknownCommandShowsUsage) {
    bbs_guard g{make_board(1)};
    tool_run t = run_tool(g.b, {"frobnicate"});
    EXPECT_EQ(t.exit_code, 2);
    EXPECT_TRUE(contains(t.output, "usage: gwick-sysop COMMAND")) << t.output;
}

// A door in a play on node 1 whose node NODE.DAB shows in use: the mark is
// that door's, so release refuses it and status stops suggesting it, until
// --force; the door then plays on and ends as ever.
TEST(SysopToolE2E, ReleaseRefusesThePhraseOfALiveDoorUnlessForced) {
    bbs_guard g{make_board(1)};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(play_to_second_guess(d, g.b, 1, numbered_caller(1), "A"));
    // The caller's node is marked in use by hand after the door has reached the play; release and
    // status are then given --ctrl so that they look at it.
    mark_node_in_use(g.b, 1, 1);

    tool_run release = run_tool(g.b, {"release", "1", "--ctrl", g.b.ctrl_dir});
    EXPECT_EQ(release.exit_code, 1) << release.output;
    EXPECT_TRUE(contains(release.output, "Phrase 1 kept: Test Caller is playing it on a node "
                                         "whose door is running."))
        << release.output;
    // A refusal must leave the mark as it is, not only say so.
    EXPECT_EQ(game_files::load(g.b).slot(1).being_played, -1);
    tool_run status = run_tool(g.b, {"status", "--ctrl", g.b.ctrl_dir});
    EXPECT_TRUE(contains(status.output,
                         "NOTE: phrase 1 is being played by Test Caller, whose door is running."))
        << status.output;
    // Suggesting the release command here would invite the sysop to free a phrase that is being
    // played.
    EXPECT_FALSE(contains(status.output, "gwick-sysop release 1")) << status.output;

    tool_run forced = run_tool(g.b, {"release", "1", "--ctrl", g.b.ctrl_dir, "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.output;
    EXPECT_TRUE(contains(forced.output, "Phrase 1 released.")) << forced.output;
    EXPECT_EQ(game_files::load(g.b).slot(1).being_played, 0);
    // The door has lost its mark but must carry on: it takes the guess, misses, and ends with its
    // usual code.
    door_send(d, "Z");
    ASSERT_TRUE(reach(d, "Replay same phrase"));
    door_send(d, "nQ");
    EXPECT_EQ(door_wait_exit(d), 1);
}

// The same by the game's own node list: a DOOR32.SYS door that runs holds
// its node's byte, so its mark is its own.
TEST(SysopToolE2E, ReleaseRefusesThePhraseOfALiveDoorOfTheGamesNodeList) {
    bbs_guard g{make_board(1)};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(start_door32(d, g.b, 1, door32_caller{}));
    ASSERT_TRUE(reach(d, "Your Choice > ")) << d->output;
    door_send(d, "N");
    ASSERT_TRUE(reach(d, "Enter your guess: ")) << d->output;

    // No --ctrl is given, so the refusal rests on the game's own node list and not on NODE.DAB.
    tool_run release = run_tool(g.b, {"release", "1"});
    EXPECT_EQ(release.exit_code, 1) << release.output;
    EXPECT_NE(game_files::load(g.b).slot(1).being_played, 0);
    tool_run check = run_tool(g.b, {"check"});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_TRUE(contains(check.output, "whose door is running.")) << check.output;

    door_signal(d, SIGKILL);
    // The door must be gone before release looks again: the system drops a process's file locks
    // when it ends, and that is what turns the mark into one left behind.
    door_wait_exit(d);
    tool_run after = run_tool(g.b, {"release", "1"});
    EXPECT_EQ(after.exit_code, 0) << after.output;
    EXPECT_TRUE(contains(after.output, "Phrase 1 released.")) << after.output;
}

// reset beside a door in a play: the board and the index go, the players
// stay; the door's play ends on a board without its phrase, and the files
// stay consistent for the next door, which draws afresh.
TEST(SysopToolE2E, ResetClearsTheBoardBesideALiveDoorKeepingThePlayers) {
    bbs_guard g{make_board(2)};
    ASSERT_NO_FATAL_FAILURE(play_a_session(g.b, 1, 1));
    int32_t score = game_files::load(g.b).player(1).score;
    // A score above 0 is needed here, or the comparison after the reset would also hold for a
    // player record that was wiped.
    ASSERT_GT(score, 0);
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(play_to_second_guess(d, g.b, 2, numbered_caller(2), "A"));

    tool_run reset = run_tool(g.b, {"reset"});
    EXPECT_EQ(reset.exit_code, 0) << reset.output;
    EXPECT_TRUE(contains(reset.output, "The board and the index are cleared")) << reset.output;
    game_files cleared = game_files::load(g.b);
    // The table keeps its header with a count of 0 and loses its slots, while the index is emptied
    // altogether.
    EXPECT_EQ(cleared.table.size(), size_t(PHRASE_HEADER_SIZE));
    EXPECT_EQ(cleared.table_header().phrase_count, 0);
    EXPECT_EQ(cleared.index.size(), 0u);
    EXPECT_EQ(cleared.player(1).score, score);

    // The phrase this door is playing no longer exists in the table. Its end must not write the
    // slot back, or the check that follows would find the board and the index at odds.
    door_send(d, "Z");
    ASSERT_TRUE(reach(d, "Replay same phrase")) << d->output;
    door_send(d, "nQ");
    EXPECT_EQ(door_wait_exit(d), 1);
    tool_run check = run_tool(g.b, {"check"});
    EXPECT_EQ(check.exit_code, 0) << check.output;

    // A third caller solves one phrase and draws another, which shows that the cleared board and
    // the empty index can be used again without help from the sysop.
    ASSERT_NO_FATAL_FAILURE(play_a_session(g.b, 1, 3));
    EXPECT_EQ(run_tool(g.b, {"check"}).exit_code, 0);
    EXPECT_TRUE(contains(read_file(game_file(g.b, "GWICK.LOG")),
                         "sysop: reset: the sysop cleared the board and the index"));
}

// reindex beside a door in a play mends leaked and lost marks: the board's
// sentences are marked again and nothing else, under the door's locks.
TEST(SysopToolE2E, ReindexMendsTheMarksBesideALiveDoor) {
    bbs_guard g{make_board(1)};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(play_to_second_guess(d, g.b, 1, numbered_caller(1), "A"));
    game_files f = game_files::load(g.b);
    int held = f.slot(1).sentence_number;
    int free_one = f.free_sentence();
    ASSERT_GT(free_one, 0);
    // Swaps the two marks and keeps the offsets: the sentence on the board looks free and a free
    // one looks used. These are the two faults that reindex must mend.
    f.set_sentence(held, {f.sentence(held).sentence_offset, 0});
    f.set_sentence(free_one, {f.sentence(free_one).sentence_offset, -1});
    // Writes the index alone. store would also write back the table and the player file, which the
    // live door is using.
    write_file(game_file(g.b, INDEX_FILE), f.index);
    tool_run damaged = run_tool(g.b, {"check"});
    EXPECT_EQ(damaged.exit_code, 1) << damaged.output;
    EXPECT_TRUE(every_fault_says_what_mends_it(damaged.output)) << damaged.output;
    EXPECT_TRUE(contains(damaged.output, "To mend: gwick-sysop reindex")) << damaged.output;

    tool_run reindex = run_tool(g.b, {"reindex"});
    EXPECT_EQ(reindex.exit_code, 0) << reindex.output;
    game_files mended = game_files::load(g.b);
    EXPECT_EQ(mended.sentence(held).in_use, -1);
    EXPECT_EQ(mended.sentence(free_one).in_use, 0);
    // The mark in the table belongs to the door and isn't part of the index, so rebuilding the
    // index must leave it alone.
    EXPECT_EQ(mended.slot(1).being_played, -1) << "the live door's mark stays";
    tool_run check = run_tool(g.b, {"check"});
    EXPECT_EQ(check.exit_code, 0) << check.output;

    door_send(d, "Z");
    ASSERT_TRUE(reach(d, "Replay same phrase"));
    door_send(d, "nQ");
    EXPECT_EQ(door_wait_exit(d), 1);
    EXPECT_EQ(run_tool(g.b, {"check"}).exit_code, 0);

    // Without an index at all, one build makes it, with the board's mark.
    ASSERT_EQ(unlink(game_file(g.b, INDEX_FILE).c_str()), 0);
    tool_run fresh = run_tool(g.b, {"reindex"});
    EXPECT_EQ(fresh.exit_code, 0) << fresh.output;
    // A missing index isn't a changed sentence file, so the message for that case must not appear.
    EXPECT_FALSE(contains(fresh.output, "Sentence File has been modified")) << fresh.output;
    EXPECT_EQ(game_files::load(g.b).sentence(held).in_use, -1);
    EXPECT_EQ(run_tool(g.b, {"check"}).exit_code, 0);
}

// rename beside the player's own door in a play: the door's save keeps the
// name the file has, and the points of the play.
TEST(SysopToolE2E, RenameFixesANameBesideThePlayersOwnDoor) {
    bbs_guard g{make_board(1)};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(play_to_second_guess(d, g.b, 1, numbered_caller(1), "A"));

    // The name is typed in small letters and still finds Test Caller, so the search takes no
    // notice of case.
    tool_run rename = run_tool(g.b, {"rename", "test caller", "Ann Other"});
    EXPECT_EQ(rename.exit_code, 0) << rename.output;
    EXPECT_TRUE(contains(rename.output, "Player 1 (user 1): Test Caller is now Ann Other."))
        << rename.output;
    // A was guessed before, so these three letters finish any of the sentences and make the door
    // save the player's points after the rename.
    door_send(d, "BCD");
    ASSERT_TRUE(reach(d, "You've solved it!")) << d->output;
    ASSERT_TRUE(reach(d, "Your Choice > "));
    door_send(d, "Q");
    EXPECT_EQ(door_wait_exit(d), 1);
    player_rec p = game_files::load(g.b).player(1);
    // The door started with the old name in memory. Writing its whole record back would undo the
    // rename, so the save has to take the name from the file.
    EXPECT_STREQ(p.name, "Ann Other");
    EXPECT_GT(p.score, 20);
    EXPECT_EQ(run_tool(g.b, {"check"}).exit_code, 0);

    // The cases run in this order on one file: the first renames the player and the others must
    // fail without a change, which the check after the loop confirms. A name nobody has gives 1;
    // an empty name, one of 31 characters or a missing argument gives 2.
    struct {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"rename", "1", "Ann Again"}, 0, "Ann Other is now Ann Again."},
        {{"rename", "Nobody Here", "X"}, 1, "names no player"},
        {{"rename", "1", ""}, 2, "A name has 1 to 25 characters."},
        {{"rename", "1", "A name far longer than 25 chars"}, 2, "A name has 1 to 25"},
        {{"rename", "1"}, 2, "usage:"},
    };
    for (const auto& c : cases) {
        tool_run t = run_tool(g.b, c.args);
        EXPECT_EQ(t.exit_code, c.code) << t.output;
        EXPECT_TRUE(contains(t.output, c.says)) << t.output;
    }
    EXPECT_STREQ(game_files::load(g.b).player(1).name, "Ann Again");
}

// Without its player file a board is lost to the next caller: check says
// so in one fault, and status alike.
TEST_F(CheckDamage, MissingPlayerFileBesideTheBoardIsOneFault) {
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "missing");
        played->store(*board);
        std::string path = game_file(*board, PLAYER_FILE);
        if (empty)
            write_file(path, "");
        else
            ASSERT_EQ(unlink(path.c_str()), 0);
        // The whole line is expected, and as the only fault. Phrases whose last player can't be
        // found any more must not add lines of their own, since they all have this one cause.
        std::string fault = std::string("FAULT: GWUSERS.GAM is ") + (empty ? "empty" : "missing") +
                            " while the board has 2 phrases: the next caller starts a new "
                            "player file, and the new month it begins clears the whole board.";
        tool_run t = run_tool(*board, {"check"});
        EXPECT_EQ(t.exit_code, 1) << t.output;
        EXPECT_EQ(fault_lines(t.output), std::vector<std::string>{fault}) << t.output;
        EXPECT_TRUE(every_fault_says_what_mends_it(t.output)) << t.output;
        tool_run status = run_tool(*board, {"status"});
        EXPECT_EQ(fault_lines(status.output), std::vector<std::string>{fault}) << status.output;
    }
}

// A game file shorter than its header reads the same to status and check.
TEST_F(CheckDamage, StatusAndCheckAgreeOnAShortTable) {
    struct {
        size_t size;
        const char* state;
    } cases[] = {{0, "GWGLIMMR.GAM is empty (0 bytes)"},
                 {3, "GWGLIMMR.GAM is shorter than its header (3 bytes)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        game_files f = *played;
        // The header has 6 bytes, so 3 leaves half of it and 0 none. Both differ from a missing
        // file, and the messages must keep the three apart.
        f.table.resize(c.size);
        f.store(*board);
        tool_run status = run_tool(*board, {"status"});
        EXPECT_TRUE(contains(status.output, std::string("Phrases: ") + c.state)) << status.output;
        tool_run check = run_tool(*board, {"check"});
        EXPECT_TRUE(contains(check.output, c.state)) << check.output;
        EXPECT_FALSE(contains(check.output, "no GWGLIMMR.GAM")) << check.output;
    }
}

TEST(SysopToolE2E, ExitCodesSayWhatHappened) {
    // This board is made without the game's files, so every command that needs them must stop with
    // 2 and name GWSOURCE.TXT, while --version and --help still succeed.
    bbs_guard empty{make_bbs(1)};
    struct {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{}, 2, "usage: gwick-sysop COMMAND"},
        {{"check"}, 2, "GWSOURCE.TXT: cannot open it. Run gwick-sysop in the game directory"},
        {{"status"}, 2, "GWSOURCE.TXT: cannot open it."},
        {{"reset"}, 2, "GWSOURCE.TXT: cannot open it."},
        {{"check", "extra"}, 2, "usage:\n  gwick-sysop check"},
        {{"release", "1", "--bogus"}, 2, "usage:"},
        {{"bulletin", "--format", "pdf"}, 2, "usage:"},
        {{"--version"}, 0, "gwick-sysop (Glimmr Wick) 1.0.0\n"},
        {{"--help"}, 0, "  rename USER NAME"},
    };
    for (const auto& c : cases) {
        tool_run t = run_tool(empty.b, c.args);
        EXPECT_EQ(t.exit_code, c.code) << t.output;
        EXPECT_TRUE(contains(t.output, c.says)) << t.output;
    }
    // reset is among the commands above; even that one must not create a table in a directory that
    // holds no game.
    EXPECT_FALSE(path_exists(game_file(empty.b, PHRASE_TABLE_FILE)))
        << "a tool run outside a game directory made a game file";
}

// init makes a game directory a door plays in, owned by the door user, and
// never writes over one.
TEST(SysopToolE2E, InitMakesAGameDirectoryForTheDoorUser) {
    bbs_guard g{make_bbs(1)};
    std::string dir = g.b.root + "/newgame";
    // Only root may give files to another user, so as root the test uses a different owner and can
    // see the change. Any other user can name only himself, which still runs the option.
    const char* owner = geteuid() == 0 ? "nobody" : getpwuid(geteuid())->pw_name;
    struct passwd* pw = getpwnam(owner);
    ASSERT_NE(pw, nullptr);
    tool_run t = run_tool(g.b, {"init", dir, "--owner", owner});
    ASSERT_EQ(t.exit_code, 0) << t.output;
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    // The mask leaves out the file type and the special bits. Directory and files are writable for
    // the group, so that other members of the door's group can work on the game too.
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    for (const char* name : {"GWSOURCE.TXT", "GWICK.CFG", "GWWELCOM.SCR", "GWICK.HLP"}) {
        std::string path = dir + "/" + name;
        EXPECT_EQ(read_file(path), read_file(std::string(GWICK_SOURCE_DIR "/data/") + name));
        ASSERT_EQ(stat(path.c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, pw->pw_uid) << name;
        EXPECT_EQ(st.st_mode & 0777, 0664u) << name;
    }
    // The edited file stands for a sysop's own settings: the second init must refuse with 2 and
    // leave this text as it is.
    write_file(dir + "/GWICK.CFG", "edited");
    tool_run again = run_tool(g.b, {"init", dir});
    EXPECT_EQ(again.exit_code, 2) << again.output;
    EXPECT_TRUE(contains(again.output, "already holds a game")) << again.output;
    EXPECT_EQ(read_file(dir + "/GWICK.CFG"), "edited");
    // Points --samples at a directory without the sample files, which must be an error and not an
    // empty game directory reported as made.
    tool_run nowhere = run_tool(g.b, {"init", g.b.root + "/other", "--samples", g.b.root});
    EXPECT_EQ(nowhere.exit_code, 2) << nowhere.output;
    EXPECT_TRUE(contains(nowhere.output, "No samples found")) << nowhere.output;
}

// A board after one session, its player named with what a web page must
// escape (and a CP437 letter), and a second caller at the menu on node 2.
class Bulletin : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        board = new bbs(make_board(2));
        play_a_session(*board, 1, 1);
        // The report as the door left it, kept before any test renames the player, so the bulletin
        // can be compared with the door's own bytes.
        this_report = new std::string(read_file(game_file(*board, "GW_THIS.SCR")));
    }
    static void TearDownTestSuite() {
        remove_bbs(*board);
        delete board;
        delete this_report;
    }
    void SetUp() override { ASSERT_FALSE(HasFatalFailure()); }
    // Takes the options by value and adds the command in front and the control directory behind,
    // so each test names just the options it is about.
    tool_run bulletin(std::vector<std::string> args) {
        args.insert(args.begin(), "bulletin");
        args.insert(args.end(), {"--ctrl", board->ctrl_dir});
        return run_tool(*board, args);
    }
    // Writes only the player file. The board is shared by the suite, so a test that renames the
    // player has to set the old name again.
    static void rename_player(const char* name) {
        game_files f = game_files::load(*board);
        player_rec p = f.player(1);
        std::snprintf(p.name, sizeof p.name, "%s", name);
        f.set_player(1, p);
        write_file(game_file(*board, PLAYER_FILE), f.players);
    }
    static bbs* board;
    static std::string* this_report;
};
bbs* Bulletin::board = nullptr;
std::string* Bulletin::this_report = nullptr;

TEST_F(Bulletin, AnsiIsTheReportAsTheDoorWritesItWithTheBoardAfter) {
    tool_run t = bulletin({});
    EXPECT_EQ(t.exit_code, 0) << t.output;
    // An empty report would match the start of any output, so the next comparison means something
    // only after this.
    ASSERT_FALSE(this_report->empty());
    EXPECT_EQ(t.output.substr(0, this_report->size()), *this_report);
    EXPECT_TRUE(contains(t.output, "\x01H\x01YPhrases on the board\x01N\r\n")) << t.output;
    std::string solved = game_files::load(*board).slot(1).phrase_text;
    // The literal is split after \\x01 because a hex escape takes every hex digit that follows:
    // with the C joined on, the compiler would read \\x01C as one character.
    EXPECT_TRUE(contains(t.output, "  1  " + solved +
                                       "  \x01"
                                       "C(solved by Test Caller)"))
        << t.output;
    // An open phrase must appear as its board shows it. Printing phrase_text here, as for the
    // solved one, would give the answer away in a public bulletin.
    std::string open_one = game_files::load(*board).slot(2).shown_text;
    EXPECT_TRUE(contains(t.output, "  2  " + open_one +
                                       "  \x01"
                                       "C(open)"))
        << t.output;
    EXPECT_TRUE(contains(t.output, "Nobody is playing right now.")) << t.output;
}

TEST_F(Bulletin, TextHasNoCodesAndNamesWhoIsPlaying) {
    door_guard dg;
    ASSERT_TRUE(open_menu(&dg.d, *board, 2, numbered_caller(2)));
    mark_node_in_use(*board, 2, 2);
    tool_run t = bulletin({"--format", "text"});
    // The node is cleared and the door ended before the results are checked, so the other tests of
    // the suite find nobody playing.
    set_node(*board, 2, node_rec{});
    door_send(&dg.d, "Q");
    EXPECT_EQ(door_wait_exit(&dg.d), 1);
    EXPECT_EQ(t.exit_code, 0) << t.output;
    EXPECT_TRUE(contains(t.output, "Champion: Test Caller with")) << t.output;
    EXPECT_TRUE(contains(t.output, "Phrases on the board\r\n")) << t.output;
    std::string solved = game_files::load(*board).slot(1).phrase_text;
    EXPECT_TRUE(contains(t.output, solved + "  (solved by Test Caller)")) << t.output;
    EXPECT_TRUE(contains(t.output, "Playing now\r\nNode   2  Second Caller\r\n")) << t.output;
    EXPECT_FALSE(contains(t.output, "\x01")) << t.output;
    EXPECT_FALSE(contains(t.output, "\x1b")) << t.output;
}

TEST_F(Bulletin, HtmlIsOneSafePageWithEveryNameEscaped) {
    // The name holds each kind of character that matters: angle brackets, an ampersand, an
    // apostrophe, and 0x82, which is é in CP437 and must come out as the two UTF-8 bytes C3 A9.
    rename_player("<b>Ann & 'Co\x82</b>");
    std::string page_path = board->root + "/scores.html";
    tool_run t = bulletin({"--format", "html", "-o", page_path});
    EXPECT_EQ(t.exit_code, 0) << t.output;
    std::string page = read_file(page_path);
    // Set back as soon as the page has been read. The checks below work on the copy in memory, so
    // they don't need the name in the file any more.
    rename_player("Test Caller");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page;
    EXPECT_TRUE(contains(page, "<meta name=\"viewport\" content=\"width=device-width, "
                               "initial-scale=1\">"));
    EXPECT_TRUE(contains(page, "&lt;b&gt;Ann &amp; &#39;Co\xc3\xa9&lt;/b&gt;")) << page;
    EXPECT_FALSE(contains(page, "<b>Ann")) << page;
    // The page has to stand on its own: no script and no reference to anything that a browser
    // would fetch from elsewhere.
    for (const char* outside : {"<script", "src=", "href=", "http:", "https:", "@import", "url("})
        EXPECT_FALSE(contains(page, outside)) << outside;
    EXPECT_TRUE(contains(page, "<h2>This month's leaders</h2>")) << page;
    std::string solved = game_files::load(*board).slot(1).phrase_text;
    EXPECT_TRUE(contains(page, "<td class=\"board\">" + solved + "</td><td>solved by &lt;b&gt;Ann"))
        << page;
    // No half-written page may be left beside the finished one.
    EXPECT_FALSE(path_exists(page_path + ".new"));
}

TEST_F(Bulletin, LastMonthIsTheReportTheRollOverLeft) {
    std::string last = game_file(*board, "GW_LAST.SCR");
    tool_run first = bulletin({"--month", "last", "--format", "text"});
    EXPECT_EQ(first.exit_code, 0) << first.output;
    EXPECT_TRUE(contains(first.output, "There is no score data for last month.")) << first.output;
    EXPECT_TRUE(contains(first.output, "Phrases on the board")) << first.output;
    // Also proves that the file was there until now, so the first run read it and did not make up
    // its text.
    ASSERT_EQ(unlink(last.c_str()), 0);
    tool_run none = bulletin({"--month", "last"});
    EXPECT_EQ(none.exit_code, 2) << none.output;
    EXPECT_TRUE(contains(none.output, "GW_LAST.SCR: cannot open it")) << none.output;
    // A report written by hand, with leading spaces and characters that HTML must escape. Its
    // first line, without the spaces, has to become the title of the page, with the apostrophe as
    // &#39;.
    write_file(last, "          Glimmr Wick Score Report for Nov '26\r\n\r\nAnn & Bob  500\r\n");
    tool_run page = bulletin({"--month", "last", "--format", "html"});
    unlink(last.c_str());
    EXPECT_EQ(page.exit_code, 0) << page.output;
    EXPECT_TRUE(contains(page.output, "<title>Glimmr Wick Score Report for Nov &#39;26</title>"))
        << page.output;
    EXPECT_TRUE(contains(page.output, "<pre>")) << page.output;
    EXPECT_TRUE(contains(page.output, "Ann &amp; Bob  500")) << page.output;
}

// The page as a browser shows it: headless Chromium reads the text back and
// takes screenshots the size of a phone and of a desktop window.
bool have_chromium() {
    // Looks for the program first and tries the install script only without it. The second look is
    // needed because a script that ends well doesn't prove that the command can be found.
    if (std::system("command -v chromium >/dev/null 2>&1") == 0) return true;
    std::string install = "bash '" GWICK_SOURCE_DIR "/tools/ensure-packages.sh' chromium "
                          ">/dev/null 2>&1";
    return std::system(install.c_str()) == 0 &&
           std::system("command -v chromium >/dev/null 2>&1") == 0;
}

// Width and height from a PNG's IHDR chunk, or 0 x 0.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
    // A PNG starts with 8 signature bytes, then the length and the type of the IHDR chunk with 4
    // each, so the width is at 16, the height at 20, and 24 bytes are the least needed. The
    // compare skips the first byte, which isn't a letter.
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        // The numbers are stored with the high byte first: 00 00 01 9C gives 1 × 256 + 156 = 412.
        // Without the cast to uint8_t a byte such as 9C could be negative as a char and spoil the
        // higher bits.
        for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

TEST_F(Bulletin, PageRendersInHeadlessChromium) {
    // A machine without the browser skips the test and doesn't fail it, since that says nothing
    // about the page.
    if (!have_chromium()) GTEST_SKIP() << "chromium could not be installed";
    std::string page = board->root + "/scores.html";
    ASSERT_EQ(bulletin({"--format", "html", "-o", page}).exit_code, 0);
    // The browser gets a profile directory under the board, apart from any the user has. Chromium
    // refuses to start as root with its sandbox on, hence --no-sandbox.
    std::string browser = "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                          "--user-data-dir='" +
                          board->root + "/chromium' ";
    std::string dom = board->root + "/dom.html";
    ASSERT_EQ(
        std::system(
            (browser + "--dump-dom 'file://" + page + "' >'" + dom + "' 2>/dev/null").c_str()),
        0);
    // This is the document after the browser has parsed it, so text lost through broken markup
    // would be missing here even if the file contains it.
    std::string text = read_file(dom);
    for (const char* part : {"This month's leaders", "Test Caller", "Phrases on the board",
                             "solved by Test Caller", "Playing now", "Champion: Test Caller"})
        EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
    struct {
        int width, height;
    } windows[] = {{412, 915}, {1280, 800}};
    for (const auto& w : windows) {
        std::string shot = board->root + "/shot.png";
        // Removes the picture of the previous size, so a browser that wrote nothing can't pass
        // with the old file.
        unlink(shot.c_str());
        std::string size = std::to_string(w.width) + "," + std::to_string(w.height);
        std::string command = browser + "--screenshot='" + shot + "' --window-size=" + size +
                              " 'file://" + page + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // A missing or broken picture reads as 0 x 0 and fails here too, not only one of the wrong
        // size.
        EXPECT_EQ(png_size(read_file(shot)), std::make_pair(uint32_t(w.width), uint32_t(w.height)))
            << size;
    }
}

} // namespace

// GWICK.LOG as real doors write it: a line for the start and one for the end
// of every session with how it ended, the refusals and errors the caller was
// shown with the system's reason, a long wait for a locked file, --log for
// another path, and a game that plays on when the log cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "game_board.h"
#include "players/players.h"
#include "range_locks.h"

namespace {

// The expected log texts below depend on this board's size: "1 of 1 nodes" in the start line and
// "1 sentences" in the index line.
bbs make_board() {
    return make_game_board(1, board_config("Log board", 5, 60), ONE_SENTENCE);
}

std::string log_of(const bbs& b) {
    return read_file(game_file(b, "GWICK.LOG"));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One way for a session to end. The name becomes part of the test's own name, so it must be unique
// and hold only letters and digits; logged is all the text after "end: " on the session's last
// line.
struct ending_case {
    const char* name;
    // Only sets the ending off and need not wait for it: the test body waits for the door to exit
    // before it reads the log.
    std::function<void(const bbs&, door*)> end; // from the main menu
    const char* logged;
};

// GoogleTest calls this to describe a failing parameter; without it the struct would be printed as
// raw bytes.
void PrintTo(const ending_case& c, std::ostream* os) {
    *os << c.name;
}

class LogEnding : public testing::TestWithParam<ending_case> {};

// Each line is "YYYY-MM-DD HH:MM:SS node N Caller: text".
TEST_P(LogEnding, StartAndEndAreLoggedWithHowTheSessionEnded) {
    bbs_guard g{make_board()};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(open_menu_and_idle(d, g.b, 1, caller_info{}));
    GetParam().end(g.b, d);
    door_wait_exit(d);
    std::string log = log_of(g.b);
    EXPECT_TRUE(contains(log, " node 1 Test Caller: start: Glimmr Wick, 1 of 1 nodes")) << log;
    // The newline in the pattern makes the reason match to the end of the line, so "quit" followed
    // by more text would fail.
    EXPECT_TRUE(contains(log, std::string(" node 1 Test Caller: end: ") + GetParam().logged + "\n"))
        << log;
    // The date and time take 19 characters and a space follows. This has to be an ASSERT, since a
    // shorter log would be indexed past its end below: 4 is the first dash of the date, 13 the
    // first colon of the time.
    ASSERT_GE(log.size(), 20u);
    EXPECT_EQ(log[4], '-');
    EXPECT_EQ(log[13], ':');
    EXPECT_EQ(log.back(), '\n');
}

const ending_case ENDINGS[] = {
    {"Quit", [](const bbs&, door* d) { door_send(d, "Q"); }, "quit"},
    {"HangUp", [](const bbs&, door* d) { door_hangup(d); }, "hang-up"},
    {"Terminated", [](const bbs&, door* d) { door_signal(d, SIGTERM); }, "signal (SIGTERM)"},
    {"TimeUsedUp", [](const bbs& b, door*) { set_bbs_clock(b, 4000); }, "time used up"},
    {"Asleep",
     [](const bbs& b, door* d) {
         // Two steps, so that the door can ring its five-bell warning before the clock reaches the
         // limit. The result of the wait is not checked; the logged reason decides the test.
         set_bbs_clock(b, 250);
         door_expect(d, "\a\a\a\a\a", 3000);
         set_bbs_clock(b, 310);
     },
     "idle too long"},
    {"Interrupted", [](const bbs& b, door*) { set_node_flags(b, 1, NODE_INTERRUPT, 0); },
     "interrupted by the host"},
};

INSTANTIATE_TEST_SUITE_P(Endings, LogEnding, testing::ValuesIn(ENDINGS),
                         [](const testing::TestParamInfo<ending_case>& test) {
                             return std::string(test.param.name);
                         });

TEST(DoorLogE2E, RefusalsAndErrorsAreLoggedWithTheSystemsReason) {
    bbs_guard g{make_board()};
    {
        door_guard dg;
        caller_info c;
        c.terminal = 'N';
        ASSERT_TRUE(start_door(&dg.d, g.b, 1, c));
        ASSERT_TRUE(door_expect(&dg.d, "requires ANSI")) << dg.d.output;
        door_send(&dg.d, " ");
        door_wait_exit(&dg.d);
    }
    std::string log = log_of(g.b);
    EXPECT_TRUE(contains(log, "node 1 Test Caller: shown: Sorry, this door requires ANSI.")) << log;
    EXPECT_TRUE(contains(log, "node 1 Test Caller: end: refused at start-up\n")) << log;

    std::string node_dab = g.b.ctrl_dir + "NODE.DAB";
    std::string saved = read_file(node_dab);
    ASSERT_EQ(unlink(node_dab.c_str()), 0);
    {
        door_guard dg;
        ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}));
        door_wait_exit(&dg.d);
    }
    write_file(node_dab, saved);
    // Read again, because the first copy was taken before the second door ran.
    log = log_of(g.b);
    EXPECT_TRUE(contains(log, "shown: Error opening " + node_dab + " (No such file or directory)"))
        << log;
}

// A door that waits more than a second for a file another node holds says
// so in the log once it has it.
TEST(DoorLogE2E, ALongWaitForALockedFileIsLogged) {
    bbs_guard g{make_board()};
    {
        door_guard dg;
        ASSERT_TRUE(open_menu(&dg.d, g.b, 1, caller_info{}));
        door_send(&dg.d, "Q");
        door_wait_exit(&dg.d);
    }
    // Start 0 with length 0 locks the whole file, however long it grows. The test process holds
    // the lock, so the door, a process of its own, has to wait until the descriptor is closed.
    int fd = outside_lock(game_file(g.b, PLAYER_FILE), F_WRLCK, 0, 0);
    ASSERT_GE(fd, 0);
    door_guard dg;
    ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}));
    ASSERT_TRUE(door_expect(&dg.d, "[Press any key]", 10000)) << dg.d.output;
    door_send(&dg.d, " ");
    // The log line is matched as "waited 1.", so the wait must last at least one second and less
    // than two. Holding for 1.6 leaves 0.6 seconds for a door slow to reach the lock and 0.4 for
    // one slow to notice the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    close(fd);
    ASSERT_TRUE(reach(&dg.d, "Your Choice > ")) << dg.d.output;
    door_send(&dg.d, "Q");
    door_wait_exit(&dg.d);
    std::string log = log_of(g.b);
    EXPECT_TRUE(contains(log, "node 1 Test Caller: waited 1.")) << log;
}

TEST(DoorLogE2E, LogOptionNamesAnotherFileAndAnUnwritableLogStopsNothing) {
    bbs_guard g{make_board()};
    std::string elsewhere = g.b.root + "/door.log";
    // These replace the rig's own arguments, so the node directory has to be given again.
    std::vector<std::string> args = {"N:" + node_dir(g.b, 1), "--log", elsewhere};
    {
        door_guard dg;
        ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}, &args));
        ASSERT_TRUE(reach(&dg.d, "Your Choice > ")) << dg.d.output;
        door_send(&dg.d, "Q");
        // A plain quit exits with 1, as a refusal does, so only the log line below tells the two
        // apart.
        EXPECT_EQ(door_wait_exit(&dg.d), 1);
    }
    EXPECT_TRUE(contains(read_file(elsewhere), "node 1 Test Caller: end: quit\n"));
    EXPECT_FALSE(path_exists(game_file(g.b, "GWICK.LOG")));

    std::vector<std::string> nowhere = {"N:" + node_dir(g.b, 1), "--log",
                                        g.b.root + "/no/such/dir/door.log"};
    door_guard dg;
    ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}, &nowhere));
    ASSERT_TRUE(reach(&dg.d, "Your Choice > ")) << dg.d.output;
    door_send(&dg.d, "Q");
    EXPECT_EQ(door_wait_exit(&dg.d), 1);
}

// One quitting session on node 1; what it logged.
std::string quit_session(const bbs& b) {
    door_guard dg;
    if (!open_menu(&dg.d, b, 1, caller_info{})) return "(no menu) " + dg.d.output;
    door_send(&dg.d, "Q");
    door_wait_exit(&dg.d);
    return log_of(b);
}

TEST(DoorLogE2E, TheRollOverTheClearingAndTheRebuildAreLogged) {
    bbs_guard g{make_board()};
    std::string first = quit_session(g.b);
    EXPECT_TRUE(contains(first, "index: GWINDEX.GAM rebuilt, 1 sentences")) << first;
    // Forty days is longer than any month, so the month changes whatever day the test runs on.
    set_bbs_clock(g.b, 40 * 86400);
    std::string log = quit_session(g.b);
    EXPECT_TRUE(contains(log, "node 1 Test Caller: roll-over: month ")) << log;
    EXPECT_TRUE(contains(log, "node 1 Test Caller: clearing: the board and the index are cleared"))
        << log;
    // The log holds both sessions, so rfind picks the second one's end. A missing roll-over gives
    // npos, the largest value, and fails here too.
    EXPECT_LT(log.find("roll-over: "), log.rfind("end: quit")) << log;
}

TEST(DoorLogE2E, AMessageTheClosingScreenWipesIsInTheLog) {
    bbs_guard g{make_board()};
    ASSERT_EQ(unlink(game_file(g.b, "GWSOURCE.TXT").c_str()), 0);
    door_guard dg;
    ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}));
    // The number of key prompts before the door gives up is left open: up to three are answered,
    // and the loop stops once exit_code is no longer -1, its value while the door runs.
    for (int i = 0; i < 3 && dg.d.exit_code == -1; ++i) {
        door_expect(&dg.d, "[Press any key]", 3000);
        door_send(&dg.d, " ");
    }
    door_wait_exit(&dg.d);
    std::string log = log_of(g.b);
    EXPECT_TRUE(contains(log, "node 1 Test Caller: shown: Can't open sentence file!")) << log;
    EXPECT_TRUE(contains(log, "node 1 Test Caller: end: ")) << log;
}

} // namespace

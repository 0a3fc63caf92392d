// The wait log of the stress run and the benchmarks (GWICK_WAIT_LOG): each
// wait for a file another node held as one line, and as the door ends how
// many locks it asked for and how many of those had to wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "file_bytes.h"
#include "game_board.h"
#include "players/players.h"
#include "range_locks.h"

namespace {

struct lock_tally_line {
    int lines = 0; // "locks" lines in the log
    long asked = -1, waited = -1;
};

lock_tally_line tally_of(const std::string& log) {
    lock_tally_line t;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("locks ", 0) != 0) continue;
        ++t.lines;
        std::sscanf(line.c_str(), "locks %ld %ld", &t.asked, &t.waited);
    }
    return t;
}

// Lines of a wait that ended with the file had ("<ms> 1 <file> <when>"),
// and the files they name.
int waits_taken(const std::string& log, std::string* files = nullptr) {
    std::istringstream in(log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        unsigned long ms = 0;
        int taken = 0;
        char file[64] = "";
        if (line.rfind("locks ", 0) != 0 && line.rfind("hold ", 0) != 0 &&
            std::sscanf(line.c_str(), "%lu %d %63s", &ms, &taken, file) >= 2 && taken == 1) {
            ++n;
            if (files) *files += std::string(file) + " ";
        }
    }
    return n;
}

// True once the kernel shows a request waiting for a lock on the file, as a
// door waiting for the lock does; false after about five seconds.
bool someone_waits_for(const std::string& path) {
    struct stat about = {};
    if (stat(path.c_str(), &about) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu ", major(about.st_dev), minor(about.st_dev),
                  static_cast<unsigned long>(about.st_ino));
    for (int i = 0; i < 500; ++i) {
        std::istringstream locks(read_file("/proc/locks"));
        std::string line;
        while (std::getline(locks, line))
            if (line.find("->") != std::string::npos && line.find(id) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void play_to_menu_and_quit(door* d) {
    ASSERT_TRUE(reach(d, "Your Choice > ")) << d->output;
    door_send(d, "Q");
    EXPECT_EQ(door_wait_exit(d), 1);
}

TEST(WaitLogE2E, TheDoorCountsItsLocksAndTheOnesThatHadToWait) {
    bbs_guard g{make_game_board(1, board_config("Wait board", 5, 60), ONE_SENTENCE)};
    std::string log = g.b.root + "/waits";
    std::vector<std::string> env = {"GWICK_WAIT_LOG=" + log};
    // A first session makes the caller a returning player, as both below are.
    for (int session = 0; session < 2; ++session) {
        if (session == 1) write_file(log, "");
        door_guard dg;
        ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}, nullptr, env));
        ASSERT_TRUE(door_expect(&dg.d, "[Press any key]", 10000)) << dg.d.output;
        door_send(&dg.d, " ");
        play_to_menu_and_quit(&dg.d);
    }
    lock_tally_line alone = tally_of(read_file(log));
    EXPECT_EQ(alone.lines, 1) << read_file(log);
    EXPECT_GT(alone.asked, 0);
    EXPECT_EQ(alone.waited, 0);
    EXPECT_EQ(waits_taken(read_file(log)), 0);

    // The same session again, with the player file held by another program
    // while the door logs in: one lock waits, every other goes through.
    // The log itself is held too, as another door adding its line holds it
    // for a moment: a line is never dropped for that.
    write_file(log, "");
    std::string players = game_file(g.b, PLAYER_FILE);
    int held = outside_lock(players, F_WRLCK, 0, 0);
    ASSERT_GE(held, 0);
    int log_held = outside_lock(log, F_WRLCK, 0, 0);
    ASSERT_GE(log_held, 0);
    door_guard dg;
    ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}, nullptr, env));
    ASSERT_TRUE(door_expect(&dg.d, "[Press any key]", 10000)) << dg.d.output;
    door_send(&dg.d, " ");
    bool waited = someone_waits_for(players);
    close(held);
    ASSERT_TRUE(waited) << "the door never waited for the player file";
    play_to_menu_and_quit(&dg.d);
    close(log_held);
    lock_tally_line busy = tally_of(read_file(log));
    EXPECT_EQ(busy.lines, 1) << read_file(log);
    EXPECT_EQ(busy.waited, 1) << read_file(log);
    EXPECT_EQ(busy.asked, alone.asked) << read_file(log);
    std::string files;
    EXPECT_EQ(waits_taken(read_file(log), &files), 1) << read_file(log);
    EXPECT_EQ(files, std::string(PLAYER_FILE) + " ") << read_file(log);
}

} // namespace

// A caller idle at a prompt costs next to nothing and still meets every
// moment that is due: the host's interrupt reaches a caller sitting at the
// main menu within three seconds, a moved clock wakes a sleeping door for
// its bells and its end, and random key bursts cut across reads anywhere
// leave no spinning door behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "game_board.h"

namespace {

const char* const INTERRUPTED = "\r\n\r\n\r\n\x1b[1m\x1b[31mSorry, you are being interrupted.";
const char* const ASLEEP = "Sorry, but you seem to be asleep.";

bbs make_board() {
    return make_game_board(1, board_config("Idle board", 5, 60), ONE_SENTENCE);
}

// CPU seconds the door has used so far.
double cpu_seconds(const door& d) {
    return door_cpu_seconds(door_cpu_ticks(d));
}

TEST(IdleE2E, HostInterruptReachesACallerIdleAtTheMenu) {
    bbs_guard g{make_board()};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(open_menu_and_idle(d, g.b, 1, caller_info{}));
    set_node_flags(g.b, 1, NODE_INTERRUPT, 0);
    EXPECT_TRUE(door_expect(d, INTERRUPTED, 3000)) << door_take(d);
    EXPECT_EQ(door_wait_exit(d), 1);
}

TEST(IdleE2E, AMovedClockWakesTheDoorForTheBellsAndTheEnd) {
    bbs_guard g{make_board()};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(open_menu_and_idle(d, g.b, 1, caller_info{}));
    set_bbs_clock(g.b, 250);
    EXPECT_TRUE(door_expect(d, "\a\a\a\a\a", 3000)) << door_take(d);
    set_bbs_clock(g.b, 310);
    EXPECT_TRUE(door_expect(d, ASLEEP, 3000)) << door_take(d);
    EXPECT_EQ(door_wait_exit(d), 1);
}

// Random control-key bursts, escape sequences among them, cut into reads at
// random points with random gaps, typed ahead at whatever prompt the door is
// at. However the bytes fall, the door must not be left spinning once the
// typing stops. Letters that quit or change the player (Q, X) are left out.
std::string random_burst(unsigned* state) {
    static const std::string alphabet =
        std::string("\x01\x03\x08\t\n\r\x10\x15\x1a\x1e\x1f\x7f", 12) + std::string(8, '\x1b') +
        "[[[OO~~12345ABCDEFH;";
    int length = 1 + int(rand_r(state) % 12);
    std::string burst;
    for (int i = 0; i < length; ++i)
        burst.push_back(alphabet[size_t(rand_r(state)) % alphabet.size()]);
    return burst;
}

TEST(IdleE2E, RandomKeyBurstsSplitAtRandomLeaveNoSpinningDoor) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        bbs_guard g{make_board()};
        door_guard dg;
        door* d = &dg.d;
        ASSERT_TRUE(start_door(d, g.b, 1, caller_info{}));
        ASSERT_TRUE(door_expect(d, "[Press any key]", 10000)) << d->output;
        unsigned state = seed;
        for (int burst = 0; burst < 40; ++burst) {
            std::string keys = random_burst(&state);
            size_t cut = size_t(rand_r(&state)) % (keys.size() + 1);
            door_send(d, keys.substr(0, cut));
            std::this_thread::sleep_for(std::chrono::milliseconds(rand_r(&state) % 60));
            door_send(d, keys.substr(cut));
            door_drain(d, int(rand_r(&state) % 80));
        }
        door_drain(d, 500);
        if (d->exit_code != -1) continue; // the keys ended the session
        double before = cpu_seconds(*d);
        door_drain(d, 1500);
        ASSERT_GE(before, 0);
        EXPECT_LT(cpu_seconds(*d) - before, 0.15) << "CPU seconds in 1.5 s with nobody typing";
    }
}

} // namespace

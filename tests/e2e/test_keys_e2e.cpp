// Keys as a telnet caller types them: control keys in bursts, split across
// reads, an ESC at the end of one read and its follower in the next. The
// real door must read them all and then sleep while nobody types, not spin.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host_rig.h"

namespace {

const std::string SAMPLE_DATA = std::string(GWICK_SOURCE_DIR) + "/data";
// A door waiting for a key wakes once per 55 ms tick: far below this share
// of a processor. A door that spins takes all of one.
constexpr double IDLE_CPU_LIMIT = 0.05;

class KeyBursts : public ::testing::Test {
  protected:
    void SetUp() override {
        b = make_bbs(1, SAMPLE_DATA);
        mark_node_in_use(b, 1, 1, 0);
    }
    void TearDown() override {
        door_cleanup(&d);
        remove_bbs(b);
    }

    // The share of a processor the door uses while nobody types for ms.
    double idle_share(int ms) {
        long before = door_cpu_ticks(d);
        auto start = std::chrono::steady_clock::now();
        door_drain(&d, ms);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long after = door_cpu_ticks(d);
        EXPECT_GE(before, 0);
        EXPECT_GE(after, before);
        return door_cpu_seconds(after - before) / seconds;
    }

    bbs b;
    door d;
};

// Two bursts typed during the welcome pause, the second 31 ms after the
// first: the keys carry the door through the pause and the menu's Enter to
// a guess, where it waits; the first burst ends in an ESC that the second
// one's Ctrl-U follows in another read.
TEST_F(KeyBursts, TheDoorSleepsAtTheGuessAfterAnEscSplitAcrossReads) {
    ASSERT_TRUE(start_door(&d, b, 1, caller_info{}));
    ASSERT_TRUE(door_expect(&d, "[Press any key]")) << d.output;
    door_send(&d, "\t\x1f\r\x1e\x1a\x1f\x01\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(31));
    door_send(&d, "\x15\r\x10\x1a");
    ASSERT_TRUE(door_expect(&d, "Enter your guess: ", 10000)) << d.output;
    EXPECT_LT(idle_share(1000), IDLE_CPU_LIMIT) << d.output;
}

// The smallest form, at the main menu: an ESC ending one read and an
// ordinary byte starting the next, less than 50 ms later. Each follower is
// one the menu ignores, so the door stays at the menu.
TEST_F(KeyBursts, TheDoorSleepsAtTheMenuAfterEscAndAnyFollowerInTheNextRead) {
    const char followers[] = {'\t', '\x1a', '\x1f', '\x01', ' ', '~', '\x1b'};
    ASSERT_TRUE(start_door(&d, b, 1, caller_info{}));
    // The welcome pause and the one after the sentence index is built.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(door_expect(&d, "[Press any key]")) << d.output;
        door_send(&d, " ");
    }
    ASSERT_TRUE(door_expect(&d, "Your Choice > ")) << d.output;
    for (char follower : followers) {
        SCOPED_TRACE(int(follower));
        door_send(&d, "\x1b");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        door_send(&d, std::string(1, follower));
        EXPECT_LT(idle_share(500), IDLE_CPU_LIMIT);
    }
    // Still at the menu, and still reading keys.
    door_send(&d, "Q");
    EXPECT_EQ(door_wait_exit(&d), 1) << d.output;
}

} // namespace

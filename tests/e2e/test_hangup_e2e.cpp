// Nobody waits for a caller who has gone: wherever the connection is lost
// (at the menu, in mid-guess, in the pause after a wrong guess, at a page
// pause), the door releases the phrase, saves the player and ends at once.
// A host that sends SIGHUP and kills the door a second later must find the
// board and the player file as a normal end leaves them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "game_board.h"

namespace {

// What the host gives a door before it kills it.
constexpr int HOST_PATIENCE_MS = 1000;

bbs make_board() {
    return make_game_board(1, board_config("Hang-up board", 5, 60), ONE_SENTENCE);
}

// How the connection goes: the terminal closed, or the host's SIGHUP.
struct ending {
    const char* name;
    void (*end)(door*);
};

void PrintTo(const ending& e, std::ostream* os) {
    *os << e.name;
}

const ending ENDINGS[] = {
    {"HangUp", [](door* d) { door_hangup(d); }},
    {"Sighup", [](door* d) { door_signal(d, SIGHUP); }},
};

// Ends the connection, gives the door the host's patience, then kills it.
// The door's own exit code (1) when it ended in time, -2 when it was killed.
int end_like_the_host(door* d, const ending& e, int* took_ms) {
    auto start = std::chrono::steady_clock::now();
    e.end(d);
    int code = door_wait_exit(d, HOST_PATIENCE_MS);
    *took_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count());
    if (code == -1) {
        door_signal(d, SIGKILL);
        code = door_wait_exit(d);
    }
    return code;
}

class HostEnding : public testing::TestWithParam<ending> {};

TEST_P(HostEnding, AtTheMenuTheDoorEndsAtOnce) {
    bbs_guard g{make_board()};
    door_guard dg;
    ASSERT_TRUE(open_menu(&dg.d, g.b, 1, caller_info{}));
    int took = 0;
    EXPECT_EQ(end_like_the_host(&dg.d, GetParam(), &took), 1) << "still running after " << took;
    EXPECT_EQ(stored_player(g.b, 1).user_number, 1);
}

TEST_P(HostEnding, InMidGuessThePlayIsReleasedAndSaved) {
    bbs_guard g{make_board()};
    door_guard dg;
    ASSERT_TRUE(play_to_second_guess(&dg.d, g.b, 1, caller_info{}, "a", true));
    int took = 0;
    EXPECT_EQ(end_like_the_host(&dg.d, GetParam(), &took), 1) << "still running after " << took;
    expect_unwound_after_the_as(g.b);
}

TEST_P(HostEnding, InThePauseAfterAWrongGuessThePlayIsReleasedAndSaved) {
    bbs_guard g{make_board()};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(play_to_second_guess(d, g.b, 1, caller_info{}, "a", true));
    door_send(d, "z");
    ASSERT_TRUE(door_expect(d, "is an incorrect guess."));
    int took = 0;
    EXPECT_EQ(end_like_the_host(d, GetParam(), &took), 1) << "still running after " << took;
    expect_unwound_after_the_as(g.b);
}

TEST_P(HostEnding, AtThePauseAfterASolveThePlayIsReleasedAndSaved) {
    bbs_guard g{make_board()};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(play_to_second_guess(d, g.b, 1, caller_info{}, "a", true));
    door_send(d, "bcd");
    ASSERT_TRUE(door_expect(d, "[Press any key]"));
    int took = 0;
    EXPECT_EQ(end_like_the_host(d, GetParam(), &took), 1) << "still running after " << took;
    phrase_rec slot = stored_phrase(g.b, 1);
    EXPECT_EQ(slot.being_played, 0);
    EXPECT_EQ(slot.letters_shown, 5);
    player_rec p = stored_player(g.b, 1);
    EXPECT_EQ(p.solved, 1);
    EXPECT_EQ(p.score, 50 + 100 + 250);
}

INSTANTIATE_TEST_SUITE_P(HangupE2E, HostEnding, testing::ValuesIn(ENDINGS),
                         [](const testing::TestParamInfo<ending>& test) {
                             return std::string(test.param.name);
                         });

} // namespace

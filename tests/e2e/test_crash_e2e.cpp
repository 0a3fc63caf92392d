// How a door leaves the board when its session ends in the middle of a
// guess: a kill leaves the phrase marked as being played, while a hang-up,
// SIGHUP or SIGTERM unwind the play, free the phrase and save the score so
// far. Ctrl-Break (SIGINT) during a guess ends nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "game_board.h"

namespace {

// Five phrases, 60 seconds a guess.
bbs make_board(int nodes) {
    return make_game_board(nodes, board_config("Crash board", 5, 60), ONE_SENTENCE);
}

// Starts a door for the first caller, draws the phrase, reveals the two A's
// and leaves the door waiting at the next guess.
testing::AssertionResult play_into_second_guess(door* d, const bbs& b) {
    return play_to_second_guess(d, b, 1, caller_info{}, "a", true);
}

TEST(CrashE2E, KilledDoorLeavesThePhraseMarkedAndClosedToTheNextDoor) {
    bbs_guard g{make_board(2)};
    door_guard first_g;
    door* first = &first_g.d;
    ASSERT_TRUE(play_into_second_guess(first, g.b));
    door_signal(first, SIGKILL);
    EXPECT_EQ(door_wait_exit(first), -2);

    phrase_rec slot = stored_phrase(g.b, 1);
    EXPECT_EQ(slot.being_played, -1);
    EXPECT_EQ(slot.last_player, 1);
    // The play's progress lived only in the dead door's memory.
    EXPECT_EQ(slot.letters_shown, 0);
    EXPECT_STREQ(slot.shown_text, "___ __");
    player_rec p = stored_player(g.b, 1);
    EXPECT_EQ(p.score, 0);
    EXPECT_EQ(p.plays, 0);

    door_guard second_g;
    door* second = &second_g.d;
    ASSERT_TRUE(open_menu(second, g.b, 2, numbered_caller(2)));
    door_send(second, "1\r");
    EXPECT_TRUE(reach(second, "That phrase is being played by another user."));
    ASSERT_TRUE(reach(second, "Your Choice > "));
    door_send(second, "Q");
    EXPECT_EQ(door_wait_exit(second), 1);
    EXPECT_EQ(stored_phrase(g.b, 1).being_played, -1);
}

// The ways the host ends a session that the door unwinds from.
struct unwinding_ending {
    const char* name;
    void (*end)(door*);
};

const unwinding_ending UNWINDING_ENDINGS[] = {
    {"HangUp", [](door* d) { door_hangup(d); }},
    {"Sighup", [](door* d) { door_signal(d, SIGHUP); }},
    {"Sigterm", [](door* d) { door_signal(d, SIGTERM); }},
};

class UnwindingEnding : public testing::TestWithParam<unwinding_ending> {};

TEST_P(UnwindingEnding, FreesThePhraseAndSavesTheScoreSoFar) {
    bbs_guard g{make_board(1)};
    door_guard door_g;
    door* d = &door_g.d;
    ASSERT_TRUE(play_into_second_guess(d, g.b));
    GetParam().end(d);
    EXPECT_EQ(door_wait_exit(d), 1);

    expect_unwound_after_the_as(g.b);
    phrase_rec slot = stored_phrase(g.b, 1);
    EXPECT_EQ(slot.last_player, 1);
    EXPECT_EQ(slot.letters_total, 5);
    EXPECT_EQ(stored_player(g.b, 1).solved, 0);
}

INSTANTIATE_TEST_SUITE_P(CrashE2E, UnwindingEnding, testing::ValuesIn(UNWINDING_ENDINGS),
                         [](const testing::TestParamInfo<unwinding_ending>& test) {
                             return std::string(test.param.name);
                         });

// Ctrl-Break during a guess is ignored: the countdown goes on and the caller
// finishes the phrase.
TEST(CrashE2E, CtrlBreakDuringAGuessDoesNotEndTheDoor) {
    bbs_guard g{make_board(1)};
    door_guard door_g;
    door* d = &door_g.d;
    ASSERT_TRUE(play_into_second_guess(d, g.b));
    door_signal(d, SIGINT);
    door_drain(d, 300);
    ASSERT_EQ(d->exit_code, -1) << "the door ended on SIGINT";
    EXPECT_EQ(stored_phrase(g.b, 1).being_played, -1);

    door_send(d, "b");
    ASSERT_TRUE(reach(d, "B\r\n"));
    ASSERT_TRUE(reach(d, "Enter your guess: "));
    // A key polled while the break is still pending reads as Ctrl-C and is
    // dropped, so the next letters wait until the guess loop has polled.
    door_signal(d, SIGINT);
    door_drain(d, 300);
    door_send(d, "CD");
    ASSERT_TRUE(reach(d, "You've solved it!  Bonus of 100!"));
    ASSERT_TRUE(reach(d, "Your Choice > "));
    door_send(d, "Q");
    EXPECT_EQ(door_wait_exit(d), 1);

    phrase_rec slot = stored_phrase(g.b, 1);
    EXPECT_EQ(slot.being_played, 0);
    EXPECT_EQ(slot.letters_shown, 5);
    EXPECT_STREQ(slot.shown_text, "AAB CD");
    player_rec p = stored_player(g.b, 1);
    // Five letters at 10, the solve bonus and the one-try bonus.
    EXPECT_EQ(p.score, 50 + 100 + 250);
    EXPECT_EQ(p.solved, 1);
}

} // namespace

// The whole game end to end: the real gwick on a node of a BBS laid out in a
// temporary directory, driven like a caller through a pseudo-terminal, and
// the shared files decoded afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game_board.h"
#include "platform/clock.h"

namespace {

// ONE_SENTENCE leaves the draw a single phrase, AAB CD, so the tests can state its number, letters
// and score beforehand.
bbs make_board(int nodes, int max_phrases, int seconds_per_guess) {
    return make_game_board(nodes, board_config("Test board", max_phrases, seconds_per_guess),
                           ONE_SENTENCE);
}

// The day as last_on and the report should show it. The clock offset is set to zero first so that
// this process sees the real date; the remainders keep each field to two digits, 2031 giving 31.
std::string today_stamp() {
    pf_set_clock_offset(0);
    pf_date t = pf_today();
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", t.month % 100, t.day % 100, t.year % 100);
    return text;
}

// A new caller on an empty board of one slot: draws the phrase, reveals A,
// is refused on Z, replays and solves it, draws it again when the solved
// phrase is replaced and solves it in one try; then D, L, S and Q.
TEST(GameE2E, WholeGameOfOneCaller) {
    bbs_guard g{make_board(1, 1, 60)};
    door_guard door_g;
    door* d = &door_g.d;
    ASSERT_TRUE(play_to_second_guess(d, g.b, 1, caller_info{}, "a", true));
    door_send(d, "Z");
    std::string refusal = screen_until(d, "is an incorrect guess.");
    EXPECT_NE(refusal.find("Sorry, Z is an incorrect guess."), std::string::npos) << refusal;

    ASSERT_TRUE(reach(d, "Replay same phrase"));
    door_send(d, "y");
    ASSERT_TRUE(reach(d, "This phrase is number 1."));
    door_send(d, "BCD");
    std::string solve = screen_until(d, "[Press any key]");
    EXPECT_NE(solve.find("You've solved it!  Bonus of 100!\r\n"), std::string::npos);
    // The miss on Z ended the first play, so this solve came on a replay: it earns the 100 but not
    // the one-try bonus.
    EXPECT_EQ(solve.find("Solved in one try."), std::string::npos);
    EXPECT_NE(solve.find("You got more than 2 letters in a row.  Extra Play!"), std::string::npos);
    door_send(d, " ");
    ASSERT_TRUE(reach(d, "Your Choice > "));

    // The only slot holds a solved phrase: the draw replaces it.
    door_send(d, "N");
    ASSERT_TRUE(reach(d, "This phrase is number 1."));
    door_send(d, "ABCD");
    solve = screen_until(d, "[Press any key]");
    EXPECT_NE(solve.find("You've solved it!  Bonus of 100!\r\n"
                         "Solved in one try.  Bonus of 250!\r\n"
                         "You got more than 2 letters in a row.  Extra Play!\r\n"),
              std::string::npos)
        << solve;
    door_send(d, " ");
    ASSERT_TRUE(reach(d, "Your Choice > "));

    door_send(d, "D");
    std::string done = screen_until(d, "Your Choice > ");
    // The phrase is shown with a space after each character, the blank included, so AAB CD has
    // three spaces between B and C.
    EXPECT_NE(done.find("Phrase 1 solved by Test Caller\r\n\r\nA A B   C D \r\n"),
              std::string::npos)
        << done;

    door_send(d, "L");
    std::string list = screen_until(d, "Your Choice > ");
    EXPECT_NE(list.find("  1:  *** Solved ***          by:  Test Caller\r\n"), std::string::npos)
        << list;

    pf_set_clock_offset(0);
    // Three plays for each day of the month so far, less the three played here, plus the two extra
    // plays won: on the 10th, 30 - 3 + 2 = 29.
    int plays_left = pf_today().day * 3 - 3 + 2;
    std::string stamp = today_stamp();
    char row[128];
    // 550 is ten for each letter revealed and the bonuses: 20 for the two As, 30 + 100 for BCD on
    // the replay, then 50 + 100 + 250 for the phrase solved in one try. The 3, 2, 2 and 1 match
    // the plays, solves, free plays and whole solve checked in the record below.
    std::snprintf(row, sizeof row, "%-32s%9ld  %5d   %5d %5d  %5d  %s", "Test Caller", 550L, 3, 2,
                  2, 1, stamp.c_str());
    door_send(d, "S");
    std::string report = screen_until(d, "Your Choice > ");
    EXPECT_NE(report.find(std::string(row) + "\r\n"), std::string::npos) << report;

    door_send(d, "Q");
    EXPECT_TRUE(reach(d, "Thanks for playing Glimmr Wick!"));
    EXPECT_EQ(door_wait_exit(d), 1);

    phrase_header ph = stored_phrase_header(g.b);
    EXPECT_EQ(ph.phrase_count, 1);
    // Two solves, yet the next number is 2 and the slot holds 1: replacing the solved phrase does
    // not leave its number used up.
    EXPECT_EQ(ph.next_solve_seq, 2);
    phrase_rec slot = stored_phrase(g.b, 1);
    EXPECT_EQ(slot.sentence_number, 1);
    EXPECT_EQ(slot.letters_shown, 5);
    // The blank in AAB CD does not count as a letter.
    EXPECT_EQ(slot.letters_total, 5);
    EXPECT_EQ(slot.last_player, 1);
    EXPECT_EQ(slot.solve_seq, 1);
    EXPECT_EQ(slot.being_played, 0);
    EXPECT_STREQ(slot.phrase_text, "AAB CD");
    EXPECT_STREQ(slot.shown_text, "AAB CD");

    player_file_header uh = stored_player_header(g.b);
    EXPECT_EQ(uh.player_count, 1);
    EXPECT_EQ(uh.score_month, pf_today().month);
    EXPECT_EQ(uh.champion_record, 1);
    EXPECT_EQ(uh.champion_score, 550);
    player_rec p = stored_player(g.b, 1);
    EXPECT_EQ(p.user_number, 1);
    EXPECT_EQ(p.record_number, 1);
    EXPECT_STREQ(p.name, "Test Caller");
    EXPECT_EQ(p.score, 550);
    EXPECT_EQ(p.plays, 3);
    EXPECT_EQ(p.plays_today, 3);
    EXPECT_EQ(p.plays_left, plays_left);
    EXPECT_EQ(p.solved, 2);
    EXPECT_EQ(p.solved_whole, 1);
    EXPECT_EQ(p.free_plays, 2);
    EXPECT_EQ(p.last_play_day, pf_today().day);
    EXPECT_EQ(p.expert_mode, 0);
    EXPECT_EQ(std::string(p.last_on), stamp);
}

// Two seconds per guess keep the wait short. Running out of time costs the play as a miss does:
// one play counted, no score, and the phrase given back.
TEST(GameE2E, CountdownRunsOut) {
    bbs_guard g{make_board(1, 5, 2)};
    door_guard door_g;
    door* d = &door_g.d;
    ASSERT_TRUE(open_menu(d, g.b, 1, caller_info{}));
    door_send(d, "N");
    ASSERT_TRUE(reach(d, "(02)"));
    ASSERT_TRUE(reach(d, "(01) "));
    ASSERT_TRUE(reach(d, "(00) "));
    ASSERT_TRUE(reach(d, "Time is up!"));
    ASSERT_TRUE(reach(d, "Replay same phrase"));
    door_send(d, "nQ");
    EXPECT_EQ(door_wait_exit(d), 1);
    EXPECT_EQ(stored_phrase(g.b, 1).being_played, 0);
    EXPECT_EQ(stored_player(g.b, 1).plays, 1);
    EXPECT_EQ(stored_player(g.b, 1).score, 0);
}

// While node 1 plays the phrase, node 2 cannot choose it; once node 1 has
// finished, it can.
TEST(GameE2E, PhraseBeingPlayedIsClosedToTheOtherNode) {
    bbs_guard g{make_board(2, 5, 60)};
    door_guard first_g, second_g;
    door* first = &first_g.d;
    door* second = &second_g.d;
    ASSERT_TRUE(open_menu(first, g.b, 1, caller_info{}));
    door_send(first, "N");
    ASSERT_TRUE(reach(first, "Enter your guess: "));
    // Read while the first door still waits for a guess: the mark is already in the shared file,
    // where the other node's door can find it. It is -1 during a play and 0 once the phrase is
    // released.
    EXPECT_EQ(stored_phrase(g.b, 1).being_played, -1);

    ASSERT_TRUE(open_menu(second, g.b, 2, numbered_caller(2)));
    door_send(second, "1\r");
    EXPECT_TRUE(reach(second, "That phrase is being played by another user."));
    ASSERT_TRUE(reach(second, "Your Choice > "));
    door_send(second, "L");
    std::string list = screen_until(second, "Your Choice > ");
    EXPECT_NE(list.find("Being Played: Test Caller"), std::string::npos) << list;

    ASSERT_TRUE(miss_and_decline_the_replay(first));

    door_send(second, "1\r");
    EXPECT_TRUE(reach(second, "This phrase is number 1."));
    // The two As bring node 2 its 20 points. Q is then a wrong guess, as the phrase has no Q, and
    // ends the play with the replay question.
    door_send(second, "A");
    ASSERT_TRUE(reach(second, "A\r\n"));
    door_send(second, "Q");
    ASSERT_TRUE(reach(second, "Replay same phrase"));
    door_send(second, "nQ");
    door_send(first, "Q");
    EXPECT_EQ(door_wait_exit(second), 1);
    EXPECT_EQ(door_wait_exit(first), 1);

    phrase_rec slot = stored_phrase(g.b, 1);
    EXPECT_EQ(slot.being_played, 0);
    EXPECT_EQ(slot.last_player, 2);
    EXPECT_EQ(slot.letters_shown, 2);
    EXPECT_EQ(stored_player(g.b, 1).score, 0);
    EXPECT_EQ(stored_player(g.b, 2).score, 20);
}

// The A is already guessed, so there is a score to lose when the terminal closes; the door has to
// end by itself, with its normal code 1.
TEST(GameE2E, HangUpDuringAGuessFreesThePhraseAndKeepsTheScore) {
    bbs_guard g{make_board(1, 5, 60)};
    door_guard door_g;
    door* d = &door_g.d;
    ASSERT_TRUE(play_to_second_guess(d, g.b, 1, caller_info{}, "A"));
    door_hangup(d);
    EXPECT_EQ(door_wait_exit(d), 1);
    expect_unwound_after_the_as(g.b);
}

} // namespace

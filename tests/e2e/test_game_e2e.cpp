// The whole game end to end: the real gwick on a node of a BBS laid out in a
// temporary directory, driven like a caller through a pseudo-terminal, and
// the shared files decoded afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

#include "game/phrase_table.h"
#include "host_rig.h"
#include "platform/clock.h"
#include "players/players.h"

namespace {

// One sentence, so every draw gives the same board: A twice, B, C and D.
const char* SENTENCE = "AAB CD\r\n";

// max_phrases, plays_per_day, max_plays_per_day, score_per_letter,
// solve_bonus, complete_bonus, extra_play_letters, seconds_per_guess.
std::string config_text(int max_phrases, int seconds_per_guess) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Glimmr Wick\r\nTest board\r\n%d\r\n3\r\n9\r\n10\r\n100\r\n250\r\n2\r\n%d\r\n",
                  max_phrases, seconds_per_guess);
    return text;
}

std::string game_file(const bbs& b, const char* name) {
    return b.game_dir + "/" + name;
}

bbs make_board(int nodes, int max_phrases, int seconds_per_guess) {
    bbs b = make_bbs(nodes, GWICK_SOURCE_DIR "/data");
    write_file(game_file(b, "GWICK.CFG"), config_text(max_phrases, seconds_per_guess));
    write_file(game_file(b, "GWSOURCE.TXT"), SENTENCE);
    return b;
}

std::string strip_ansi(const std::string& s) {
    static const std::regex csi("\x1b\\[[0-9;]*[A-Za-z]");
    return std::regex_replace(s, csi, "");
}

// Reads until text appears after the mark, answering every "[Press any key]"
// on the way with a blank. Moves the mark past the text.
bool reach(door* d, const std::string& text, int timeout_ms = 10000) {
    auto start = std::chrono::steady_clock::now();
    size_t answered = d->mark;
    for (;;) {
        size_t at = d->output.find(text, d->mark);
        size_t pause = d->output.find("[Press any key]", answered);
        if (pause != std::string::npos && (at == std::string::npos || pause < at)) {
            door_send(d, " ");
            answered = pause + 1;
            continue;
        }
        if (at != std::string::npos) {
            d->mark = at + text.size();
            return true;
        }
        auto spent = std::chrono::steady_clock::now() - start;
        if (std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() > timeout_ms)
            return false;
        if (d->exit_code != -1) return false;
        door_drain(d, 50);
    }
}

// The text between the mark and the next appearance of end, ANSI removed.
std::string screen_until(door* d, const std::string& end) {
    size_t from = d->mark;
    if (!reach(d, end)) return "";
    return strip_ansi(d->output.substr(from, d->mark - from));
}

phrase_header stored_phrase_header(const bbs& b) {
    std::string bytes = read_file(game_file(b, PHRASE_FILE));
    bytes.resize(PHRASE_HEADER_SIZE);
    return decode_phrase_header(reinterpret_cast<const uint8_t*>(bytes.data()));
}

phrase_rec stored_phrase(const bbs& b, int n) {
    std::string bytes = read_file(game_file(b, PHRASE_FILE));
    size_t at = PHRASE_HEADER_SIZE + size_t(n - 1) * PHRASE_RECORD_SIZE;
    EXPECT_GE(bytes.size(), at + PHRASE_RECORD_SIZE);
    bytes.resize(at + PHRASE_RECORD_SIZE);
    return decode_phrase_rec(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

player_file_header stored_player_header(const bbs& b) {
    std::string bytes = read_file(game_file(b, PLAYER_FILE));
    bytes.resize(PLAYER_HEADER_SIZE);
    return decode_player_header(reinterpret_cast<const uint8_t*>(bytes.data()));
}

player_rec stored_player(const bbs& b, int n) {
    std::string bytes = read_file(game_file(b, PLAYER_FILE));
    size_t at = PLAYER_HEADER_SIZE + size_t(n - 1) * PLAYER_RECORD_SIZE;
    EXPECT_GE(bytes.size(), at + PLAYER_RECORD_SIZE);
    bytes.resize(at + PLAYER_RECORD_SIZE);
    return decode_player_rec(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

std::string today_stamp() {
    pf_set_clock_offset(0);
    pf_date t = pf_today();
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", t.month % 100, t.day % 100, t.year % 100);
    return text;
}

struct door_guard {
    door d;
    ~door_guard() { door_cleanup(&d); }
};

struct bbs_guard {
    bbs b;
    ~bbs_guard() { remove_bbs(b); }
};

// A new caller on an empty board of one slot: draws the phrase, reveals A,
// is refused on Z, replays and solves it, draws it again when the solved
// phrase is replaced and solves it in one try; then D, L, S and Q.
TEST(GameE2E, WholeGameOfOneCaller) {
    bbs_guard g{make_board(1, 1, 60)};
    door_guard door_g;
    door* d = &door_g.d;
    ASSERT_TRUE(start_door(d, g.b, 1, caller_info{}));
    ASSERT_TRUE(reach(d, "Your Choice > "));

    door_send(d, "N");
    ASSERT_TRUE(reach(d, "This phrase is number 1."));
    ASSERT_TRUE(reach(d, "Enter your guess: "));
    door_send(d, "a");
    ASSERT_TRUE(reach(d, "A\r\n"));
    ASSERT_TRUE(reach(d, "Enter your guess: "));
    door_send(d, "Z");
    std::string refusal = screen_until(d, "is an incorrect guess.");
    EXPECT_NE(refusal.find("Sorry, Z is an incorrect guess."), std::string::npos) << refusal;

    ASSERT_TRUE(reach(d, "Replay same phrase"));
    door_send(d, "y");
    ASSERT_TRUE(reach(d, "This phrase is number 1."));
    door_send(d, "BCD");
    std::string solve = screen_until(d, "[Press any key]");
    EXPECT_NE(solve.find("You've solved it!  Bonus of 100!\r\n"), std::string::npos);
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
    EXPECT_NE(done.find("Phrase 1 solved by Test Caller\r\n\r\nA A B   C D \r\n"),
              std::string::npos)
        << done;

    door_send(d, "L");
    std::string list = screen_until(d, "Your Choice > ");
    EXPECT_NE(list.find("  1:  *** Solved ***          by:  Test Caller\r\n"), std::string::npos)
        << list;

    pf_set_clock_offset(0);
    int plays_left = pf_today().day * 3 - 3 + 2;
    std::string stamp = today_stamp();
    char row[128];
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
    EXPECT_EQ(ph.next_solve_seq, 2);
    phrase_rec slot = stored_phrase(g.b, 1);
    EXPECT_EQ(slot.sentence_number, 1);
    EXPECT_EQ(slot.letters_shown, 5);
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

TEST(GameE2E, CountdownRunsOut) {
    bbs_guard g{make_board(1, 5, 2)};
    door_guard door_g;
    door* d = &door_g.d;
    ASSERT_TRUE(start_door(d, g.b, 1, caller_info{}));
    ASSERT_TRUE(reach(d, "Your Choice > "));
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
    ASSERT_TRUE(start_door(first, g.b, 1, caller_info{}));
    ASSERT_TRUE(reach(first, "Your Choice > "));
    door_send(first, "N");
    ASSERT_TRUE(reach(first, "Enter your guess: "));
    EXPECT_EQ(stored_phrase(g.b, 1).being_played, -1);

    caller_info other;
    other.name = "Second Caller";
    other.user_number = 2;
    ASSERT_TRUE(start_door(second, g.b, 2, other));
    ASSERT_TRUE(reach(second, "Your Choice > "));
    door_send(second, "1\r");
    EXPECT_TRUE(reach(second, "That phrase is being played by another user."));
    ASSERT_TRUE(reach(second, "Your Choice > "));
    door_send(second, "L");
    std::string list = screen_until(second, "Your Choice > ");
    EXPECT_NE(list.find("Being Played: Test Caller"), std::string::npos) << list;

    door_send(first, "Z");
    ASSERT_TRUE(reach(first, "Replay same phrase"));
    door_send(first, "n");
    ASSERT_TRUE(reach(first, "Your Choice > "));

    door_send(second, "1\r");
    EXPECT_TRUE(reach(second, "This phrase is number 1."));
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

TEST(GameE2E, HangUpDuringAGuessFreesThePhraseAndKeepsTheScore) {
    bbs_guard g{make_board(1, 5, 60)};
    door_guard door_g;
    door* d = &door_g.d;
    ASSERT_TRUE(start_door(d, g.b, 1, caller_info{}));
    ASSERT_TRUE(reach(d, "Your Choice > "));
    door_send(d, "N");
    ASSERT_TRUE(reach(d, "Enter your guess: "));
    door_send(d, "A");
    ASSERT_TRUE(reach(d, "A\r\n"));
    ASSERT_TRUE(reach(d, "Enter your guess: "));
    door_hangup(d);
    EXPECT_EQ(door_wait_exit(d), 1);

    phrase_rec slot = stored_phrase(g.b, 1);
    EXPECT_EQ(slot.being_played, 0);
    EXPECT_EQ(slot.letters_shown, 2);
    EXPECT_STREQ(slot.shown_text, "AA_ __");
    player_rec p = stored_player(g.b, 1);
    EXPECT_EQ(p.score, 20);
    EXPECT_EQ(p.plays, 1);
    EXPECT_EQ(p.plays_today, 1);
}

} // namespace

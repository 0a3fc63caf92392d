// A whole game board for end-to-end tests: a BBS whose game directory holds
// the test's own GWICK.CFG and GWSOURCE.TXT, guards that clean up whichever
// way a test ends, the game files read back, and a caller's usual steps
// through the menu and into a play.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "game_records.h"
#include "host_rig.h"
#include "screen_text.h"

// One sentence, so every draw gives the same board: A twice, B, C and D.
inline constexpr const char* ONE_SENTENCE = "AAB CD\r\n";

// GWICK.CFG with this second line, max_phrases, 3 plays a day (9 at most), 10
// a letter, bonuses 100 and 250, an extra play for 2 in a row, and
// seconds_per_guess.
std::string board_config(const std::string& title, int max_phrases, int seconds_per_guess);
// A BBS of nodes with the sample game files, then this configuration and
// these sentences in the game directory.
bbs make_game_board(int nodes, const std::string& config, const std::string& sentences);
std::string game_file(const bbs& b, const char* name);
// A board of ONE_SENTENCE in one phrase at most, 60 seconds a guess.
inline bbs one_phrase_board(int nodes) {
    return make_game_board(nodes, board_config("Test board", 1, 60), ONE_SENTENCE);
}

struct bbs_guard {
    bbs b;
    ~bbs_guard() { remove_bbs(b); }
};

struct door_guard {
    door d;
    ~door_guard() { door_cleanup(&d); }
};

// Users 1 to 4 of the BBS, by the names NAME.DAT gives them.
caller_info numbered_caller(int user);

// Reads until text appears after the mark, answering every "[Press any key]"
// on the way with a blank, and moves the mark past the text; false on
// timeout or when the door ended first. It returns the moment the text
// arrives, so the benchmarks time a door's screens with it.
bool reach(door* d, const std::string& text, int timeout_ms = 10000);
// The text between the mark and the next appearance of end, ANSI removed
// ("" when end never comes).
std::string screen_until(door* d, const std::string& end);

inline phrase_header stored_phrase_header(const bbs& b) {
    return stored_phrase_header(game_file(b, PHRASE_TABLE_FILE));
}
inline phrase_rec stored_phrase(const bbs& b, int n) {
    return stored_phrase(game_file(b, PHRASE_TABLE_FILE), n);
}
inline player_file_header stored_player_header(const bbs& b) {
    return stored_player_header(game_file(b, PLAYER_FILE));
}
inline player_rec stored_player(const bbs& b, int n) {
    return stored_player(game_file(b, PLAYER_FILE), n);
}

// Starts a door for the caller on the node and waits for the main menu.
inline testing::AssertionResult open_menu(door* d, const bbs& b, int node, const caller_info& c) {
    if (!start_door(d, b, node, c)) return testing::AssertionFailure() << "the door did not start";
    if (!reach(d, "Your Choice > "))
        return testing::AssertionFailure() << "no menu:\n" << d->output;
    return testing::AssertionSuccess();
}

// open_menu, and then what the door still writes after the prompt read out
// (200 ms of it), so the test goes on from a door idle at the menu.
inline testing::AssertionResult open_menu_and_idle(door* d, const bbs& b, int node,
                                                   const caller_info& c) {
    testing::AssertionResult menu = open_menu(d, b, node, c);
    if (menu) door_drain(d, 200);
    return menu;
}

// From the main menu of a one-sentence board: draws a new phrase (waiting
// first for "This phrase is number 1." when told to), guesses its A's with
// a_key and leaves the door waiting at the next guess.
inline testing::AssertionResult draw_and_guess_the_as(door* d, const char* a_key,
                                                      bool wait_for_number_one = false) {
    door_send(d, "N");
    if (wait_for_number_one && !reach(d, "This phrase is number 1."))
        return testing::AssertionFailure() << "not phrase 1:\n" << d->output;
    if (!reach(d, "Enter your guess: "))
        return testing::AssertionFailure() << "no first guess:\n" << d->output;
    door_send(d, a_key);
    if (!reach(d, "A\r\n")) return testing::AssertionFailure() << "no A's shown:\n" << d->output;
    if (!reach(d, "Enter your guess: "))
        return testing::AssertionFailure() << "no second guess:\n" << d->output;
    return testing::AssertionSuccess();
}

// From the start of a door on a one-sentence board: the main menu, then
// draw_and_guess_the_as.
inline testing::AssertionResult play_to_second_guess(door* d, const bbs& b, int node,
                                                     const caller_info& c, const char* a_key,
                                                     bool wait_for_number_one = false) {
    testing::AssertionResult menu = open_menu(d, b, node, c);
    if (!menu) return menu;
    return draw_and_guess_the_as(d, a_key, wait_for_number_one);
}

// At a guess of a phrase without a Z: the wrong Z, the replay declined, and
// the door back at the main menu.
inline testing::AssertionResult miss_and_decline_the_replay(door* d) {
    door_send(d, "Z");
    if (!reach(d, " is an incorrect guess."))
        return testing::AssertionFailure() << "Z not refused:\n" << d->output;
    if (!reach(d, "Replay same phrase"))
        return testing::AssertionFailure() << "no replay offer:\n" << d->output;
    door_send(d, "n");
    if (!reach(d, "Your Choice > "))
        return testing::AssertionFailure() << "no menu after the play:\n" << d->output;
    return testing::AssertionSuccess();
}

// What a door that unwound from the play of play_to_second_guess leaves on
// the board: the phrase free again with its two A's shown, and the caller's
// one play and its 20 points saved.
inline void expect_unwound_after_the_as(const bbs& b) {
    phrase_rec slot = stored_phrase(b, 1);
    EXPECT_EQ(slot.being_played, 0);
    EXPECT_EQ(slot.letters_shown, 2);
    EXPECT_STREQ(slot.shown_text, "AA_ __");
    player_rec p = stored_player(b, 1);
    EXPECT_EQ(p.score, 20);
    EXPECT_EQ(p.plays, 1);
    EXPECT_EQ(p.plays_today, 1);
}

// A message to another node from the main menu: Ctrl-P, the prompt for the
// node showing asks (its default in it), answer typed (the node, Enter, the
// text, Enter), and the door back at the menu.
inline testing::AssertionResult send_node_message(door* d, const std::string& asks,
                                                  const std::string& answer) {
    door_send(d, "\x10");
    if (!door_expect(d, asks))
        return testing::AssertionFailure() << "no " << asks << "\n" << d->output;
    door_send(d, answer);
    if (!door_expect(d, "Your Choice > "))
        return testing::AssertionFailure() << "no menu after the message:\n" << d->output;
    return testing::AssertionSuccess();
}

// The messages waiting for the node shown from the main menu (?): each of
// texts appears, in order, and the door is back at the menu.
inline testing::AssertionResult read_node_messages(door* d,
                                                   std::initializer_list<const char*> texts) {
    door_send(d, "?");
    for (const char* text : texts)
        if (!door_expect(d, text))
            return testing::AssertionFailure() << "no " << text << "\n" << d->output;
    if (!reach(d, "Your Choice > "))
        return testing::AssertionFailure() << "no menu after the messages:\n" << d->output;
    return testing::AssertionSuccess();
}

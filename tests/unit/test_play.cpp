// One play of a phrase: the exact bytes of the letter board and the guesses,
// scoring and bonuses, the countdown, and the phrase always released at the
// end, whichever way the play ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "file_bytes.h"
#include "game/menu.h"
#include "game/play.h"
#include "game_records.h"
#include "game_session.h"
#include "host_rig.h"
#include "platform/clock.h"
#include "players/players.h"
#include "players/score_report.h"
#include "range_locks.h"
#include "startup/config.h"
#include "startup/rng.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

// Replaces the whole table file with a header and the given records. The header's count comes from
// the vector's size, so an empty vector leaves a table with no slots, and next_seq becomes the
// number the next solve will take.
void write_table(const std::vector<phrase_rec>& recs, int32_t next_seq) {
    write_file(PHRASE_TABLE_FILE,
               phrase_table_bytes({static_cast<int16_t>(recs.size()), next_seq}, recs));
}

// Reads slot n back from the file on disk rather than from the game's memory, so a check made
// through it proves the change was written. Slots count from 1.
phrase_rec table_rec(int n) {
    return ::stored_phrase(PHRASE_TABLE_FILE, n);
}

phrase_header table_header() {
    return stored_phrase_header(PHRASE_TABLE_FILE);
}

player_rec stored_player(int n) {
    // The leading :: is required. Inside this namespace the unqualified name finds this
    // one-argument wrapper first, which hides the helper that takes a file name.
    return ::stored_player(PLAYER_FILE, n);
}

// Where the first ESC [ digits-and-semicolons <final> sequence ends, or npos.
size_t end_of_first_csi(const std::string& s, char final_byte) {
    // Stopping at i + 1 < s.size() keeps s[i + 1] in range and, for an empty string, skips the
    // loop without a size_t underflow.
    for (size_t i = 0; i + 1 < s.size(); i++) {
        if (s[i] != '\x1b' || s[i + 1] != '[') continue;
        size_t j = i + 2;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) j++;
        // The result is the index just past the final byte. For ESC [ 1 ; 3 H followed by X, the H
        // is at index 5 and the result is 6, so a substr from there starts at X. A sequence with
        // another final byte is passed over and the search goes on.
        if (j < s.size() && s[j] == final_byte) return j + 1;
    }
    return std::string::npos;
}

// The text without its colour sequences (ESC [ digits-and-semicolons m);
// every other byte, cursor moves included, stays.
std::string without_sgr(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) j++;
            if (j < s.size() && s[j] == 'm') {
                // Leaves i on the m, and the loop's own increment then steps past it. A sequence
                // with another final byte falls through instead, and its bytes are copied one at a
                // time from the ESC on.
                i = j;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Counts ESC [ ... <final> sequences.
int count_csi(const std::string& s, char final_byte) {
    int count = 0;
    for (size_t i = 0; i + 1 < s.size(); i++) {
        if (s[i] != '\x1b' || s[i + 1] != '[') continue;
        size_t j = i + 2;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) j++;
        if (j < s.size() && s[j] == final_byte) count++;
        // Resumes after the sequence whether or not it was counted. When the text ends inside a
        // sequence, j equals the size and the loop stops.
        i = j;
    }
    return count;
}

// Waits for the clock's seconds to turn over, so a guess typed at once is
// answered long before the countdown's first tick.
void align_to_second() {
    int64_t s = pf_now_seconds();
    while (pf_now_seconds() == s) usleep(1000);
}

// True when another open file description would be refused a lock on the
// table: a lock left behind by the play.
bool table_locked_elsewhere() {
    // Asks about a write lock because that conflicts with read and write locks alike, so either
    // kind left behind shows up. The range starts at offset 0 and is far larger than the tables
    // laid out here.
    return held_elsewhere(PHRASE_TABLE_FILE, F_WRLCK, 0, 1 << 20);
}

// Gives each test its own game files, captured output and scripted keys. Tests that loop over
// several cases call TearDown and SetUp themselves between cases, so the two must work as a
// repeatable pair within one test. The usual order is settings, open_board, capture_keys,
// play_phrase, then checks on the output, gw_caller and the files.
class Play : public ::testing::Test {
  protected:
    console_capture cap;

    void SetUp() override {
        begin_game_test(&cap, 5, 10);
        std::ofstream("GWSOURCE.TXT", std::ios::binary) << "AAB CD\r\nAB AB\r\n";
    }
    void TearDown() override {
        close_game_data();
        close_player_file();
        capture_output(&cap);
        // The hook outlives the test that set it, so it is cleared here. Otherwise a later test's
        // pauses would still run write_table_meanwhile.
        pf_set_sleep_hook(nullptr);
        capture_end(&cap);
    }
    // Lays out the table, logs the caller in with a known bank of plays and
    // opens the game data; the output so far is dropped.
    void open_board(const std::vector<phrase_rec>& recs, int32_t next_seq = 7) {
        write_table(recs, next_seq);
        player_login(&gw_caller);
        // Set after the login, which is handed gw_caller to fill in. The checks build on these
        // values: a play that is charged leaves 4 plays, and one that also earns an extra play is
        // back at 5.
        gw_caller.plays_left = 5;
        gw_caller.plays_today = 1;
        ASSERT_TRUE(open_game_data(gw_settings.max_phrases));
        capture_output(&cap);
    }
};

// --- The letter board ------------------------------------------------------

TEST_F(Play, FullFourRowBoardCostsFourCursorMovesAndOneColourChange) {
    // A board row holds 40 cells, each a character and a space, so 160 cells fill four rows of 80
    // columns. Drawn in order they need one cursor move at the start of each row and nothing
    // between neighbours.
    open_board({phrase_as_drawn("AB")});
    std::string text(160, 'X');
    // Starts from a colour other than the board's 10, so that reset_board has a real change to
    // send.
    set_color(7);
    capture_output(&cap);
    uint8_t start_attr = gw_term.current_attr;

    reset_board();
    for (int p = 0; p < 160; p++) draw_cell(text.c_str(), p, false);
    std::string got = capture_output(&cap);

    EXPECT_EQ(count_csi(got, 'H'), 4);
    size_t first_move_end = end_of_first_csi(got, 'H');
    ASSERT_NE(first_move_end, std::string::npos);
    // The board's colour is sent before the first cursor move, so everything after that move must
    // be free of colour sequences.
    EXPECT_EQ(count_csi(got.substr(first_move_end), 'm'), 0) << "colour changed inside the board";

    // Puts the terminal's remembered colour back to what it was before the board was drawn. The
    // replay below then sends the same colour change, and the two streams can be compared byte for
    // byte.
    gw_term.current_attr = start_attr;
    set_color(10);
    for (int row = 0; row < 4; row++) {
        cursor_to(1, 3 + row * 2);
        for (int i = 0; i < 40; i++) emit_text("X ");
    }
    EXPECT_EQ(got, capture_output(&cap));
}

// One sequence of draw_cell calls and the escape sequences it should cost. Position p lies on row
// 3 + 2 * (p / 40), column 1 + 2 * (p % 40), so 39 is at column 79 of row 3 and 40 at column 1 of
// row 5: neighbours by number that still need a move.
struct cell_case {
    const char* name;
    std::vector<std::pair<int, bool>> cells; // position, highlighted
    int moves;
    int colour_changes; // after reset_board's own
};

TEST_F(Play, DrawCellMovesAndRecoloursOnlyWhenNeeded) {
    open_board({phrase_as_drawn("AB")});
    std::string text(200, 'Q');
    const cell_case cases[] = {
        {"one run", {{0, false}, {1, false}, {2, false}}, 1, 0},
        {"gap", {{0, false}, {5, false}}, 2, 0},
        {"row boundary", {{39, false}, {40, false}}, 2, 0},
        {"backwards", {{3, false}, {2, false}}, 2, 0},
        {"highlight on and off", {{0, false}, {1, true}, {2, true}, {3, false}}, 1, 2},
        {"highlight first", {{7, true}}, 1, 1},
    };
    for (const cell_case& c : cases) {
        set_color(7);
        reset_board();
        // Drops what reset_board sent, so the counts below cover the cells alone.
        capture_output(&cap);
        for (auto [p, hl] : c.cells) draw_cell(text.c_str(), p, hl);
        std::string got = capture_output(&cap);
        EXPECT_EQ(count_csi(got, 'H'), c.moves) << c.name;
        if (c.colour_changes == 0) {
            EXPECT_EQ(count_csi(got, 'm'), 0) << c.name;
        } else {
            // Only a lower bound, so a colour change sent as more than one sequence passes too.
            // The zero case above is exact.
            EXPECT_GE(count_csi(got, 'm'), c.colour_changes) << c.name;
        }
        // Each call must write its character exactly once, which shows that saving moves and
        // colours never drops or repeats a cell.
        EXPECT_EQ(std::count(got.begin(), got.end(), 'Q'), long(c.cells.size())) << c.name;
    }
}

// The whole byte stream of a play of "AB ABC": A, then B, then the wrong Z.
// Built here from the board's rules, cell by cell.
TEST_F(Play, GuessesRedrawOnlyChangedCellsByteForByte) {
    open_board({phrase_as_drawn("AB ABC")});
    set_color(7);
    capture_output(&cap);
    uint8_t start_attr = gw_term.current_attr;
    // The colour and line count are saved before the play and restored before the replay, because
    // the output calls work from this state and the expected bytes must start from the same point.
    uint8_t start_lines = gw_term.line_count;

    capture_keys(&cap, "aBz");
    align_to_second();
    ASSERT_EQ(play_phrase(1), -1);
    std::string got = capture_output(&cap);

    gw_term.current_attr = start_attr;
    gw_term.line_count = start_lines;
    // What the play sends for one guess. After the count and its four spaces, three backspaces
    // leave the cursor one space past the closing bracket. The key is echoed in upper case,
    // whichever case was typed.
    auto prompt = [](char key) {
        cursor_to(1, 15);
        emit_text("\x01NEnter your guess: \x01H");
        emit_text("(30)    \b\b\b");
        emit_fmt_line("%c", key);
    };
    set_color(15);
    clear_screen();
    emit_fmt_line("This phrase is number %d.\x01N", 1);
    set_color(10);
    cursor_to(1, 3);
    // Two columns per cell: the space between the words is a cell of its own, drawn as two blanks,
    // which is why three blanks stand between the second and third underscores.
    emit_text("_ _   _ _ _ ");
    // A: positions 0 and 3.
    prompt('A');
    set_color(10);
    cursor_to(1, 3);
    set_color(13);
    emit_text("A ");
    cursor_to(7, 3);
    emit_text("A ");
    // B: the A cells lose their highlight, positions 1 and 4 are revealed.
    prompt('B');
    // Each redraw begins by setting 10, and after that a cell's cursor move comes before its
    // colour change. Cell 1 follows cell 0 directly and needs no move, while cell 3 does, at
    // column 7. Swapping any of these calls changes the bytes and fails the comparison.
    set_color(10);
    cursor_to(1, 3);
    emit_text("A ");
    set_color(13);
    emit_text("B ");
    cursor_to(7, 3);
    set_color(10);
    emit_text("A ");
    set_color(13);
    emit_text("B ");
    // Z reveals nothing; the B cells lose their highlight.
    prompt('Z');
    // Cells 0 and 3 already lost their highlight when B was drawn, so only cells 1 and 4 are sent
    // again, at columns 3 and 9.
    set_color(10);
    cursor_to(3, 3);
    emit_text("B ");
    cursor_to(9, 3);
    emit_text("B ");
    set_color(15);
    cursor_to(1, 15);
    emit_fmt("Sorry, \x01G%c\x01W is an incorrect guess.", 'Z');
    emit_line("                                   ");
    set_color(7);
    clear_screen();
    EXPECT_EQ(got, capture_output(&cap));

    // Ten points for each cell revealed: A and B open two cells each, which makes 40. The wrong Z
    // takes nothing away.
    EXPECT_EQ(gw_caller.score, 40);
    phrase_rec after = table_rec(1);
    EXPECT_STREQ(after.shown_text, "AB AB_");
    EXPECT_EQ(after.letters_shown, 4);
    EXPECT_EQ(after.being_played, 0);
    EXPECT_EQ(after.last_player, gw_caller.record_number);
}

// Six rows of cells end on row 13, so the prompt stays on row 15; a seventh
// row lies on row 15 itself, and the prompt and messages move below it.
TEST_F(Play, PromptStaysClearOfTheLastBoardRow) {
    // Counts exact cursor sequences, so moves to row 15 and row 17 can be told apart by their
    // text.
    auto count = [](const std::string& s, const std::string& what) {
        int n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
        return n;
    };
    struct {
        int length;
        // With 240 cells the board ends on row 13, and row 15 gets two moves, for the prompt and
        // the message. With 250 cells the seventh row takes one move to row 15, and the prompt and
        // message make two to row 17.
        int moves_to_15, moves_to_17; // the board's own, the prompt's, the message's
    } cases[] = {{240, 2, 0}, {250, 1, 2}};
    for (auto c : cases) {
        SCOPED_TRACE(c.length);
        // The loop works on copies, so the first case is recognised by its length rather than its
        // address.
        if (c.length != cases[0].length) {
            TearDown();
            SetUp();
        }
        open_board({phrase_as_drawn(std::string(size_t(c.length), 'A'))});
        capture_keys(&cap, "Z");
        ASSERT_EQ(play_phrase(1), -1);
        std::string out = capture_output(&cap);
        EXPECT_EQ(count(out, "\x1b[15;1H"), c.moves_to_15);
        EXPECT_EQ(count(out, "\x1b[17;1H"), c.moves_to_17);
        const char* row = c.moves_to_17 > 0 ? "\x1b[17;1H" : "\x1b[15;1H";
        size_t sorry = out.find("Sorry, ");
        ASSERT_NE(sorry, std::string::npos);
        // Finds the last move to the message's row before the message itself. The phrase is all
        // A's and the message contains none, so an A after this point could only be a cell.
        size_t move = out.rfind(row, sorry);
        ASSERT_NE(move, std::string::npos);
        EXPECT_EQ(out.find('A', move), std::string::npos) << "a cell drawn over the message";
    }
}

TEST_F(Play, SolveFlashesFiveTimesInRandomColoursThenRedrawsInTen) {
    open_board({phrase_as_drawn("AB")});
    // Seeded after the board is opened and again before the replay, so both take the same run of
    // numbers. The play must draw no other random number before the flashing, or the colours would
    // shift.
    rng_seed(12345);
    // A and B solve the phrase. The space after them is input for what follows the solve, and the
    // solving plays in these tests end their keys this way.
    capture_keys(&cap, "AB ");
    ASSERT_EQ(play_phrase(1), 0);
    std::string got = capture_output(&cap);

    // After B's reveal the colour in force is 13, the cursor after cell 1.
    gw_term.current_attr = 13;
    rng_seed(12345);
    set_color(10);
    for (int pass = 0; pass < 5; pass++) {
        cursor_to(1, 3);
        for (char ch : std::string("AB")) {
            // Maps a draw from 0 to 32767 onto colours 1 to 15: 0 gives 1, 16384 gives 7 + 1 = 8,
            // and 32767 gives 14 + 1 = 15. One number is drawn per letter per pass, ten in all
            // here.
            set_color(static_cast<uint8_t>(rng_next() * 15 / 32768 + 1));
            emit_fmt("%c ", ch);
        }
    }
    set_color(10);
    cursor_to(1, 3);
    emit_text("A B ");
    set_color(15);
    cursor_to(1, 15);
    emit_line("You've solved it!  Bonus of 100!");
    std::string expected = capture_output(&cap);
    // Searches for the expected bytes as one unbroken run, because the opening board and the two
    // prompts come before them in the captured output.
    EXPECT_NE(got.find(expected), std::string::npos);
}

// --- Scoring, bonuses and the record afterwards ------------------------------

struct score_case {
    const char* name;
    const char* text;
    const char* shown; // "" = every letter hidden
    const char* keys;
    int extra_play_letters;
    // What play_phrase returns: 0 when the phrase was solved, -1 when the play ended unsolved, and
    // 1, seen in the later tests, when it never began.
    int result;
    int32_t score;
    int solved, solved_whole, free_plays, plays_left; // plays_left starts at 5
    const char* shown_after;
};

TEST_F(Play, ScoresAndBonuses) {
    // Scores are 10 per cell revealed, 100 for solving and 250 more when the phrase was fully
    // hidden at the start. AAB from hidden gives 20 + 10 + 100 + 250 = 380, while AA_ solved with
    // B gives 10 + 100 = 110. Two right guesses in a row earn the extra play at a setting of 2 but
    // not 3, and a setting of 0 grants it even with no guess at all.
    const score_case cases[] = {
        {"AAB: A pays twice, B solves, streak 2", "AAB", "", "AB ", 2, 0, 380, 1, 1, 1, 5, "AAB"},
        {"streak below the setting", "AAB", "", "AB ", 3, 0, 380, 1, 1, 0, 4, "AAB"},
        {"extra play 0: every solve", "AAB", "", "AB ", 0, 0, 380, 1, 1, 1, 5, "AAB"},
        {"partly shown: no one-try bonus", "AAB", "AA_", "B ", 5, 0, 110, 1, 0, 0, 4, "AAB"},
        {"a revealed letter again is wrong", "AAB", "", "AA", 2, -1, 20, 0, 0, 0, 4, "AA_"},
        {"lower case kept as written", "aab", "", "ab ", 2, 0, 380, 1, 1, 1, 5, "aab"},
        {"non-letters ignored", "AB", "",
         "1\r\x10\x15"
         "A"
         "9B ",
         9, 0, 370, 1, 1, 0, 4, "AB"},
        {"no letters: solved at once", "12 .!", "", " ", 0, 0, 350, 1, 1, 1, 5, "12 .!"},
        {"wrong letter first", "AB", "", "Q", 2, -1, 0, 0, 0, 0, 4, "__"},
    };
    for (const score_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case runs on the fixture's own SetUp. Later ones rebuild everything, so
        // scores, plays and files do not carry over.
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        gw_settings.extra_play_letters = static_cast<int16_t>(c.extra_play_letters);
        // The phrase under test sits in slot 2 behind another one, so a play that read or wrote
        // the wrong slot would show up.
        open_board({phrase_as_drawn("XY"), phrase_as_drawn(c.text, c.shown)}, 7);
        // Taken after open_board, since that logs the caller in and sets the plays. The totals are
        // then checked as one more than this copy.
        player_rec before = gw_caller;
        capture_keys(&cap, c.keys);
        EXPECT_EQ(play_phrase(2), c.result);
        std::string out = capture_output(&cap);

        EXPECT_EQ(current_phrase, 2);
        EXPECT_EQ(gw_caller.score, c.score);
        EXPECT_EQ(gw_caller.solved, c.solved);
        EXPECT_EQ(gw_caller.solved_whole, c.solved_whole);
        EXPECT_EQ(gw_caller.free_plays, c.free_plays);
        EXPECT_EQ(gw_caller.plays_left, c.plays_left);
        EXPECT_EQ(gw_caller.plays, before.plays + 1);
        EXPECT_EQ(gw_caller.plays_today, before.plays_today + 1);

        phrase_rec after = table_rec(2);
        EXPECT_STREQ(after.shown_text, c.shown_after);
        EXPECT_EQ(after.being_played, 0);
        EXPECT_EQ(after.last_player, gw_caller.record_number);
        // A solve takes the header's number, 7, into the record and moves the header on to 8. A
        // lost play leaves the record at 0 and the header at 7.
        EXPECT_EQ(after.solve_seq, c.result == 0 ? 7 : 0);
        EXPECT_EQ(table_header().next_solve_seq, c.result == 0 ? 8 : 7);
        EXPECT_FALSE(table_locked_elsewhere());

        // Reads the player file back, to show that the result was saved and not just kept in
        // gw_caller.
        player_rec saved = stored_player(gw_caller.record_number);
        EXPECT_EQ(saved.score, c.score);
        EXPECT_EQ(saved.plays_left, c.plays_left);
        EXPECT_EQ(saved.solved, c.solved);
        EXPECT_TRUE(report_stale);

        // The messages are compared with the counters in both directions, so a bonus announced but
        // not given fails just like one given but not announced.
        bool extra = out.find("letters in a row.  Extra Play!") != std::string::npos;
        EXPECT_EQ(extra, c.free_plays == 1);
        EXPECT_EQ(out.find("Solved in one try.  Bonus of 250!") != std::string::npos,
                  c.solved_whole == 1);
        EXPECT_EQ(out.find("incorrect guess.") != std::string::npos, c.result == -1);
    }
}

// The number in the message is the setting itself, not the length of the caller's run.
TEST_F(Play, ExtraPlayMessageNamesTheSetting) {
    gw_settings.extra_play_letters = 2;
    open_board({phrase_as_drawn("AAB")});
    capture_keys(&cap, "AB ");
    ASSERT_EQ(play_phrase(1), 0);
    std::string out = capture_output(&cap);
    EXPECT_NE(out.find("You've solved it!  Bonus of 100!\r\n"), std::string::npos);
    EXPECT_NE(out.find("You got more than 2 letters in a row.  Extra Play!\r\n"),
              std::string::npos);
}

TEST_F(Play, WrongGuessNamesTheLetter) {
    open_board({phrase_as_drawn("AB")});
    capture_keys(&cap, "k");
    ASSERT_EQ(play_phrase(1), -1);
    std::string out = capture_output(&cap);
    EXPECT_NE(
        without_sgr(out).find("Sorry, K is an incorrect guess." + std::string(35, ' ') + "\r\n"),
        std::string::npos)
        << out;
}

// --- The countdown -----------------------------------------------------------

TEST_F(Play, CountdownStartsAtNinetyNineAtMost) {
    // The count is shown in two digits, so a setting of 150 starts at 99.
    gw_settings.seconds_per_guess = 150;
    open_board({phrase_as_drawn("AB")});
    capture_keys(&cap, "Q");
    align_to_second();
    play_phrase(1);
    EXPECT_NE(capture_output(&cap).find("(99)    \b\b\b"), std::string::npos);
}

// No keys are supplied, so the play really waits out its one second. Running out of time ends it
// like a wrong guess, with -1 and one play charged, but with its own message.
TEST_F(Play, CountdownRunsOutWithTimeIsUp) {
    gw_settings.seconds_per_guess = 1;
    open_board({phrase_as_drawn("AB")});
    EXPECT_EQ(play_phrase(1), -1);
    std::string out = capture_output(&cap);
    size_t start = out.find("(01)    \b\b\b");
    // The cursor rests five characters after the opening bracket, past "(01) ". Five backspaces
    // return to the bracket, and the five characters of "(00) " leave the cursor where it was,
    // ready for the next tick.
    size_t tick = out.find("\b\b\b\b\b(00) ");
    size_t up = out.find("Time is up!                                   \r\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(tick, std::string::npos);
    ASSERT_NE(up, std::string::npos);
    EXPECT_LT(start, tick);
    EXPECT_LT(tick, up);
    EXPECT_EQ(out.find("incorrect guess"), std::string::npos);
    EXPECT_EQ(table_rec(1).being_played, 0);
    EXPECT_EQ(stored_player(gw_caller.record_number).plays_left, 4);
}

TEST_F(Play, NoCountdownWhenSecondsPerGuessIsNotPositive) {
    for (int16_t seconds : {int16_t(0), int16_t(-5)}) {
        SCOPED_TRACE(seconds);
        // Zero is the first value in the list, so any other value means a second pass that needs a
        // fresh fixture.
        if (seconds != 0) {
            TearDown();
            SetUp();
        }
        gw_settings.seconds_per_guess = seconds;
        open_board({phrase_as_drawn("AB")});
        capture_keys(&cap, "AB ");
        EXPECT_EQ(play_phrase(1), 0);
        std::string out = capture_output(&cap);
        // A solved play prints no other opening bracket, so a single one anywhere would be a
        // countdown.
        EXPECT_EQ(out.find('('), std::string::npos) << "a count was shown";
        EXPECT_EQ(out.find("Time is up!"), std::string::npos);
    }
}

TEST_F(Play, CtrlCDuringAGuessIsIgnored) {
    gw_settings.seconds_per_guess = 5;
    open_board({phrase_as_drawn("AB")});
    // Split into two literals because a hex escape takes every hex digit after it: written as one,
    // \x03AB would be read as a single escape instead of Ctrl-C, A and B.
    capture_keys(&cap, "\x03"
                       "AB ");
    EXPECT_EQ(play_phrase(1), 0);
    EXPECT_EQ(gw_caller.solved, 1);
    EXPECT_EQ(output_aborted, 0);
}

// --- The phrase is always released ---------------------------------------------

TEST_F(Play, LostConnectionEndsThePlayAsABlankGuessAndSavesEverything) {
    open_board({phrase_as_drawn("AB")});
    capture_keys(&cap, "A");
    // Closed after the A is queued, so the play still reads that letter and then meets the end of
    // its input at the second guess.
    close(cap.keys_write);
    // Marks the descriptor as gone. The system may give its number to the next file opened, so it
    // must not be used or closed again through cap.
    cap.keys_write = -1;
    // The line is gone, so what the door writes is dropped; what counts is
    // what it leaves in the files.
    EXPECT_EQ(play_phrase(1), -1);
    EXPECT_FALSE(check_time());

    phrase_rec after = table_rec(1);
    EXPECT_EQ(after.being_played, 0);
    EXPECT_STREQ(after.shown_text, "A_");
    EXPECT_FALSE(table_locked_elsewhere());
    player_rec saved = stored_player(gw_caller.record_number);
    // The letter guessed before the line dropped still counts: 10 points for the one A, and the
    // play is charged.
    EXPECT_EQ(saved.score, 10);
    EXPECT_EQ(saved.plays_left, 4);
    EXPECT_EQ(saved.plays, gw_caller.plays);
}

// What another node leaves in the table while this caller plays, written by
// the pause after the wrong guess (the first sleep of the play).
std::string g_table_meanwhile;
bool g_table_written = false;
void write_table_meanwhile(int) {
    // Only the first sleep replaces the table. A later one would write it again and hide anything
    // the play had wrongly stored in between. The flag also lets the test confirm that the hook
    // ran.
    if (g_table_written) return;
    g_table_written = true;
    std::ofstream(PHRASE_TABLE_FILE, std::ios::binary | std::ios::trunc) << g_table_meanwhile;
}

// The table is swapped between the wrong guess and the release of the phrase. The play must then
// notice that the slot is gone or holds another phrase and leave the file alone, while still
// saving the caller's own score.
TEST_F(Play, SlotClearedOrRedrawnMeanwhileIsNotWrittenOver) {
    phrase_rec redrawn = phrase_as_drawn("CD");
    redrawn.sentence_number = 2;
    const struct {
        const char* name;
        std::vector<phrase_rec> table;
    } cases[] = {{"cleared for a new month", {}}, {"cleared and drawn again", {redrawn}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        open_board({phrase_as_drawn("AB")});
        // Writes the replacement table only to collect its bytes for the hook. The original board
        // is put back two lines on, before the play starts.
        write_table(c.table, 0);
        g_table_meanwhile = read_bytes(PHRASE_TABLE_FILE);
        write_table({phrase_as_drawn("AB")}, 7);
        g_table_written = false;
        pf_set_sleep_hook(write_table_meanwhile);

        capture_keys(&cap, "AZ");
        EXPECT_EQ(play_phrase(1), -1);
        EXPECT_TRUE(g_table_written);
        // Compares the whole file, so a changed header or a record added past the end would be
        // caught as well.
        EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE), g_table_meanwhile);
        EXPECT_FALSE(table_locked_elsewhere());
        EXPECT_EQ(stored_player(gw_caller.record_number).score, 10);
    }
}

// A phrase may be taken or solved between the caller's choice and the start of the play. Slot 1 is
// marked as being played and slot 2 has its whole text shown. Both are refused with 1 and the same
// message, before anything is charged.
TEST_F(Play, PhraseTakenSinceTheChoiceIsNotPlayedNorCharged) {
    phrase_rec busy = phrase_as_drawn("AB");
    busy.being_played = -1;
    busy.last_player = 9;
    phrase_rec solved = phrase_as_drawn("CD", "CD");
    solved.last_player = 8;
    open_board({busy, solved});
    std::string table_before = read_bytes(PHRASE_TABLE_FILE);
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        player_rec before = gw_caller;
        capture_keys(&cap, "AB ");
        EXPECT_EQ(play_phrase(n), 1);
        // Compares the entire output, so the refusal must come before the screen is cleared or a
        // board is drawn.
        EXPECT_EQ(capture_output(&cap), "That phrase is being played by another user.\r\n");
        EXPECT_EQ(gw_caller.plays, before.plays);
        EXPECT_EQ(gw_caller.plays_left, before.plays_left);
        EXPECT_EQ(gw_caller.plays_today, before.plays_today);
        EXPECT_EQ(gw_caller.score, before.score);
        EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE), table_before);
        EXPECT_FALSE(table_locked_elsewhere());
        // The keys were not taken as guesses.
        EXPECT_EQ(poll_key(), 'A');
        // Empties the remaining keys, so the second pass also finds its own A first.
        while (poll_key() != 0) {
        }
    }
}

} // namespace

namespace {

// The table has one record, so slot 3 lies past its end. The play returns 1, as for a phrase
// already taken, and must neither charge the caller nor lengthen the file by writing a slot that
// was never there.
TEST_F(Play, SlotThatCannotBeReadIsNeitherPlayedNorWritten) {
    open_board({phrase_as_drawn("AB")});
    std::string table_before = read_bytes(PHRASE_TABLE_FILE);
    player_rec before = gw_caller;
    capture_keys(&cap, "AB ");
    EXPECT_EQ(play_phrase(3), 1);
    EXPECT_EQ(capture_output(&cap).find("This phrase is number"), std::string::npos);
    EXPECT_EQ(gw_caller.plays, before.plays);
    EXPECT_EQ(gw_caller.plays_left, before.plays_left);
    EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE), table_before);
    EXPECT_FALSE(table_locked_elsewhere());
}

} // namespace

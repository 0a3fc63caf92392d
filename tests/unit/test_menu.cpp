// The main menu and the game session: plays available now, the daily grant,
// expert mode, every refusal, the configuration listing and the replay offer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "game/menu.h"
#include "game_records.h"
#include "game_session.h"
#include "host_rig.h"
#include "platform/clock.h"
#include "players/players.h"
#include "players/score_report.h"
#include "screen_text.h"
#include "startup/config.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

// A busy record carries -1 in being_played and a playable one 0. Tests use the busy form to stand
// for another user already holding the phrase, which steers the choice of the next phrase and the
// refusals.
phrase_rec make_rec(const std::string& text, bool busy = false) {
    phrase_rec r = phrase_as_drawn(text);
    r.being_played = busy ? -1 : 0;
    return r;
}

void write_table(const std::vector<phrase_rec>& recs) {
    // The phrase count in the header is taken from the list itself, so header and records cannot
    // disagree. An empty list would give a table of zero phrases.
    write_file(PHRASE_TABLE_FILE, phrase_table_bytes({static_cast<int16_t>(recs.size()), 1}, recs));
}

int16_t stored_phrase_count() {
    return stored_phrase_header(PHRASE_TABLE_FILE).phrase_count;
}

player_rec stored_player(int n) {
    // The leading :: is needed. Inside this namespace the plain name finds this one-argument
    // helper, which hides the shared one taking a file name, and the call would not compile.
    return ::stored_player(PLAYER_FILE, n);
}

// A player file of one record for user 1, scores of the given month.
void write_player_file(int month, int16_t last_play_day, int16_t plays_left, int16_t plays_today) {
    // The month in the header is what the session compares with the clock. The current month keeps
    // scores and plays, while another month sets off the roll-over, so callers pass the month that
    // move_to_day returned.
    player_file_header h{1, static_cast<int16_t>(month), 0, 0, 0, 0};
    player_rec r{};
    r.user_number = 1;
    r.record_number = 1;
    std::snprintf(r.name, sizeof r.name, "Test Caller");
    r.last_play_day = last_play_day;
    r.plays_left = plays_left;
    r.plays_today = plays_today;
    std::snprintf(r.last_on, sizeof r.last_on, "Never");
    write_file(PLAYER_FILE, player_file_bytes(h, {r}));
}

// Moves the clock to the given day of the current month; its month number.
int move_to_day(int day) {
    pf_set_clock_offset(0);
    pf_date now = pf_today();
    // The offset is counted from the real clock, which is why any earlier offset is cleared first.
    // From day 12 to day 5 it is -7 * 86400 = -604800 seconds.
    int64_t offset = int64_t(day - now.day) * 86400;
    for (int tries = 0; tries < 4; tries++) {
        pf_set_clock_offset(offset);
        pf_date then = pf_today();
        if (then.day == day) return then.month;
        // If whole days of 86400 seconds land beside the wanted day, the offset is nudged an hour
        // towards it and tried again, four tries in all. Days 5 and 10, the ones used here, exist
        // in every month.
        offset += then.day < day ? 3600 : -3600;
    }
    ADD_FAILURE() << "could not reach day " << day;
    return now.month;
}

// After two text lines come the eight settings in the order the C listing shows them: 10 phrases
// at most, 4 plays given per day, 9 plays a day at most, 10 points per letter, bonuses of 100 and
// 250, 2 letters for an extra play and 30 seconds per guess. The session tests below derive their
// expected numbers from these.
const char* CONFIG_TEXT =
    "Glimmr Wick\r\nsecond line\r\n10\r\n4\r\n9\r\n10\r\n100\r\n250\r\n2\r\n30\r\n";

class Menu : public ::testing::Test {
  protected:
    console_capture cap;
    // Set only once open_board has opened everything, so TearDown closes the game data and player
    // file just for tests that went through it. Tests that run game_session leave it false.
    bool opened = false;

    void SetUp() override {
        begin_game_test(&cap, 4, 9);
        // The stream is a temporary, so it is closed and its bytes are on file by the end of the
        // statement, before a test opens or reads it. This is the source new phrases are drawn
        // from.
        std::ofstream("GWSOURCE.TXT", std::ios::binary) << "AB\r\nXY ZZY\r\n";
        std::ofstream("GWICK.CFG", std::ios::binary) << CONFIG_TEXT;
    }
    void TearDown() override {
        if (opened) {
            close_game_data();
            close_player_file();
        }
        capture_output(&cap);
        // The sleep hook and clock offset outlive a test, so they are put back here. A moved clock
        // would otherwise change the day seen by the next test.
        pf_set_sleep_hook(nullptr);
        pf_set_clock_offset(0);
        capture_end(&cap);
    }
    void open_board(const std::vector<phrase_rec>& recs, int16_t plays_left = 5,
                    int16_t plays_today = 1) {
        write_table(recs);
        // The login fills gw_caller, so the wanted play counts are set after it. The table has to
        // be on file before open_game_data opens it.
        player_login(&gw_caller);
        gw_caller.plays_left = plays_left;
        gw_caller.plays_today = plays_today;
        // A failed ASSERT returns from this helper only, not from the calling test. In that case
        // opened stays false and TearDown does not close what was never opened.
        ASSERT_TRUE(open_game_data(gw_settings.max_phrases));
        opened = true;
        // Discards what the login and opening printed, so that the next capture holds menu output
        // alone.
        capture_output(&cap);
    }
    // One menu display with the keys typed; its output.
    std::string menu_with(const std::string& keys, bool* shown_again = nullptr) {
        capture_keys(&cap, keys);
        // main_menu handles a single choice and returns false only when the session should end, as
        // after Q. Other choices return true, which tells the caller to show the menu again.
        bool again = main_menu();
        if (shown_again) *shown_again = again;
        return capture_output(&cap);
    }
};

// --- Plays available now -------------------------------------------------------

TEST_F(Menu, PlaysNowIsTheSmallerOfBankAndDayLimit) {
    // The result is the smaller of the bank and the day limit less today's plays. With 5 banked, a
    // limit of 3 and 4 played it is min(5, 3 - 4) = -1. Negative results are kept, not raised to
    // 0, so callers must test for less than one rather than for zero.
    struct {
        int16_t left, max_per_day, today;
        int expected;
    } cases[] = {{5, 3, 1, 2}, {2, 3, 1, 2}, {5, 3, 4, -1}, {0, 9, 0, 0}, {-3, 9, 0, -3}};
    for (auto c : cases) {
        gw_caller.plays_left = c.left;
        gw_caller.plays_today = c.today;
        gw_settings.max_plays_per_day = c.max_per_day;
        EXPECT_EQ(plays_now(), c.expected) << c.left << " " << c.max_per_day << " " << c.today;
    }
}

TEST_F(Menu, PlaysLineShowsTheBankOnlyWhenItIsLarger) {
    open_board({make_rec("AB")});
    struct {
        int16_t left, max_per_day, today;
        // The "out of" part appears when the bank exceeds what may be played now: 5 banked, limit
        // 3 and 1 played gives 2 out of 5. When both are 2 it is left out, and a negative number
        // is printed as it is.
        const char* line;
    } cases[] = {
        {5, 3, 1, "You have 2 plays left out of 5 available.\r\n\r\n"},
        {2, 3, 1, "You have 2 plays left.\r\n\r\n"},
        {5, 2, 4, "You have -2 plays left out of 5 available.\r\n\r\n"},
    };
    for (auto c : cases) {
        gw_caller.plays_left = c.left;
        gw_caller.plays_today = c.today;
        gw_settings.max_plays_per_day = c.max_per_day;
        bool again = true;
        std::string out = strip_ansi(menu_with("Q", &again));
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_FALSE(again);
    }
}

// --- The menu itself -------------------------------------------------------------

TEST_F(Menu, FullMenuLayout) {
    open_board({make_rec("AB")});
    std::string out = strip_ansi(menu_with("Q"));
    const char* expected = "\r\nGlimmr Wick Main Menu:\r\n\r\n"
                           "You have 5 plays left.\r\n\r\n"
                           "Help          Play Next       New Phrase    Replay Phrase\r\n"
                           "Scores        Phrases Done    List Phrases  Last Month Report\r\n"
                           "eXpert mode   Quit Game       Check Game Configuration\r\n"
                           "Or enter # of phrase you wish to play.\r\n\r\n"
                           "Your Choice > Q\r\n";
    // Only the beginning of the output is compared, so text printed after Q is accepted does not
    // matter. The 5 plays are min(5, 9 - 1), which equals the bank, hence no "out of" part.
    EXPECT_EQ(out.substr(0, std::string(expected).size()), expected);
}

TEST_F(Menu, ExpertModeShowsThePromptAndQuestionMarkTheFullMenuOnce) {
    open_board({make_rec("AB")});
    gw_caller.expert_mode = 1;
    const char* prompt = "H, P, N, R, S, D, L, M, X, Q, C, ?, # > ";
    // All three keys are queued at once and each main_menu call takes one. The ? is answered by
    // the next menu being the full one, C is typed there, and the third menu is back to the short
    // prompt.
    capture_keys(&cap, "?CQ");
    std::vector<std::string> shown;
    bool again = true;
    for (int i = 0; i < 3 && again; i++) {
        again = main_menu();
        shown.push_back(strip_ansi(capture_output(&cap)));
    }
    // Must be an ASSERT: the lines below index three entries, and an early end of the loop would
    // leave fewer.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NE(shown[0].find(prompt), std::string::npos);
    EXPECT_EQ(shown[0].find("Your Choice > "), std::string::npos);
    EXPECT_NE(shown[1].find("Your Choice > "), std::string::npos);
    EXPECT_EQ(shown[1].find(prompt), std::string::npos);
    EXPECT_NE(shown[2].find(prompt), std::string::npos);
    EXPECT_EQ(shown[2].find("Your Choice > "), std::string::npos);
    EXPECT_FALSE(again);
}

TEST_F(Menu, XTogglesExpertModeAndStoresIt) {
    open_board({make_rec("AB")});
    for (int16_t expected : {int16_t(1), int16_t(0)}) {
        menu_with("X");
        EXPECT_EQ(gw_caller.expert_mode, expected);
        // The record is read back from the player file after each key, so a toggle that changed
        // only gw_caller would fail here. The setting starts at 0, hence 1 and then 0.
        EXPECT_EQ(stored_player(gw_caller.record_number).expert_mode, expected);
    }
}

TEST_F(Menu, CtrlCAtThePromptDoesNotSwallowTheNextMenu) {
    open_board({make_rec("AB")});
    bool again = false;
    // Ctrl-C at the prompt counts as no choice, and the menu asks to be shown again. The abort
    // must not linger, or the next menu's text would be cut short, which is why its opening lines
    // and its prompt are both checked.
    menu_with("\x03", &again);
    EXPECT_TRUE(again);
    std::string out = strip_ansi(menu_with("Q"));
    EXPECT_NE(out.find("Glimmr Wick Main Menu:\r\n\r\nYou have 5 plays left.\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Your Choice > Q\r\n"), std::string::npos) << out;
}

TEST_F(Menu, CShowsTheEightSettings) {
    open_board({make_rec("AB")});
    // Changed in memory after the configuration was set up, so the listing must come from
    // gw_settings. A negative value is shown unaltered and still lines up with the others.
    gw_settings.seconds_per_guess = -3;
    std::string out = menu_with("C");
    EXPECT_NE(out.find("Maximum phrases in list:           10\r\n"
                       "Plays given per day:                4\r\n"
                       "Maximum plays per day:              9\r\n"
                       "Score per letter:                  10\r\n"
                       "Solve phrase bonus:               100\r\n"
                       "Complete phrase bonus:            250\r\n"
                       "Minimum letters for extra play:     2\r\n"
                       "Seconds allowed per guess:         -3\r\n"),
              std::string::npos)
        << out;
}

// M shows last month's report as the roll-over left it and leaves this
// month's file alone, even when this month's is due to be written again;
// S writes this month's afresh and shows it.
TEST_F(Menu, MShowsLastMonthsReportAndSThisMonths) {
    open_board({make_rec("AB")});
    struct {
        const char* keys;
        bool shows_last, this_file_kept;
    } cases[] = {{"M", true, true}, {"m", true, true}, {"S", false, false}};
    for (auto c : cases) {
        // Both reports are laid down afresh for each row, because S replaces this month's file.
        // With report_stale set, a rewrite is due each time, so M leaving the file alone is a real
        // choice and not just a lack of work.
        std::ofstream(THIS_REPORT, std::ios::binary) << "stale this month\r\n";
        std::ofstream(LAST_REPORT, std::ios::binary) << "last month's ranking\r\n";
        report_stale = true;
        bool again = false;
        std::string out = strip_ansi(menu_with(c.keys, &again));
        EXPECT_TRUE(again) << c.keys;
        EXPECT_EQ(out.find("last month's ranking\r\n") != std::string::npos, c.shows_last)
            << c.keys << ": " << out;
        // True for every row: M shows the other file, and S replaces the stale text before showing
        // it.
        EXPECT_EQ(out.find("stale this month"), std::string::npos) << c.keys << ": " << out;
        EXPECT_EQ(read_bytes(THIS_REPORT) == "stale this month\r\n", c.this_file_kept) << c.keys;
    }
}

TEST_F(Menu, ReplayBeforeAnyPlayIsRefused) {
    open_board({make_rec("AB")});
    std::string out = menu_with("R");
    // With no phrase played yet in the session there is nothing to replay. The refusal is worded
    // as for a phrase already played, and no play is counted.
    EXPECT_NE(out.find("\r\nYou may not play that phrase again!\r\n"), std::string::npos);
    EXPECT_EQ(gw_caller.plays, 0);
}

TEST_F(Menu, NoPlaysLeftRefusesEveryWayToPlay) {
    // The day limit lowered below the plays already made today.
    open_board({make_rec("AB")}, 5, 4);
    // With 5 banked and 4 played today, a limit of 2 gives min(5, 2 - 4) = -2, so a check for
    // exactly zero plays would let the caller through.
    gw_settings.max_plays_per_day = 2;
    ASSERT_LT(plays_now(), 0);
    for (const char* keys : {"N", "P", "R", "\r", "1\r"}) {
        SCOPED_TRACE(keys);
        std::string out = menu_with(keys);
        EXPECT_NE(out.find("You may not play any more today.\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("This phrase is number"), std::string::npos);
    }
    EXPECT_EQ(gw_caller.plays, 0);
    // N must be refused before a phrase is drawn. Otherwise the table would have grown to two
    // records although nothing was played.
    EXPECT_EQ(stored_phrase_count(), 1);
    // The range check of a number comes first.
    std::string out = menu_with("5\r");
    // The upper bound named in the message is the phrase count plus one, so a table of one phrase
    // says "less than 2".
    EXPECT_NE(out.find("Phrase number must be greater than 0 and less than 2"), std::string::npos);
    EXPECT_EQ(out.find("You may not play any more today."), std::string::npos);
}

TEST_F(Menu, EnterAloneActsAsPlayNext) {
    // Phrase 1 is busy, so play next has to pass over it to phrase 2. In the keys, Enter is the
    // menu choice, Q is a letter not in AB and so ends the play, and n declines the replay.
    open_board({make_rec("AB", true), make_rec("AB")});
    std::string out = menu_with("\rQn");
    EXPECT_NE(out.find("This phrase is number 2."), std::string::npos);
    EXPECT_EQ(current_phrase, 2);
    EXPECT_EQ(gw_caller.plays, 1);
}

TEST_F(Menu, PlayNextWithNothingPlayableDrawsANewPhrase) {
    // The only phrase is busy, so P falls back to drawing one from GWSOURCE.TXT and appending it.
    // The new record becomes number 2 and is played at once, which makes it the current phrase.
    open_board({make_rec("AB", true)});
    std::string out = menu_with("PQn");
    EXPECT_NE(out.find("This phrase is number 2."), std::string::npos);
    EXPECT_EQ(stored_phrase_count(), 2);
    EXPECT_EQ(current_phrase, 2);
}

TEST_F(Menu, ReplayAfterAPlayReplaysTheSamePhrase) {
    open_board({make_rec("AB"), make_rec("CD")});
    // The first play sets current_phrase, and R reads it in a later menu call. The replay counts
    // as a play of its own, so the total reaches 2.
    menu_with("2\rQn");
    ASSERT_EQ(current_phrase, 2);
    std::string out = menu_with("RQn");
    EXPECT_NE(out.find("This phrase is number 2."), std::string::npos);
    EXPECT_EQ(gw_caller.plays, 2);
}

// --- The replay offer ------------------------------------------------------------

TEST_F(Menu, WrongGuessOffersReplayWhilePlaysAreLeft) {
    open_board({make_rec("AB")});
    // Neither Q nor Z occurs in AB, so each ends a play at the first guess. The y accepts one
    // replay and the n declines the next, taking the bank from 5 to 4 and then 3.
    capture_keys(&cap, "QyZn");
    play_and_replay(1);
    std::string out = strip_ansi(capture_output(&cap));
    EXPECT_EQ(gw_caller.plays, 2);
    size_t first = out.find("Replay same phrase (Y/n)? Yes\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("Replay same phrase (Y/n)? No\r\n", first), std::string::npos);
    EXPECT_NE(out.find("You have 4 plays left.\r\n"), std::string::npos);
    EXPECT_NE(out.find("You have 3 plays left.\r\n"), std::string::npos);
}

TEST_F(Menu, NoReplayOfferAfterASolveOrWithoutPlaysLeft) {
    struct {
        const char* name;
        const char* keys;
        int16_t plays_left;
    } cases[] = {{"solved", "AB ", 5}, {"last play used", "Q", 1}};
    open_board({make_rec("AB"), make_rec("AB"), make_rec("AB")});
    int n = 1;
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        gw_caller.plays_left = c.plays_left;
        capture_keys(&cap, c.keys);
        // Each case plays a phrase of its own, so the solve in the first has no bearing on the
        // second. There the single play left is used up, and a wrong guess alone must not bring
        // the offer.
        play_and_replay(n++);
        EXPECT_EQ(capture_output(&cap).find("Replay same phrase"), std::string::npos);
    }
}

TEST_F(Menu, PhraseTakenMeanwhileGivesNoReplayOffer) {
    open_board({make_rec("AB", true)});
    capture_keys(&cap, "Q");
    play_and_replay(1);
    std::string out = capture_output(&cap);
    // The whole output is compared, so neither a board nor an offer may follow the refusal. The
    // play is not counted either.
    EXPECT_EQ(out, "That phrase is being played by another user.\r\n");
    EXPECT_EQ(gw_caller.plays, 0);
}

// --- The game session -------------------------------------------------------------

TEST_F(Menu, DailyGrantSinceTheLastVisit) {
    int month = move_to_day(5);
    // Last played on day 3 with 3 plays left. On day 5 two days have passed, so 2 * 4 = 8 plays
    // are added to make 11, and the count of plays made today starts again from 0.
    write_player_file(month, 3, 3, 2);
    load_config_lines();
    capture_keys(&cap, " Q");
    game_session();
    std::string out = capture_output(&cap);
    EXPECT_NE(out.find("Since you last played, you have gained 8 plays.\r\n\r\n"),
              std::string::npos);
    player_rec r = stored_player(1);
    EXPECT_EQ(r.plays_left, 11);
    EXPECT_EQ(r.plays_today, 0);
    EXPECT_EQ(r.last_play_day, 5);

    // The same day again: nothing granted, the day's count goes on.
    write_player_file(month, 5, 11, 2);
    capture_keys(&cap, " Q");
    game_session();
    out = capture_output(&cap);
    EXPECT_EQ(out.find("you have gained"), std::string::npos);
    r = stored_player(1);
    EXPECT_EQ(r.plays_left, 11);
    EXPECT_EQ(r.plays_today, 2);
    EXPECT_EQ(r.last_play_day, 5);
}

TEST_F(Menu, NewPlayerGetsTheMonthSoFarSilently) {
    // No player file is written, so the caller is new and is credited for each day of the month so
    // far: 10 * 4 = 40. The bank may exceed the limit of 9 a day, which only bounds what can be
    // played at once.
    move_to_day(10);
    load_config_lines();
    capture_keys(&cap, " Q");
    game_session();
    std::string out = capture_output(&cap);
    EXPECT_EQ(out.find("you have gained"), std::string::npos);
    EXPECT_NE(out.find("Main Menu:"), std::string::npos);
    player_rec r = stored_player(1);
    EXPECT_EQ(r.plays_left, 40);
    EXPECT_EQ(r.plays_today, 0);
    EXPECT_EQ(r.last_play_day, 10);
}

TEST_F(Menu, MonthRollOverEmptiesThePhraseTable) {
    int month = move_to_day(10);
    // January is preceded by month 12, not 0. The 7 plays left from the old month are dropped, so
    // the new bank is 10 * 4 = 40 and not 47, and the later last day, 20, does not lead to a
    // negative grant.
    write_player_file(month == 1 ? 12 : month - 1, 20, 7, 0);
    write_table({make_rec("AB"), make_rec("CD")});
    load_config_lines();
    capture_keys(&cap, " Q");
    game_session();
    EXPECT_EQ(stored_phrase_count(), 0);
    EXPECT_EQ(stored_player(1).plays_left, 40);
}

// Points scored and then the X key (a save without score changes): the
// session's end still brings the report up to date.
TEST_F(Menu, ReportRewrittenAtTheEndAfterPlayThenExpertToggle) {
    int month = move_to_day(5);
    write_player_file(month, 5, 3, 0);
    write_table({make_rec("AB")});
    std::ofstream(THIS_REPORT, std::ios::binary) << "old report\r\n";
    load_config_lines();
    // The keys choose phrase 1, guess A rightly and Z wrongly, decline the replay, toggle expert
    // mode and quit. One letter found at 10 points each gives the score of 10.
    capture_keys(&cap, " 1\rAZnXQ");
    game_session();
    std::string out = capture_output(&cap);
    EXPECT_EQ(stored_player(1).score, 10);
    EXPECT_EQ(stored_player(1).expert_mode, 1);
    EXPECT_NE(out.find("Generating Score File..."), std::string::npos);
    std::string report = read_bytes(THIS_REPORT);
    std::string row = "Test Caller";
    // The report pads the name to 32 columns before its numbers, so the expected row is padded
    // likewise and then compared with its exact spacing.
    row.resize(32, ' ');
    row += "       10      1       0     0      0  ";
    EXPECT_NE(report.find(row), std::string::npos) << report;
}

TEST_F(Menu, NoMenuWhenTheGameDataCannotBeOpened) {
    // SetUp has just written this file. Without it the game data does not open, and the session
    // has to end before the menu instead of running on unopened files.
    std::remove("GWSOURCE.TXT");
    load_config_lines();
    capture_keys(&cap, " Q");
    game_session();
    EXPECT_EQ(capture_output(&cap).find("Main Menu:"), std::string::npos);
}

} // namespace

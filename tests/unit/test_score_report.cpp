// The score reports: centring, the layout of GW_THIS.SCR byte for byte, the
// ranking, the placeholder GW_LAST.SCR, and when a report is written at all.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "game_records.h"
#include "other_node.h"
#include "platform/console.h"
#include "platform/files.h"
#include "player_files.h"
#include "sharedfile/shared_file.h"
#include "startup/host_session.h"
#include "terminal/output.h"

namespace {

struct player {
    const char* name;
    int32_t score;
    int16_t plays, solved, free_plays, solved_whole;
    const char* last_on;
};

// Writes GWUSERS.GAM with the header and the players in record order, and
// opens it as the session would.
void make_player_file(player_file_header h, const std::vector<player>& players) {
    h.player_count = uint16_t(players.size());
    std::vector<player_rec> recs;
    int n = 0;
    for (const player& p : players) {
        player_rec r = {};
        r.user_number = int16_t(100 + ++n);
        r.record_number = int16_t(n);
        snprintf(r.name, sizeof r.name, "%s", p.name);
        r.score = p.score;
        r.plays = p.plays;
        r.solved = p.solved;
        r.free_plays = p.free_plays;
        r.solved_whole = p.solved_whole;
        snprintf(r.last_on, sizeof r.last_on, "%s", p.last_on);
        recs.push_back(r);
    }
    write_bytes(PLAYER_FILE, player_file_bytes(h, recs));
    open_player_file();
}

std::string blanks(int n) {
    return std::string(size_t(n), ' ');
}

std::string row(const char* name, const char* numbers) {
    std::string r = name;
    r.resize(32, ' ');
    return r + numbers + "\r\n";
}

const std::string kColumns =
    "Name                                Score  Plays  Solved  Free  Whole  Last  On\r\n"
    "------------------------------      -----  -----  ------  ----  -----  --------\r\n";

class ScoreReport : public ::testing::Test {
  protected:
    void SetUp() override { begin_player_test(&cap, true, 2026, 7, 15); }
    void TearDown() override {
        if (gw_player_file >= 0) {
            pf_close(gw_player_file);
            gw_player_file = -1;
        }
        pf_set_clock_offset(0);
        capture_end(&cap);
    }
    console_capture cap;
};

} // namespace

TEST(CenterLine, Rules) {
    struct {
        size_t length;
        size_t blanks;
    } cases[] = {{0, 40}, {20, 30}, {77, 1}, {78, 1}, {79, 0}, {80, 0}, {120, 0}};
    for (auto c : cases) {
        char text[200];
        std::string original(c.length, 'x');
        snprintf(text, sizeof text, "%s", original.c_str());
        center_line(text);
        EXPECT_EQ(std::string(text), blanks(int(c.blanks)) + original) << c.length;
    }
}

TEST_F(ScoreReport, LayoutWithRankingChampionAndLastMonth) {
    player_file_header h = {};
    h.score_month = 7;
    h.champion_record = 2;
    h.champion_score = 900; // set in an earlier month
    h.last_month_record = 3;
    h.last_month_score = 120;
    make_player_file(h, {{"Ann", 50, 12, 0, 0, 0, "07/01/26"},
                         {"Bea", 80, 3, 2, 1, 1, "07/14/26"},
                         {"Cid", 50, 1, 1, 0, 1, "Never"}});
    generate_score_report();
    EXPECT_FALSE(report_stale);
    EXPECT_NE(capture_output(&cap).find("Generating Score File...\r\n"), std::string::npos);

    std::string expected = blanks(22) + "Glimmr Wick Score Report for Jul '26\r\n" + "\r\n" +
                           blanks(25) + "Champion: Bea with 900 points\r\n" + "\r\n" + blanks(22) +
                           "High Last Month: Cid with 120 points\r\n" + "\r\n" + kColumns +
                           row("Bea", "       80      3       2     1      1  07/14/26") +
                           row("Ann", "       50     12       0     0      0  07/01/26") +
                           row("Cid", "       50      1       1     0      1  Never") + "\r\n" +
                           blanks(27) + "** End of Score Report **\r\n";
    EXPECT_EQ(read_bytes(THIS_REPORT), expected);
}

TEST_F(ScoreReport, NobodyWithPoints) {
    player_file_header h = {};
    h.score_month = 7;
    make_player_file(h, {{"Zero", 0, 1, 0, 0, 0, "07/02/26"},
                         {"Minus", -3, 1, 0, 0, 0, "07/02/26"},
                         {"Cheat", 999999999, 1, 0, 0, 0, "07/02/26"}});
    generate_score_report();
    std::string expected = blanks(22) + "Glimmr Wick Score Report for Jul '26\r\n" + "\r\n" +
                           blanks(32) + "Champion: Nobody\r\n" + "\r\n" + blanks(28) +
                           "High Last Month: Nobody\r\n" + "\r\n" + kColumns + blanks(27) +
                           "Nobody has any points yet!\r\n" + "\r\n" + "\r\n" + blanks(27) +
                           "** End of Score Report **\r\n";
    EXPECT_EQ(read_bytes(THIS_REPORT), expected);
}

TEST_F(ScoreReport, RowsExcludeOutOfRangeScoresAndCutLongNames) {
    player_file_header h = {};
    h.score_month = 7;
    std::string long_name(40, 'L');
    make_player_file(h, {{"Neg", -1, 1, 0, 0, 0, "07/15/26"},
                         {long_name.c_str(), 5, 1, 0, 0, 0, "07/15/26"},
                         {"Top", 999999999, 1, 0, 0, 0, "07/15/26"},
                         {"Max", 999999998, 32767, -1, 7, 2, "07/15/26"},
                         {"Huge", 1000000000, 1, 0, 0, 0, "07/15/26"}});
    generate_score_report();
    std::string report = read_bytes(THIS_REPORT);
    size_t start = report.find(kColumns);
    ASSERT_NE(start, std::string::npos);
    start += kColumns.size();
    size_t end = report.find("\r\n\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string rows = report.substr(start, end + 2 - start);
    EXPECT_EQ(rows, row("Max", "999999998  32767      -1     7      2  07/15/26") +
                        row(std::string(32, 'L').c_str(),
                            "        5      1       0     0      0  07/15/26"));
}

// Names that came in with ESC sequences or ^A codes are written without
// them, in the rows and in the champion lines; CP437 letters stay.
TEST_F(ScoreReport, NamesAreWrittenWithoutControlBytes) {
    player_file_header h = {};
    h.score_month = 7;
    h.champion_record = 1;
    h.champion_score = 80;
    make_player_file(h, {{"\x1b[5mBea\x01R\x7f", 80, 3, 2, 1, 1, "07/14/26"},
                         {"Ren\x82"
                          "e",
                          50, 1, 1, 0, 1, "07/14/26"}});
    generate_score_report();
    std::string report = read_bytes(THIS_REPORT);
    EXPECT_NE(report.find("Champion: [5mBeaR with 80 points"), std::string::npos) << report;
    EXPECT_NE(report.find(row("[5mBeaR", "       80      3       2     1      1  07/14/26")),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(row("Ren\x82"
                              "e",
                              "       50      1       1     0      1  07/14/26")),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find('\x1b'), std::string::npos);
    EXPECT_EQ(report.find('\x01'), std::string::npos);
    EXPECT_EQ(report.find('\x7f'), std::string::npos);
}

TEST_F(ScoreReport, YearTwoThousandPrintsAsZeroZero) {
    pf_set_clock_offset(offset_to(2000, 1, 20));
    make_player_file({}, {});
    generate_score_report();
    std::string report = read_bytes(THIS_REPORT);
    EXPECT_EQ(report.substr(0, report.find("\r\n")),
              blanks(22) + "Glimmr Wick Score Report for Jan '00");
}

TEST_F(ScoreReport, PlaceholderForMissingLastMonth) {
    make_player_file({}, {});
    generate_score_report();
    EXPECT_EQ(read_bytes(LAST_REPORT), blanks(28) + "Glimmr Wick Score Report\r\n" + "\r\n" +
                                           "There is no score data for last month.\r\n");
}

TEST_F(ScoreReport, ExistingLastMonthIsLeftAlone) {
    write_bytes(LAST_REPORT, "June\r\n");
    make_player_file({}, {});
    generate_score_report();
    EXPECT_EQ(read_bytes(LAST_REPORT), "June\r\n");
}

TEST_F(ScoreReport, WrittenOnlyWhenStaleOrMissing) {
    struct {
        bool stale;
        bool exists;
        bool written;
    } cases[] = {
        {false, true, false}, {false, false, true}, {true, true, true}, {true, false, true}};
    make_player_file({}, {{"Ann", 10, 1, 0, 0, 0, "07/15/26"}});
    for (auto c : cases) {
        pf_unlink(THIS_REPORT);
        if (c.exists) write_bytes(THIS_REPORT, "old");
        capture_output(&cap);
        report_stale = c.stale;
        generate_score_report();
        std::string report = read_bytes(THIS_REPORT);
        EXPECT_EQ(report != "old" && !report.empty(), c.written) << c.stale << c.exists;
        EXPECT_EQ(capture_output(&cap).find("Generating Score File...") != std::string::npos,
                  c.written)
            << c.stale << c.exists;
        EXPECT_FALSE(report_stale);
    }
}

TEST_F(ScoreReport, ShowsOtherNodesNewChampion) {
    player_file_header h = {};
    h.score_month = 7;
    make_player_file(h, {{"Ann", 10, 1, 0, 0, 0, "07/15/26"}, {"Bea", 70, 1, 0, 0, 0, "07/15/26"}});
    // Another node has since saved Bea as champion; this node's copy is older.
    h.player_count = 2;
    h.champion_record = 2;
    h.champion_score = 70;
    ASSERT_NO_FATAL_FAILURE(put_bytes_at(PLAYER_FILE, 0, player_header_bytes(h)));
    generate_score_report();
    EXPECT_NE(read_bytes(THIS_REPORT).find(blanks(26) + "Champion: Bea with 70 points\r\n"),
              std::string::npos);
}

// The report reads the header with the first block of records and the rest
// after it: players on both sides of a block's end, and a file cut short of
// its count, all come out as the file holds them.
TEST_F(ScoreReport, PlayersOnBothSidesOfABlockAndAShortFile) {
    struct {
        const char* what;
        int count;   // players the header counts
        int written; // records in the file, the last of them "Last"
        int edge;    // the record of "Edge"
    } cases[] = {
        {"one record past the block", PLAYER_BLOCK_RECORDS + 1, PLAYER_BLOCK_RECORDS + 1,
         PLAYER_BLOCK_RECORDS},
        {"the block exactly", PLAYER_BLOCK_RECORDS, PLAYER_BLOCK_RECORDS, PLAYER_BLOCK_RECORDS - 1},
        {"cut inside the second block", PLAYER_BLOCK_RECORDS + 9, PLAYER_BLOCK_RECORDS + 4,
         PLAYER_BLOCK_RECORDS}};
    for (const auto& c : cases) {
        std::vector<player> players(size_t(c.count), {"Nil", 0, 1, 0, 0, 0, "07/15/26"});
        players[0] = {"First", 30, 1, 0, 0, 0, "07/15/26"};
        players[size_t(c.edge - 1)] = {"Edge", 20, 1, 0, 0, 0, "07/15/26"};
        players[size_t(c.written - 1)] = {"Last", 40, 1, 0, 0, 0, "07/15/26"};
        player_file_header h = {};
        h.score_month = 7;
        h.champion_record = int16_t(c.written);
        h.champion_score = 40;
        make_player_file(h, players);
        std::string image = read_bytes(PLAYER_FILE);
        image.resize(size_t(player_offset(c.written + 1)));
        write_bytes(PLAYER_FILE, image);
        report_stale = true;
        generate_score_report();
        std::string report = read_bytes(THIS_REPORT);
        EXPECT_NE(report.find("Champion: Last with 40 points\r\n"), std::string::npos) << c.what;
        std::string ranking = row("Last", "       40      1       0     0      0  07/15/26") +
                              row("First", "       30      1       0     0      0  07/15/26") +
                              row("Edge", "       20      1       0     0      0  07/15/26");
        EXPECT_NE(report.find(kColumns + ranking + "\r\n"), std::string::npos) << c.what;
        pf_close(gw_player_file);
        gw_player_file = -1;
    }
}

TEST_F(ScoreReport, CloseGeneratesAndClosesTheFile) {
    make_player_file({}, {{"Ann", 10, 1, 0, 0, 0, "07/15/26"}});
    close_player_file();
    EXPECT_EQ(gw_player_file, -1);
    EXPECT_NE(
        read_bytes(THIS_REPORT).find(row("Ann", "       10      1       0     0      0  07/15/26")),
        std::string::npos);
}

TEST_F(ScoreReport, LastMonthShownWithoutGenerating) {
    write_bytes(LAST_REPORT, "June report\r\n");
    make_player_file({}, {});
    capture_output(&cap);
    show_score_report(false);
    EXPECT_NE(capture_output(&cap).find("June report"), std::string::npos);
    EXPECT_FALSE(pf_exists(THIS_REPORT));
}

namespace {

// Logs in as a host user, as a session does at its start.
player_rec log_in(int user, const char* name) {
    gw_session.user_number = uint16_t(user);
    gw_session.user_name = name;
    player_rec rec = {};
    EXPECT_NE(player_login(&rec), LOGIN_REFUSED);
    gw_term.line_count = 0;
    return rec;
}

// The start of a player row: the name column and the numbers given.
std::string row_prefix(const char* name, const char* numbers) {
    std::string r = row(name, numbers);
    return r.substr(0, r.size() - 2);
}

std::string title_of(const char* path) {
    std::string report = read_bytes(path);
    return report.substr(0, report.find("\r\n"));
}

} // namespace

// Ann logs in at 23:59 on 30 November and quits after midnight, before any
// node has rolled the month over: her report holds November's scores and is
// titled so, and after the roll-over last month's report is November's too.
TEST_F(ScoreReport, ReportWrittenAfterMidnightNamesTheFilesMonth) {
    pf_set_clock_offset(offset_to(2026, 11, 30, 23, 59));
    player_rec ann = log_in(1, "Ann");
    ann.score += 120;
    save_player(&ann, true);
    pf_set_clock_offset(offset_to(2026, 12, 1, 0, 2));
    close_player_file();
    EXPECT_EQ(title_of(THIS_REPORT), blanks(22) + "Glimmr Wick Score Report for Nov '26");

    // A whole session of another node: Bob logs in and leaves.
    ASSERT_EQ(run_other_node([] {
                  log_in(2, "Bob");
                  close_player_file();
                  return 0;
              }),
              0);
    EXPECT_EQ(title_of(LAST_REPORT), blanks(22) + "Glimmr Wick Score Report for Nov '26");
    EXPECT_NE(
        read_bytes(LAST_REPORT).find(row("Ann", "      120      0       0     0      0  11/30/26")),
        std::string::npos);
    EXPECT_EQ(title_of(THIS_REPORT), blanks(22) + "Glimmr Wick Score Report for Dec '26");
}

// December's scores turn into January's: the title's year is the old one.
TEST_F(ScoreReport, DecembersReportAfterNewYearKeepsItsYear) {
    pf_set_clock_offset(offset_to(2026, 12, 31, 23, 50));
    player_rec ann = log_in(1, "Ann");
    ann.score += 5;
    save_player(&ann, true);
    pf_set_clock_offset(offset_to(2027, 1, 1, 0, 10));
    close_player_file();
    EXPECT_EQ(title_of(THIS_REPORT), blanks(22) + "Glimmr Wick Score Report for Dec '26");
}

// Ann scores at 23:57 and stays on past midnight while another node rolls
// the month over: last month's report holds her final score, the one the
// player file names, not the one this month's report last showed.
TEST_F(ScoreReport, LastMonthsReportHoldsTheFinalScores) {
    pf_set_clock_offset(offset_to(2026, 11, 30, 23, 40));
    player_rec ann = log_in(1, "Ann");
    ann.score += 50;
    save_player(&ann, true);
    show_score_report(true); // the S key: November's report with her 50
    ASSERT_NE(read_bytes(THIS_REPORT).find(row_prefix("Ann", "       50")), std::string::npos);
    pf_set_clock_offset(offset_to(2026, 11, 30, 23, 57));
    ann.score += 100;
    save_player(&ann, true);

    pf_set_clock_offset(offset_to(2026, 12, 1, 0, 1));
    // A whole session of another node: Bob logs in and leaves.
    ASSERT_EQ(run_other_node([] {
                  log_in(2, "Bob");
                  close_player_file();
                  return 0;
              }),
              0);
    std::string last = read_bytes(LAST_REPORT);
    EXPECT_EQ(title_of(LAST_REPORT), blanks(22) + "Glimmr Wick Score Report for Nov '26");
    EXPECT_NE(last.find(row_prefix("Ann", "      150")), std::string::npos) << last;
    EXPECT_EQ(gw_player_header.score_month, 11); // this node has not looked yet
    player_file_header h = stored_player_header(PLAYER_FILE);
    EXPECT_EQ(h.last_month_record, 1);
    EXPECT_EQ(h.last_month_score, 150);
}

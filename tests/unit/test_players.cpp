// The player file: the record layout on disk, log-in (new and returning
// callers), saves and the champion, the monthly roll-over, several nodes at
// once, and damaged files.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "game_records.h"
#include "other_node.h"
#include "platform/console.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "player_files.h"
#include "sharedfile/shared_file.h"
#include "startup/host_session.h"
#include "terminal/output.h"

namespace {

player_rec make_rec(int user, int number, const char* name, int32_t score) {
    player_rec r = {};
    r.user_number = int16_t(user);
    r.record_number = int16_t(number);
    snprintf(r.name, sizeof r.name, "%s", name);
    r.score = score;
    snprintf(r.last_on, sizeof r.last_on, "Never");
    return r;
}

// A player of April with every counter of the month set.
player_rec april_player(int n, const char* name, int32_t score) {
    player_rec r = make_rec(10 + n, n, name, score);
    r.plays = 9;
    r.free_plays = 2;
    r.solved = 3;
    r.solved_whole = 1;
    r.last_play_day = 30;
    r.plays_left = 4;
    r.plays_today = 5;
    snprintf(r.last_on, sizeof r.last_on, "04/%02d/26", n);
    return r;
}

player_file_header file_header() {
    EXPECT_GE(read_bytes(PLAYER_FILE).size(), size_t(PLAYER_HEADER_SIZE));
    return stored_player_header(PLAYER_FILE);
}

player_rec file_record(int n) {
    return stored_player(PLAYER_FILE, n);
}

std::string today_text() {
    pf_date d = pf_today();
    char text[16];
    snprintf(text, sizeof text, "%02d/%02d/%02d", d.month, d.day, d.year % 100);
    return text;
}

// Closes the player file without the score report, as another node would
// simply go away.
void drop_player_file() {
    region_unlock(gw_player_file);
    pf_close(gw_player_file);
    gw_player_file = -1;
}

// Logs in as a host user and returns the record.
player_rec login_as(int user, const char* name, bool* rolled = nullptr) {
    gw_session.user_number = uint16_t(user);
    gw_session.user_name = name;
    player_rec rec = {};
    int r = player_login(&rec);
    EXPECT_NE(r, LOGIN_REFUSED) << "log-in of user " << user;
    if (rolled) *rolled = r == LOGIN_ROLLED;
    gw_term.line_count = 0; // no "[Press any key]" paging between log-ins
    return rec;
}

// Runs work in another node: exit code 0 when it returned true, 1 when false.
template <typename Work> int in_other_node(Work work) {
    return run_other_node([&work] { return work() ? 0 : 1; });
}

constexpr uint32_t READS = pf_call_bit(PF_CALL_READ) | pf_call_bit(PF_CALL_PREAD);

// From the (skip + 1)th call of the kinds on, count of them fail with err;
// err 0 kills the process at the first of them instead.
void fail_calls(uint32_t kinds, int err, int skip, int count) {
    pf_fault f;
    f.calls = kinds;
    f.first = uint64_t(skip) + 1;
    f.times = uint64_t(count);
    f.action = err == 0 ? PF_FAULT_KILL : PF_FAULT_ERRNO;
    f.err = err;
    pf_set_fault(f);
}

// Logs in as a host user and returns what the log-in came to.
int login_result(int user, const char* name, player_rec* rec, const month_turn* turn = nullptr) {
    gw_session.user_number = uint16_t(user);
    gw_session.user_name = name;
    *rec = {};
    int r = player_login(rec, turn);
    gw_term.line_count = 0;
    return r;
}

class Players : public ::testing::Test {
  protected:
    void SetUp() override { begin_player_test(&cap, false, 2026, 5, 14); }
    void TearDown() override {
        pf_clear_fault();
        if (gw_player_file >= 0) drop_player_file();
        pf_set_clock_offset(0);
        capture_end(&cap);
    }
    console_capture cap;
};

} // namespace

TEST(PlayerCodec, RecordFromHandWrittenBytes) {
    uint8_t raw[PLAYER_RECORD_SIZE];
    memset(raw, 0xEE, sizeof raw);
    const uint8_t head[] = {0x34, 0x12, 0x07, 0x00};
    memcpy(raw, head, 4);
    memcpy(raw + 4, "Alice\0", 6);
    const uint8_t counters[] = {0x78, 0x56, 0x34, 0xF2, // score -231451016
                                0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00,
                                0x1F, 0x00, 0xFF, 0xFF, 0x06, 0x00, 0x01, 0x00};
    memcpy(raw + 84, counters, sizeof counters);
    memcpy(raw + 104, "05/14/26\0", 9);

    player_rec r = decode_player_rec(raw);
    EXPECT_EQ(r.user_number, 0x1234);
    EXPECT_EQ(r.record_number, 7);
    EXPECT_STREQ(r.name, "Alice");
    EXPECT_EQ(r.score, int32_t(0xF2345678));
    EXPECT_EQ(r.plays, 1);
    EXPECT_EQ(r.free_plays, 2);
    EXPECT_EQ(r.solved, 3);
    EXPECT_EQ(r.solved_whole, 4);
    EXPECT_EQ(r.last_play_day, 31);
    EXPECT_EQ(r.plays_left, -1);
    EXPECT_EQ(r.plays_today, 6);
    EXPECT_EQ(r.expert_mode, 1);
    EXPECT_STREQ(r.last_on, "05/14/26");

    // Bytes after the texts' NULs are kept; byte 79 of the name and byte 9 of
    // last_on are the forced terminators.
    uint8_t again[PLAYER_RECORD_SIZE];
    encode_player_rec(r, again);
    raw[4 + 79] = 0;
    raw[104 + 9] = 0;
    EXPECT_EQ(0, memcmp(raw, again, sizeof raw));
}

TEST(PlayerCodec, HeaderFromHandWrittenBytes) {
    const uint8_t raw[PLAYER_HEADER_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x01,
                                             0x00, 0x80, 0x02, 0x00, 0x10, 0x27, 0x00, 0x00};
    player_file_header h = decode_player_header(raw);
    EXPECT_EQ(h.player_count, 65535);
    EXPECT_EQ(h.score_month, -1);
    EXPECT_EQ(h.champion_record, 3);
    EXPECT_EQ(h.champion_score, int32_t(0x80000100));
    EXPECT_EQ(h.last_month_record, 2);
    EXPECT_EQ(h.last_month_score, 10000);
    uint8_t again[PLAYER_HEADER_SIZE];
    encode_player_header(h, again);
    EXPECT_EQ(0, memcmp(raw, again, sizeof raw));
}

TEST(PlayerCodec, TextsWithoutTerminatorAreCut) {
    uint8_t raw[PLAYER_RECORD_SIZE];
    memset(raw, 'A', sizeof raw);
    player_rec r = decode_player_rec(raw);
    EXPECT_EQ(strlen(r.name), 79u);
    EXPECT_EQ(strlen(r.last_on), 9u);
}

TEST_F(Players, FirstRunCreatesFileRollsOverAndAppends) {
    bool rolled = false;
    player_rec rec = login_as(1, "Test Caller", &rolled);
    EXPECT_TRUE(rolled);
    std::string out = capture_output(&cap);
    size_t wait_at = out.find("Please wait, updating monthly data...\r\n");
    size_t hello_at = out.find("Welcome to Glimmr Wick, Test Caller!\r\n");
    ASSERT_NE(wait_at, std::string::npos) << out;
    ASSERT_NE(hello_at, std::string::npos) << out;
    EXPECT_LT(wait_at, hello_at);
    EXPECT_EQ(out.find("Welcome back"), std::string::npos);

    EXPECT_EQ(read_bytes(PLAYER_FILE).size(), size_t(PLAYER_HEADER_SIZE + PLAYER_RECORD_SIZE));
    player_file_header h = file_header();
    EXPECT_EQ(h.player_count, 1);
    EXPECT_EQ(h.score_month, 5);
    EXPECT_EQ(h.champion_record, 0);
    EXPECT_EQ(h.last_month_record, 0);
    EXPECT_EQ(h.last_month_score, 0);
    EXPECT_FALSE(pf_exists(LAST_REPORT));

    player_rec stored = file_record(1);
    EXPECT_EQ(stored.user_number, 1);
    EXPECT_EQ(stored.record_number, 1);
    EXPECT_STREQ(stored.name, "Test Caller");
    EXPECT_EQ(stored.score, 0);
    EXPECT_EQ(stored.plays_left, 0);
    EXPECT_EQ(stored.expert_mode, 0);
    EXPECT_STREQ(stored.last_on, "Never");
    EXPECT_EQ(rec.record_number, 1);
    EXPECT_STREQ(rec.name, "Test Caller");
}

TEST_F(Players, ReturningCallerFoundByNumberWithStoredName) {
    login_as(1, "Test Caller");
    login_as(2, "Second Caller");
    drop_player_file();
    capture_output(&cap);

    bool rolled = true;
    player_rec rec = login_as(2, "Renamed Since", &rolled);
    EXPECT_FALSE(rolled);
    std::string out = capture_output(&cap);
    EXPECT_NE(out.find("Welcome back, Second Caller\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Please wait"), std::string::npos);
    EXPECT_EQ(rec.record_number, 2);
    EXPECT_STREQ(rec.name, "Second Caller");
    EXPECT_EQ(file_header().player_count, 2);
}

TEST_F(Players, SaveStampsDateAndSetsStaleMark) {
    player_rec rec = login_as(1, "Test Caller");
    rec.plays_left = 6;
    rec.last_play_day = 14;
    save_player(&rec, false);
    EXPECT_FALSE(report_stale);
    EXPECT_EQ(today_text(), "05/14/26");
    EXPECT_STREQ(file_record(1).last_on, "05/14/26");
    EXPECT_EQ(file_record(1).plays_left, 6);
    rec.score += 5;
    save_player(&rec, true);
    EXPECT_TRUE(report_stale);
    EXPECT_EQ(file_record(1).score, 5);
    // A later save without score changes (the X key) leaves the mark set:
    // the points above have not reached the report yet.
    rec.expert_mode = 1;
    save_player(&rec, false);
    EXPECT_TRUE(report_stale);
    EXPECT_EQ(file_record(1).expert_mode, 1);
}

TEST_F(Players, ChampionTakenOnlyByAHigherScore) {
    player_rec a = login_as(1, "Alice");
    player_rec b = login_as(2, "Bob");
    struct step {
        player_rec* who;
        int32_t score;
        int champion;
        int32_t champion_score;
    };
    const step steps[] = {
        {&a, 100, 1, 100}, // first score above 0
        {&b, 100, 1, 100}, // equal: the champion stays
        {&b, 101, 2, 101}, // higher: taken at this very save
        {&a, 90, 2, 101},  // lower: nothing
    };
    for (const step& s : steps) {
        s.who->score = s.score;
        save_player(s.who, true);
        player_file_header h = file_header();
        EXPECT_EQ(h.champion_record, s.champion) << s.score;
        EXPECT_EQ(h.champion_score, s.champion_score) << s.score;
    }
}

TEST_F(Players, RollOverClearsCountersAndNamesLastMonthsBest) {
    player_file_header h = {};
    h.player_count = 4;
    h.score_month = 4;
    h.champion_record = 3;
    h.champion_score = 500;
    std::string image = player_header_bytes(h);
    const int32_t scores[] = {50, 80, 80, -5};
    for (int n = 1; n <= 4; ++n) {
        player_rec r = april_player(n, "Player", scores[n - 1]);
        r.expert_mode = int16_t(n % 2);
        image += player_record_bytes(r);
    }
    write_bytes(PLAYER_FILE, image);
    write_bytes(THIS_REPORT, "this month\r\n");
    write_bytes(LAST_REPORT, "old\r\n");

    bool rolled = false;
    login_as(11, "Player", &rolled);
    EXPECT_TRUE(rolled);
    // Last month's report is written from the records as they were before the
    // clearing, not taken over from whatever this month's report last held.
    std::string last = read_bytes(LAST_REPORT);
    EXPECT_EQ(last.substr(0, last.find("\r\n")),
              std::string(22, ' ') + "Glimmr Wick Score Report for Apr '26");
    EXPECT_NE(last.find("Player                                 80      9       3     2      1  "
                        "04/02/26\r\n"
                        "Player                                 80      9       3     2      1  "
                        "04/03/26\r\n"
                        "Player                                 50      9       3     2      1  "
                        "04/01/26\r\n"),
              std::string::npos)
        << last;
    EXPECT_FALSE(pf_exists(THIS_REPORT));

    player_file_header after = file_header();
    EXPECT_EQ(after.score_month, 5);
    EXPECT_EQ(after.last_month_record, 2); // 80 twice: the lower record wins
    EXPECT_EQ(after.last_month_score, 80);
    EXPECT_EQ(after.champion_record, 3);
    EXPECT_EQ(after.champion_score, 500);
    EXPECT_EQ(after.player_count, 4);

    std::string bytes = read_bytes(PLAYER_FILE);
    for (int n = 1; n <= 4; ++n) {
        size_t at = size_t(PLAYER_HEADER_SIZE + (n - 1) * PLAYER_RECORD_SIZE);
        // The 18 bytes from score to plays_today are zero, the rest untouched.
        EXPECT_EQ(bytes.substr(at + 84, 18), std::string(18, '\0')) << n;
        EXPECT_EQ(bytes.substr(at, 84), image.substr(at, 84)) << n;
        EXPECT_EQ(bytes.substr(at + 102, 12), image.substr(at + 102, 12)) << n;
    }
}

TEST_F(Players, RollOverWithNobodyAboveZero) {
    player_file_header h = {};
    h.player_count = 2;
    h.score_month = 12;
    h.last_month_record = 1;
    h.last_month_score = 40;
    write_bytes(PLAYER_FILE, player_header_bytes(h) + player_record_bytes(make_rec(1, 1, "A", 0)) +
                                 player_record_bytes(make_rec(2, 2, "B", -10)));
    bool rolled = false;
    login_as(1, "A", &rolled);
    EXPECT_TRUE(rolled);
    EXPECT_EQ(file_header().last_month_record, 0);
    EXPECT_EQ(file_header().last_month_score, 0);
}

TEST_F(Players, SameMonthOfALaterYearIsNoRollOver) {
    pf_set_clock_offset(offset_to(2026, 3, 10));
    player_rec rec = login_as(1, "Test Caller");
    rec.score = 70;
    save_player(&rec, true);
    drop_player_file();
    capture_output(&cap);

    pf_set_clock_offset(offset_to(2027, 3, 5));
    bool rolled = true;
    rec = login_as(1, "Test Caller", &rolled);
    EXPECT_FALSE(rolled);
    EXPECT_EQ(capture_output(&cap).find("Please wait"), std::string::npos);
    EXPECT_EQ(rec.score, 70);
}

// Several nodes log new users in at the same moment; node k logs in the users
// of set k % sets, so with fewer sets than nodes the same users arrive on two
// nodes at once. Every user must end with exactly one record, numbered 2 on
// without gaps (record 1 exists beforehand).
static void check_nodes_appending(int nodes, int sets) {
    constexpr int kUsers = 25;
    login_as(1, "Test Caller");
    drop_player_file();
    std::vector<other_node> kids;
    for (int node = 0; node < nodes; ++node) {
        kids.push_back(start_other_node([=] {
            for (int k = 0; k < kUsers; ++k) {
                int user = 100 + (node % sets) * kUsers + k;
                player_rec rec = login_as(user, "Someone");
                drop_player_file();
                if (rec.user_number != user) _exit(1);
            }
        }));
    }
    for (other_node& kid : kids) EXPECT_TRUE(finish_other_node(&kid));
    player_file_header h = file_header();
    ASSERT_EQ(h.player_count, 1 + sets * kUsers);
    std::vector<int> seen(size_t(sets * kUsers), 0);
    for (int n = 2; n <= h.player_count; ++n) {
        player_rec r = file_record(n);
        EXPECT_EQ(r.record_number, n);
        int k = r.user_number - 100;
        ASSERT_TRUE(k >= 0 && k < sets * kUsers) << r.user_number;
        seen[size_t(k)]++;
    }
    for (int count : seen) EXPECT_EQ(count, 1);
}

TEST_F(Players, NodesAppendingAtOnceGetDistinctRecords) {
    check_nodes_appending(4, 4);
}

TEST_F(Players, NodesAppendingTheSameUsersAtOnceGetOneRecordEach) {
    check_nodes_appending(4, 2);
}

// Lets a node held in a wait run on, answering each further wait, to its
// end; its last report other than a wait.
static int run_to_end(other_node* n) {
    int v = 0, last = NODE_WAITING;
    node_go(*n);
    while (node_next_report(*n, &v)) {
        if (v == NODE_WAITING)
            node_go(*n);
        else
            last = v;
    }
    EXPECT_TRUE(finish_other_node(n));
    return last;
}

// The node's first report, which must be a wait.
static void expect_waiting(const other_node& n) {
    int v = 0;
    ASSERT_TRUE(node_next_report(n, &v)) << "the node ended early";
    ASSERT_EQ(v, NODE_WAITING);
}

/* The whole-file locks of a log-in wait behind a shared lock held from
   outside over the first byte of record 1: the reads of the search pass it,
   so each node has searched and is waiting to take the lock it changes the
   file under. The test then lets one node finish before the other retries. */
static void hold_records_for_readers_only(outside_range_lock* reader) {
    ASSERT_TRUE(reader->take(PLAYER_FILE, F_RDLCK, PLAYER_HEADER_SIZE, 1));
}

// Both nodes search before either appends; the second to append must find
// the first one's record under the lock and take it as its own.
TEST_F(Players, SameUsersArrivingOnTwoNodesGetOneRecordEach) {
    login_as(1, "Test Caller");
    drop_player_file();
    outside_range_lock reader;
    hold_records_for_readers_only(&reader);
    auto arrive = [] {
        pf_set_sleep_hook(node_held_wait);
        node_report(login_as(200, "Newcomer").record_number);
    };
    other_node first = start_other_node(arrive);
    expect_waiting(first);
    other_node second = start_other_node(arrive);
    expect_waiting(second);
    reader.let_go();
    EXPECT_EQ(run_to_end(&second), 2);
    EXPECT_EQ(run_to_end(&first), 2);
    EXPECT_EQ(file_header().player_count, 2);
    EXPECT_EQ(file_record(2).user_number, 200);
}

// Two nodes find last month's scores on the 1st; the one that waits longer
// for the lock must see under it that the other has rolled the month over,
// and neither clear the new month's points nor name a new best for May.
TEST_F(Players, RollOverDoneWhileANodeWaitsForTheLockIsNotDoneAgain) {
    player_rec alice = login_as(1, "Alice");
    alice.score = 40;
    save_player(&alice, true);
    drop_player_file();
    pf_set_clock_offset(offset_to(2026, 6, 1));
    outside_range_lock reader;
    hold_records_for_readers_only(&reader);
    other_node late = start_other_node([] {
        pf_set_sleep_hook(node_held_wait);
        bool rolled = true;
        login_as(2, "Bob", &rolled);
        node_report(rolled ? 1 : 0);
    });
    expect_waiting(late);
    other_node early = start_other_node([] {
        pf_set_sleep_hook(node_held_wait);
        bool rolled = false;
        player_rec carol = login_as(3, "Carol", &rolled);
        carol.score += 25;
        carol.plays += 1;
        save_player(&carol, true);
        node_report(rolled ? 1 : 0);
    });
    expect_waiting(early);
    reader.let_go();
    EXPECT_EQ(run_to_end(&early), 1);
    EXPECT_EQ(run_to_end(&late), 0);

    player_file_header h = file_header();
    EXPECT_EQ(h.score_month, 6);
    EXPECT_EQ(h.last_month_record, 1);
    EXPECT_EQ(h.last_month_score, 40);
    ASSERT_EQ(h.player_count, 3);
    EXPECT_EQ(file_record(1).score, 0);
    EXPECT_EQ(file_record(2).user_number, 3);
    EXPECT_EQ(file_record(2).score, 25);
    EXPECT_EQ(file_record(3).user_number, 2);
}

TEST_F(Players, RollOverByAnotherNodeMidSessionIsKept) {
    player_rec rec = login_as(1, "Alice");
    rec.plays_left = 5;
    rec.last_play_day = 31;
    save_player(&rec, false);
    rec.score += 40;
    rec.plays += 1;
    rec.plays_today += 1;
    rec.plays_left -= 1;
    save_player(&rec, true);

    // Another node logs in once the month has changed and rolls it over.
    int code = in_other_node([] {
        pf_set_clock_offset(offset_to(2026, 6, 1));
        bool rolled = false;
        login_as(2, "Bob", &rolled);
        return rolled;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(file_record(1).score, 0);

    // This session plays on and saves: only its new points reach the file.
    rec.score += 30;
    rec.plays += 1;
    rec.plays_today += 1;
    rec.plays_left -= 1;
    rec.expert_mode = 1;
    save_player(&rec, true);

    player_rec stored = file_record(1);
    EXPECT_EQ(stored.score, 30);
    EXPECT_EQ(stored.plays, 1);
    EXPECT_EQ(stored.plays_today, 1);
    EXPECT_EQ(stored.plays_left, -1);
    EXPECT_EQ(stored.expert_mode, 1);
    EXPECT_STREQ(stored.name, "Alice");
    EXPECT_EQ(rec.score, 30);
    player_file_header h = file_header();
    EXPECT_EQ(h.score_month, 6);
    EXPECT_EQ(h.last_month_record, 1);
    EXPECT_EQ(h.last_month_score, 40);
    EXPECT_EQ(h.champion_record, 1);
    EXPECT_EQ(h.champion_score, 40); // 30 merged does not beat 40
}

TEST_F(Players, TwoSessionsOfOneUserDoNotEraseEachOther) {
    player_rec rec = login_as(1, "Alice");
    rec.score = 10;
    save_player(&rec, true);

    int code = in_other_node([] {
        player_rec other = login_as(1, "Alice");
        other.score += 50;
        other.solved += 1;
        save_player(&other, true);
        return other.score == 60;
    });
    ASSERT_EQ(code, 0);

    rec.score += 30;
    rec.plays += 2;
    save_player(&rec, true);
    player_rec stored = file_record(1);
    EXPECT_EQ(stored.score, 90);
    EXPECT_EQ(stored.solved, 1);
    EXPECT_EQ(stored.plays, 2);
    EXPECT_EQ(rec.score, 90);
    EXPECT_EQ(file_header().champion_score, 90);
}

// Both sessions of one caller read the record before either granted the
// day's plays (the day of the grant is the 14th, the last one the 12th).
TEST_F(Players, TwoSessionsGrantingTheSameDayGrantOnce) {
    player_rec rec = login_as(1, "Alice");
    rec.last_play_day = 12;
    rec.plays_left = 4;
    rec.plays_today = 3;
    save_player(&rec, false);
    drop_player_file();
    rec = login_as(1, "Alice");

    auto grant = [](player_rec* r) {
        r->plays_left = int16_t(r->plays_left + 6);
        r->plays_today = 0;
        r->last_play_day = 14;
        save_player(r, false);
    };
    int code = in_other_node([&] {
        player_rec other = login_as(1, "Alice");
        grant(&other);
        other.plays += 1;
        other.plays_today += 1;
        other.plays_left -= 1;
        save_player(&other, true);
        return true;
    });
    ASSERT_EQ(code, 0);

    grant(&rec);
    player_rec stored = file_record(1);
    EXPECT_EQ(stored.last_play_day, 14);
    EXPECT_EQ(stored.plays_left, 9); // 4 + 6 once, less the other node's play
    EXPECT_EQ(stored.plays_today, 1);
    EXPECT_EQ(stored.plays, 1);

    // This session plays on: its play adds to the other node's.
    rec.plays += 1;
    rec.plays_today += 1;
    rec.plays_left -= 1;
    save_player(&rec, true);
    stored = file_record(1);
    EXPECT_EQ(stored.last_play_day, 14);
    EXPECT_EQ(stored.plays_left, 8);
    EXPECT_EQ(stored.plays_today, 2);
    EXPECT_EQ(stored.plays, 2);
}

// The grant alone: the day is stored as granted, the count starts again.
TEST_F(Players, GrantStoresTheDayAndRestartsTheCount) {
    player_rec rec = login_as(1, "Alice");
    rec.last_play_day = 3;
    rec.plays_today = 2;
    save_player(&rec, false);
    rec.last_play_day = 5;
    rec.plays_today = 0;
    rec.plays_left = 8;
    save_player(&rec, false);
    player_rec stored = file_record(1);
    EXPECT_EQ(stored.last_play_day, 5);
    EXPECT_EQ(stored.plays_today, 0);
    EXPECT_EQ(stored.plays_left, 8);
}

TEST_F(Players, ManyPlayersLastOneFoundAcrossBlocks) {
    player_file_header h = {};
    h.player_count = PLAYER_BLOCK_RECORDS + 5; // past the first block
    h.score_month = 5;
    std::string image = player_header_bytes(h);
    for (int n = 1; n <= h.player_count; ++n)
        image += player_record_bytes(make_rec(1000 + n, n, ("P" + std::to_string(n)).c_str(), n));
    write_bytes(PLAYER_FILE, image);
    player_rec rec = login_as(1000 + h.player_count, "x");
    EXPECT_EQ(rec.record_number, h.player_count);
    EXPECT_EQ(rec.score, h.player_count);
    EXPECT_EQ(file_header().player_count, h.player_count);
}

struct damage_case {
    const char* what;
    int header_count;     // player_count written in the header
    int whole_records;    // records written whole
    int trailing_bytes;   // bytes of one more record, cut short
    int expected_new_rec; // record number a new user gets
};

class DamagedFile : public Players, public ::testing::WithParamInterface<damage_case> {};

TEST_P(DamagedFile, ValidRecordsKeptAndNewUserAppendedSoundly) {
    const damage_case& c = GetParam();
    player_file_header h = {};
    h.player_count = uint16_t(c.header_count);
    h.score_month = 5;
    std::string image = player_header_bytes(h);
    for (int n = 1; n <= c.whole_records; ++n) {
        player_rec r = make_rec(n, n, "", n * 10);
        memset(r.name, 'N', sizeof r.name); // no terminator at all
        image += player_record_bytes(r);
    }
    image += std::string(size_t(c.trailing_bytes), '\x07');
    write_bytes(PLAYER_FILE, image);

    player_rec found = login_as(c.whole_records, "Known");
    EXPECT_EQ(found.record_number, c.whole_records);
    EXPECT_EQ(found.score, c.whole_records * 10);
    EXPECT_EQ(strlen(found.name), 79u);
    drop_player_file();

    player_rec fresh = login_as(500, "Newcomer");
    EXPECT_EQ(fresh.record_number, c.expected_new_rec) << c.what;
    EXPECT_EQ(file_header().player_count, c.expected_new_rec);
    EXPECT_STREQ(file_record(c.expected_new_rec).name, "Newcomer");
    std::string bytes = read_bytes(PLAYER_FILE);
    EXPECT_EQ(bytes.substr(PLAYER_HEADER_SIZE, size_t(c.whole_records) * PLAYER_RECORD_SIZE),
              image.substr(PLAYER_HEADER_SIZE, size_t(c.whole_records) * PLAYER_RECORD_SIZE));
}

INSTANTIATE_TEST_SUITE_P(Players, DamagedFile,
                         ::testing::Values(damage_case{"count beyond the file", 1000, 3, 0, 4},
                                           damage_case{"largest count", 65535, 2, 0, 3},
                                           damage_case{"last record cut short", 4, 3, 50, 4},
                                           damage_case{"count matches", 3, 3, 0, 4}));

TEST_F(Players, ShortHeaderIsTakenAsNewFile) {
    write_bytes(PLAYER_FILE, "\x05\x00\x05");
    bool rolled = false;
    player_rec rec = login_as(1, "Test Caller", &rolled);
    EXPECT_TRUE(rolled);
    EXPECT_EQ(rec.record_number, 1);
    EXPECT_EQ(file_header().player_count, 1);
    EXPECT_EQ(file_header().score_month, 5);
}

TEST_F(Players, RollOverOfDamagedFileSkipsUnreadableRecords) {
    player_file_header h = {};
    h.player_count = 9;
    h.score_month = 4;
    std::string image = player_header_bytes(h) + player_record_bytes(make_rec(1, 1, "A", 30)) +
                        player_record_bytes(make_rec(2, 2, "B", 70)) + std::string(60, '\x7f');
    write_bytes(PLAYER_FILE, image);
    bool rolled = false;
    login_as(1, "A", &rolled);
    EXPECT_TRUE(rolled);
    EXPECT_EQ(file_header().last_month_record, 2);
    EXPECT_EQ(file_header().last_month_score, 70);
    std::string bytes = read_bytes(PLAYER_FILE);
    EXPECT_EQ(bytes.substr(PLAYER_HEADER_SIZE + 2 * PLAYER_RECORD_SIZE, 60),
              std::string(60, '\x7f'));
}

TEST_F(Players, FileThatCannotBeCreatedEndsWithCodeZero) {
    ASSERT_EQ(mkdir(PLAYER_FILE, 0777), 0);
    int code = in_other_node([] {
        open_player_file();
        return false; // coming back here is the fault
    });
    EXPECT_EQ(code, 0);
    std::string out = capture_output(&cap);
    EXPECT_NE(out.find("ERROR Creating User File!\r\n"), std::string::npos) << out;
    // It did not come back: nothing after the message.
    EXPECT_EQ(out.find("Welcome"), std::string::npos);
}

// A failed record write: the caller is told, nothing in the file changes, and
// the points stay pending, so the next save writes them with its own.
TEST_F(Players, FailedRecordWriteIsReportedAndStaysPending) {
    const struct {
        int err;
        const char* what;
    } cases[] = {{EIO, "EIO"}, {ENOSPC, "ENOSPC"}};
    for (const auto& c : cases) {
        pf_unlink(PLAYER_FILE);
        player_rec rec = login_as(1, "Ann");
        rec.score += 530;
        rec.plays += 1;
        ASSERT_TRUE(save_player(&rec, true));
        capture_output(&cap);

        rec.score += 30;
        rec.plays += 1;
        fail_calls(PF_CHANGING_CALLS, c.err, 0, 1);
        EXPECT_FALSE(save_player(&rec, true)) << c.what;
        pf_clear_fault();
        std::string out = capture_output(&cap);
        EXPECT_NE(out.find("Error writing file.\r\n"), std::string::npos) << c.what << out;
        EXPECT_NE(out.find("could not be saved"), std::string::npos) << c.what << out;
        EXPECT_TRUE(gw_save_pending) << c.what;
        EXPECT_EQ(file_record(1).score, 530) << c.what;

        rec.score += 20;
        EXPECT_TRUE(save_player(&rec, true)) << c.what;
        EXPECT_FALSE(gw_save_pending);
        EXPECT_EQ(file_record(1).score, 580) << c.what;
        EXPECT_EQ(file_record(1).plays, 2) << c.what;
        EXPECT_EQ(rec.score, 580) << c.what;
        EXPECT_EQ(file_header().champion_score, 580) << c.what;
        drop_player_file();
    }
}

// The last save of a session fails: the end of the session writes it.
TEST_F(Players, PendingSaveIsWrittenAtTheSessionsEnd) {
    gw_caller = login_as(1, "Ann");
    gw_caller.score = 90;
    fail_calls(PF_CHANGING_CALLS, ENOSPC, 0, 1);
    EXPECT_FALSE(save_player(&gw_caller, true));
    pf_clear_fault();
    EXPECT_EQ(file_record(1).score, 0);
    close_player_file();
    EXPECT_EQ(file_record(1).score, 90);
    EXPECT_FALSE(gw_save_pending);
    EXPECT_EQ(file_header().champion_record, 1);
    EXPECT_NE(read_bytes(THIS_REPORT).find("Ann                                    90"),
              std::string::npos);
}

// The last try fails too: the caller is told the points are lost, not that
// they will be saved.
TEST_F(Players, PendingSaveThatFailsAgainAtTheEndSaysSo) {
    gw_caller = login_as(1, "Ann");
    gw_caller.score = 90;
    fail_calls(PF_CHANGING_CALLS, EIO, 0, 2);
    EXPECT_FALSE(save_player(&gw_caller, true));
    capture_output(&cap);
    save_pending_player();
    pf_clear_fault();
    std::string out = capture_output(&cap);
    EXPECT_NE(out.find("Error writing file.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("since the last save is lost"), std::string::npos) << out;
    EXPECT_EQ(file_record(1).score, 0);
}

// The record is written but the champion's header is not: the next save,
// which reads the header afresh, names the champion.
TEST_F(Players, FailedChampionWriteIsMadeByTheNextSave) {
    player_rec rec = login_as(1, "Ann");
    rec.score = 400;
    fail_calls(PF_CHANGING_CALLS, EIO, 1, 1);
    EXPECT_TRUE(save_player(&rec, true));
    pf_clear_fault();
    EXPECT_EQ(file_record(1).score, 400);
    EXPECT_EQ(file_header().champion_score, 0);
    EXPECT_TRUE(save_player(&rec, false));
    EXPECT_EQ(file_record(1).score, 400);
    EXPECT_EQ(file_header().champion_record, 1);
    EXPECT_EQ(file_header().champion_score, 400);
}

namespace {

// April's file: four players, a champion from an earlier month, and both
// reports. Today (May) rolls it over.
std::string april_file() {
    player_file_header h = {};
    h.player_count = 4;
    h.score_month = 4;
    h.champion_record = 3;
    h.champion_score = 500;
    h.last_month_record = 1;
    h.last_month_score = 45;
    std::string image = player_header_bytes(h);
    const int32_t scores[] = {50, 80, 70, -5};
    for (int n = 1; n <= 4; ++n)
        image += player_record_bytes(april_player(n, n == 2 ? "Bea" : "Player", scores[n - 1]));
    return image;
}

constexpr const char* BOARD = "BOARD.TST";

void write_april_board() {
    write_bytes(PLAYER_FILE, april_file());
    write_bytes(THIS_REPORT, "stale April report\r\n");
    write_bytes(LAST_REPORT, "March\r\n");
    write_bytes(BOARD, "phrases\r\n");
}

// The phrase game's part of the roll-over, as the tests see it: the board goes.
void clear_board() {
    pf_unlink(BOARD);
}
void nothing() {}
const month_turn board_turn = {nothing, clear_board, nothing};
// The same without a change the failing calls can reach: what the phrase
// game does when its own writes fail is its own affair.
void clear_board_unfailing() {
    unlink(BOARD);
}
const month_turn unfailing_board_turn = {nothing, clear_board_unfailing, nothing};

// What a finished roll-over of april_file() leaves, whoever finished it.
void expect_rolled_into_may() {
    player_file_header h = file_header();
    EXPECT_EQ(h.score_month, 5);
    EXPECT_EQ(h.last_month_record, 2);
    EXPECT_EQ(h.last_month_score, 80);
    EXPECT_EQ(h.champion_record, 3);
    EXPECT_EQ(h.champion_score, 500);
    for (int n = 1; n <= 4; ++n) {
        player_rec r = file_record(n);
        EXPECT_EQ(r.score, 0) << n;
        EXPECT_EQ(r.plays, 0) << n;
        EXPECT_EQ(r.plays_left, 0) << n;
    }
    std::string last = read_bytes(LAST_REPORT);
    EXPECT_EQ(last.substr(0, last.find("\r\n")),
              std::string(22, ' ') + "Glimmr Wick Score Report for Apr '26");
    EXPECT_NE(last.find("High Last Month: Player with 45 points"), std::string::npos) << last;
    EXPECT_NE(last.find("Bea                                    80"), std::string::npos) << last;
    EXPECT_FALSE(pf_exists(THIS_REPORT));
    EXPECT_FALSE(pf_exists(BOARD));
}

} // namespace

// A door killed at each change the roll-over makes, in turn: the next door
// finishes the roll-over, and last month's best and report are April's.
TEST_F(Players, RollOverCutAtEveryChangeIsFinishedByTheNextDoor) {
    int cuts = 0;
    for (int k = 0;; ++k) {
        write_april_board();
        int code = in_other_node([k] {
            player_rec rec;
            fail_calls(PF_CHANGING_CALLS, 0, k, 1);
            return login_result(11, "Player", &rec, &board_turn) == LOGIN_ROLLED;
        });
        if (code == 0) break; // the roll-over made fewer than k + 1 changes
        ASSERT_EQ(code, -1) << "cut at change " << k;
        ++cuts;
        player_rec rec;
        EXPECT_NE(login_result(12, "Bea", &rec, &board_turn), LOGIN_REFUSED) << k;
        EXPECT_EQ(rec.record_number, 2) << k;
        expect_rolled_into_may();
        drop_player_file();
        if (HasFailure()) {
            ADD_FAILURE() << "after a cut at change " << k;
            break;
        }
    }
    // Report, header, report removed, records, board, header: at least six.
    EXPECT_GE(cuts, 6);
}

// A failed write at each change of the roll-over, in turn: the log-in is
// refused unless the roll-over was done whole, so no session plays in a file
// still marked with last month, and the next door finishes it.
TEST_F(Players, RollOverWriteFailureAtEveryChangeNeverPlaysInLastMonth) {
    for (int k = 0; k < 40; ++k) {
        write_april_board();
        player_rec rec;
        fail_calls(PF_CHANGING_CALLS, EIO, k, 1);
        int r = login_result(11, "Player", &rec, &unfailing_board_turn);
        bool failed_one = pf_fault_struck() > 0;
        pf_clear_fault();
        std::string out = capture_output(&cap);
        if (r == LOGIN_REFUSED) {
            EXPECT_NE(out.find("could not be updated"), std::string::npos) << k << out;
            EXPECT_EQ(gw_player_file, -1);
        } else {
            EXPECT_EQ(file_header().score_month, 5) << k;
            drop_player_file();
        }
        EXPECT_NE(login_result(12, "Bea", &rec, &board_turn), LOGIN_REFUSED) << k;
        expect_rolled_into_may();
        drop_player_file();
        if (HasFailure()) {
            ADD_FAILURE() << "after a failure at change " << k;
            break;
        }
        if (!failed_one) break; // the roll-over made fewer than k + 1 changes
    }
}

// A header that is there but cannot be read is not a new file: the log-in is
// refused and nothing is rolled over or written.
TEST_F(Players, UnreadableHeaderIsNeverTakenAsANewFile) {
    std::string image = april_file();
    write_bytes(PLAYER_FILE, image);
    player_rec rec;
    fail_calls(READS, EIO, 0, 1);
    EXPECT_EQ(login_result(11, "Player", &rec), LOGIN_REFUSED);
    pf_clear_fault();
    std::string out = capture_output(&cap);
    EXPECT_NE(out.find("Error reading file.\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("updating monthly data"), std::string::npos) << out;
    EXPECT_EQ(read_bytes(PLAYER_FILE), image);
    EXPECT_EQ(gw_player_file, -1);
}

namespace {

// A file of count players, written directly.
void write_players(int count) {
    player_file_header h = {};
    h.player_count = uint16_t(count);
    h.score_month = 5;
    std::string image = player_header_bytes(h);
    image.reserve(image.size() + size_t(count) * PLAYER_RECORD_SIZE);
    for (int n = 1; n <= count; ++n) image += player_record_bytes(make_rec(n, n, "P", 0));
    write_bytes(PLAYER_FILE, image);
}

} // namespace

// Record numbers are signed 16 bits: the 32,768th player is refused with a
// line that says why, and neither the count nor the file grows.
TEST_F(Players, FullFileRefusesANewCallerCleanly) {
    write_players(PLAYER_LIMIT);
    std::string before = read_bytes(PLAYER_FILE);
    player_rec rec;
    EXPECT_EQ(login_result(40000, "Newcomer", &rec), LOGIN_REFUSED);
    std::string out = capture_output(&cap);
    EXPECT_NE(out.find("the player file is full"), std::string::npos) << out;
    EXPECT_EQ(out.find("Welcome"), std::string::npos) << out;
    EXPECT_EQ(read_bytes(PLAYER_FILE), before);

    // The last player already in the file still plays.
    EXPECT_EQ(login_result(PLAYER_LIMIT, "P", &rec), LOGIN_DONE);
    EXPECT_EQ(rec.record_number, PLAYER_LIMIT);
    drop_player_file();
}

TEST_F(Players, LastRecordBelowTheLimitIsStillGiven) {
    write_players(PLAYER_LIMIT - 1);
    player_rec rec;
    EXPECT_EQ(login_result(40000, "Newcomer", &rec), LOGIN_DONE);
    EXPECT_EQ(rec.record_number, PLAYER_LIMIT);
    EXPECT_EQ(file_header().player_count, PLAYER_LIMIT);
    EXPECT_EQ(file_record(PLAYER_LIMIT).user_number, int16_t(40000 - 65536));
}

// A door killed at each change of a new player's log-in: the count never
// names a record that is not there, the next log-in cuts off a record the
// count does not hold, and the next new player is given the next number.
TEST_F(Players, AppendCutAtEveryChangeNeverCountsAMissingRecord) {
    int cuts = 0;
    for (int k = 0;; ++k, ++cuts) {
        write_players(3);
        int code = in_other_node([k] {
            player_rec rec;
            fail_calls(PF_CHANGING_CALLS, 0, k, 1);
            return login_result(50, "Cut", &rec) != LOGIN_REFUSED;
        });
        if (code == 0) break;
        ASSERT_EQ(code, -1) << k;
        int count = file_header().player_count;
        EXPECT_TRUE(count == 3 || count == 4) << k;
        size_t length = read_bytes(PLAYER_FILE).size();
        EXPECT_GE(length, size_t(PLAYER_HEADER_SIZE + count * PLAYER_RECORD_SIZE)) << k;
        // A returning player's log-in leaves the file as long as its count.
        player_rec rec;
        EXPECT_EQ(login_result(2, "P", &rec), LOGIN_DONE) << k;
        EXPECT_EQ(read_bytes(PLAYER_FILE).size(),
                  size_t(PLAYER_HEADER_SIZE + count * PLAYER_RECORD_SIZE))
            << k;
        drop_player_file();
        EXPECT_NE(login_result(60, "Next", &rec), LOGIN_REFUSED);
        EXPECT_EQ(rec.record_number, count + 1) << k;
        EXPECT_EQ(file_record(count + 1).user_number, 60) << k;
        drop_player_file();
    }
    EXPECT_GE(cuts, 2); // the record, then the count
}

// A write that falls short (the file may not grow past a limit, as on a full
// disk): a new player's record is cut off, so the count stays and the caller
// is refused rather than given a record that is not there.
TEST_F(Players, ShortRecordWriteIsAFailure) {
    write_players(3);
    std::string before = read_bytes(PLAYER_FILE);
    int code = in_other_node([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {before.size() + 50, before.size() + 50};
        setrlimit(RLIMIT_FSIZE, &limit);
        player_rec rec;
        bool refused = login_result(50, "Cut", &rec) == LOGIN_REFUSED;
        std::string out = capture_output(&cap);
        return refused && out.find("Error writing file.\r\n") != std::string::npos &&
               out.find("Welcome") == std::string::npos;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file_header().player_count, 3);
    EXPECT_EQ(read_bytes(PLAYER_FILE).size(), before.size() + 50); // the cut-off bytes
    player_rec rec;
    EXPECT_EQ(login_result(60, "Next", &rec), LOGIN_DONE);
    EXPECT_EQ(rec.record_number, 4);
    EXPECT_EQ(read_bytes(PLAYER_FILE).size(), before.size() + PLAYER_RECORD_SIZE);
}

// Several nodes (processes) at the moments that used to go wrong, with the
// interleaving forced rather than hoped for: a node's waits for a lock are
// held by the test until it says go, and the files are checked against each
// other afterwards (every sentence marked in use is on the board, and every
// phrase of the board is marked; no phrase drawn in the new month is lost).
#include "console_capture.h"
#include "game/phrase_table.h"
#include "game/sentences.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "player_files.h"
#include "players/players.h"
#include "sharedfile/shared_file.h"
#include "startup/host_session.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "file_bytes.h"
#include "other_node.h"

namespace {

// --- other nodes (tests/rig/other_node) ----------------------------------

using node = other_node;

void go(const node& n) {
    ASSERT_TRUE(node_go(n));
}

// The node's next report; NODE_WAITING for a wait.
int next_report(const node& n) {
    int v = 0;
    EXPECT_TRUE(node_next_report(n, &v)) << "the node ended early";
    return v;
}

// Lets every wait of the node end at once from now on, then collects its
// end.
void finish(node* n) {
    EXPECT_TRUE(finish_other_node(n)) << "the node did not exit 0";
}

// --- the files, read back --------------------------------------------------

std::vector<phrase_rec> board_slots() {
    std::string t = read_bytes(PHRASE_TABLE_FILE);
    std::vector<phrase_rec> out;
    if (t.size() < size_t(PHRASE_HEADER_SIZE)) return out;
    int count = decode_phrase_header(reinterpret_cast<const uint8_t*>(t.data())).phrase_count;
    for (int n = 1; n <= count; ++n) {
        size_t at = PHRASE_HEADER_SIZE + size_t(n - 1) * PHRASE_RECORD_SIZE;
        if (at + PHRASE_RECORD_SIZE > t.size()) break;
        out.push_back(decode_phrase_rec(reinterpret_cast<const uint8_t*>(t.data() + at)));
    }
    return out;
}

std::set<int> marked_sentences() {
    std::string idx = read_bytes(INDEX_FILE);
    std::set<int> out;
    int n = 1;
    for (size_t at = INDEX_HEADER_SIZE; at + INDEX_RECORD_SIZE <= idx.size();
         at += INDEX_RECORD_SIZE, ++n)
        if (decode_index_rec(reinterpret_cast<const uint8_t*>(idx.data() + at)).in_use != 0)
            out.insert(n);
    return out;
}

// Every sentence on the board is marked in the index, and every mark is a
// sentence on the board (an index of length 0 is rebuilt at its next use,
// so it marks nothing only when the board holds nothing).
void expect_marks_match_the_board() {
    std::set<int> on_board;
    for (const phrase_rec& r : board_slots()) on_board.insert(r.sentence_number);
    std::string idx = read_bytes(INDEX_FILE);
    if (idx.empty()) {
        EXPECT_TRUE(on_board.empty()) << "a reset index beside a board with phrases";
        return;
    }
    EXPECT_EQ(marked_sentences(), on_board);
}

int16_t player_file_month() {
    std::string p = read_bytes(PLAYER_FILE);
    if (p.size() < size_t(PLAYER_HEADER_SIZE)) return -2;
    return decode_player_header(reinterpret_cast<const uint8_t*>(p.data())).score_month;
}

// What a door does at the start of its game session: log in (rolling the
// month over when due, the phrase table with it) and open the game data.
void log_in_as_the_session_does(int user) {
    gw_session.user_number = uint16_t(user);
    gw_session.user_name = "Caller " + std::to_string(user);
    player_rec rec{};
    player_login(&rec, &new_month_turn);
}

class GameRaces : public ::testing::Test {
  protected:
    console_capture cap;
    void SetUp() override {
        capture_begin(&cap);
        gw_player_file = -1;
        gw_player_header = {};
        pf_set_clock_offset(offset_to(2026, 5, 20));
    }
    void TearDown() override {
        close_game_data();
        if (gw_player_file >= 0) pf_close(gw_player_file);
        gw_player_file = -1;
        pf_set_sleep_hook(nullptr);
        pf_set_clock_offset(0);
        capture_end(&cap);
    }
    // May's board: three phrases drawn, one player who has played in May.
    void may_board() {
        write_bytes(SENTENCE_FILE, numbered_sentences(60));
        log_in_as_the_session_does(1);
        ASSERT_TRUE(open_game_data(10));
        for (int i = 1; i <= 3; ++i) ASSERT_EQ(draw_new_phrase(), i);
        close_game_data();
        pf_close(gw_player_file);
        gw_player_file = -1;
        ASSERT_EQ(player_file_month(), 5);
        capture_output(&cap);
    }
};

/*
 * One node rolls the month over, one draws, one opens the game data. The
 * rolling node stalls as soon as its log-in has returned (a stopped process,
 * a busy machine), the month new in the player file. Neither of the others
 * may see or use May's board then: the opening node finds the table empty,
 * and the drawing node's phrase is the first of June's table and is still
 * there when everything is done.
 */
TEST_F(GameRaces, NoNodeSeesLastMonthsBoardOnceTheMonthHasChanged) {
    may_board();
    node drawer = start_other_node([] {
        if (!open_game_data(10)) _exit(2);
        node_report(1);
        node_await_go();
        node_report(draw_new_phrase());
        close_game_data();
    });
    ASSERT_EQ(next_report(drawer), 1);

    node roller = start_other_node([] {
        pf_set_clock_offset(offset_to(2026, 6, 1));
        log_in_as_the_session_does(2);
        node_report(2);
        node_await_go(); // the stall
    });
    ASSERT_EQ(next_report(roller), 2);
    ASSERT_EQ(player_file_month(), 6);

    node opener = start_other_node([] {
        pf_set_clock_offset(offset_to(2026, 6, 1));
        if (!open_game_data(10)) _exit(2);
        node_report(phrase_count());
        close_game_data();
    });
    EXPECT_EQ(next_report(opener), 0) << "the opening node saw May's board in June";
    finish(&opener);
    go(drawer);
    int slot = next_report(drawer);
    EXPECT_EQ(slot, 1) << "the drawing node drew on May's board in June";
    finish(&drawer);
    go(roller);
    finish(&roller);

    std::vector<phrase_rec> slots = board_slots();
    ASSERT_EQ(slots.size(), 1u) << "June's board holds the one phrase drawn in June";
    expect_marks_match_the_board();
}

/*
 * A clearing node that has to wait for the table's lock (another node is
 * drawing) must not have reset the index already: a node opening the game
 * data meanwhile would find the index empty, build it and mark May's
 * phrases again, and the clearing would then leave those marks with no
 * phrase. Here the table is held from outside; the clearing node and an
 * opening node both wait for it, and the opening node is let in first.
 */
TEST_F(GameRaces, ClearingWaitsForTheTableBeforeTouchingTheIndex) {
    may_board();
    // The whole table, held by a node of its own (a lock held by the test
    // process would be inherited by every node forked after it).
    outside_range_lock table;
    ASSERT_TRUE(table.take(PHRASE_TABLE_FILE, F_WRLCK, 0, 1 << 24));
    node clearer = start_other_node([] {
        pf_set_sleep_hook(node_held_wait);
        clear_game_data();
        node_report(1);
    });
    ASSERT_EQ(next_report(clearer), NODE_WAITING);
    node opener = start_other_node([] {
        pf_set_sleep_hook(node_held_wait);
        node_report(open_game_data(10) ? 1 : 0);
        close_game_data();
    });
    ASSERT_EQ(next_report(opener), NODE_WAITING);
    table.let_go();
    go(opener);
    int r;
    while ((r = next_report(opener)) == NODE_WAITING) go(opener);
    EXPECT_EQ(r, 1);
    finish(&opener);
    go(clearer);
    finish(&clearer);
    EXPECT_TRUE(board_slots().empty());
    expect_marks_match_the_board();
}

/*
 * Doors arriving together in a new game directory all find the table
 * missing. It is made once: a door that draws at once must keep its phrase
 * whatever the others do after finding the file missing.
 */
TEST_F(GameRaces, AMissingTableIsMadeOnceWhileDoorsAlreadyDraw) {
    write_bytes(SENTENCE_FILE, numbered_sentences(200));
    ASSERT_TRUE(open_sentence_index());
    close_sentence_index();
    capture_output(&cap);
    constexpr int kNodes = 8;
    std::vector<node> nodes;
    for (int i = 0; i < kNodes; ++i) {
        nodes.push_back(start_other_node([] {
            node_report(1);
            node_await_go();
            if (!open_game_data(kNodes)) _exit(2);
            node_report(draw_new_phrase());
            close_game_data();
        }));
    }
    for (const node& n : nodes) ASSERT_EQ(next_report(n), 1);
    for (const node& n : nodes) go(n);
    std::set<int> slots;
    for (node& n : nodes) {
        slots.insert(next_report(n));
        finish(&n);
    }
    EXPECT_EQ(slots.size(), size_t(kNodes));
    EXPECT_EQ(board_slots().size(), size_t(kNodes)) << "a door's phrase was wiped";
    expect_marks_match_the_board();
}

} // namespace

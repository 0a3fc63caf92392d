// A whole session on a node of the game's own node list (DOOR32.SYS and
// the classic drop files): the caller listed while the door runs, a play
// on the one-sentence board, and the node free again after it; and the
// local BBS gwick-host lays out to play such nodes as their host would.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door32_rig.h"
#include "game_board.h"
#include "tool_runner.h"

// With the door started on the node of one_phrase_board: at the menu the
// list shows "Test Caller" in use; the A's are guessed, a Z missed, the
// replay declined and Q ends the door with the closing line and exit code 1.
// After it the play is saved, the list's record is free and the door has
// made its MSGS directory.
inline void expect_a_listed_session(door* d, const bbs& b, int node, const std::string& closing) {
    ASSERT_TRUE(reach(d, "Your Choice > ")) << d->output;
    door_node rec = door32_list_record(b, node);
    EXPECT_EQ(rec.rec.status, NODE_IN_USE);
    EXPECT_EQ(rec.name, "Test Caller");
    ASSERT_TRUE(draw_and_guess_the_as(d, "a"));
    ASSERT_TRUE(miss_and_decline_the_replay(d));
    door_send(d, "Q");
    ASSERT_TRUE(door_expect(d, closing, 10000)) << d->output;
    EXPECT_EQ(door_wait_exit(d), 1);
    expect_unwound_after_the_as(b);
    EXPECT_STREQ(stored_player(b, 1).name, "Test Caller");
    EXPECT_EQ(door32_list_record(b, node).rec.status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(b.game_dir + "/MSGS"));
}

// A BBS of two nodes and the sample data laid out by gwick-host setup in
// root/local of b, with the XTRN.DAT an earlier play left on node 2; *dir
// is its directory.
inline void lay_out_a_local_bbs(const bbs& b, std::string* dir) {
    *dir = b.root + "/local";
    tool_run setup = run_tool(
        host_tool_call({"setup", *dir, "--nodes", "2", "--data", GWICK_SOURCE_DIR "/data"}));
    ASSERT_EQ(setup.exit_code, 0) << setup.output;
    write_file(*dir + "/NODE2/XTRN.DAT", "an earlier play\r\n");
}

// The one reset of program-wide state: whatever a session left behind, the
// next start (a door, or a test harness) begins from the door's own values.
#include <gtest/gtest.h>
#include <string>

#include "console_capture.h"
#include "game/menu.h"
#include "game/sentences.h"
#include "nodes/door_nodes.h"
#include "nodes/node_status.h"
#include "platform/files.h"
#include "players/players.h"
#include "sharedfile/shared_file.h"
#include "startup/config.h"
#include "startup/door32_drop.h"
#include "startup/door_state.h"
#include "startup/host_session.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

int reports_seen = 0;
void counting_reporter(share_event, const char*) {
    ++reports_seen;
}

// Everything a played session changes, changed.
void dirty_every_module() {
    gw_session.user_name = "Left Behind";
    gw_session.node_number = 7;
    gw_session.desqview_version = 1;
    gw_settings.max_phrases = 99;
    gw_door32.handle = 12;
    gw_term.line_count = 17;
    gw_term.capture_enabled = true;
    output_aborted = 1;
    gw_input.idle_warned = true;
    gw_input.hot_key_busy = true;
    locking_works = true;
    set_share_reporter(counting_reporter);
    gw_player_header.player_count = 40;
    gw_player_file = 9;
    gw_caller.record_number = 3;
    report_stale = true;
    current_phrase = 5;
    index_rebuilt = true;
    message_default_node = 4;
}

TEST(DoorState, ResetPutsEveryModuleBackAsTheDoorStarts) {
    dirty_every_module();
    reset_door_state();

    EXPECT_EQ(gw_session.user_name, "");
    EXPECT_EQ(gw_session.node_number, 0);
    EXPECT_EQ(gw_session.screen_rows, 24);
    EXPECT_EQ(gw_session.node_file, -1);
    EXPECT_EQ(gw_session.desqview_version, SCHEDULER_VERSION);
    EXPECT_EQ(gw_settings.max_phrases, 0);
    EXPECT_EQ(gw_door32.handle, -1);
    EXPECT_EQ(gw_term.line_count, 0);
    EXPECT_FALSE(gw_term.capture_enabled);
    EXPECT_EQ(output_aborted, 0);
    EXPECT_FALSE(gw_input.idle_warned);
    EXPECT_FALSE(gw_input.hot_key_busy);
    EXPECT_FALSE(locking_works);
    EXPECT_EQ(gw_player_header.player_count, 0);
    EXPECT_EQ(gw_player_file, -1);
    EXPECT_EQ(gw_caller.record_number, 0);
    EXPECT_FALSE(report_stale);
    EXPECT_EQ(current_phrase, 0);
    EXPECT_FALSE(index_rebuilt);
    EXPECT_EQ(message_default_node, 0);

    // The shared-file layer reports to the caller again, not to the
    // reporter a tool or test installed.
    reports_seen = 0;
    console_capture c;
    capture_begin(&c);
    EXPECT_EQ(share_open_read("NOSUCH.DAT"), -1);
    std::string screen = capture_output(&c);
    capture_end(&c);
    EXPECT_EQ(reports_seen, 0);
    EXPECT_NE(screen.find("NOSUCH.DAT"), std::string::npos) << screen;
}

// A run that opened the game's own node list leaves the next start on the
// host's NODE.DAB layout, with no record of its own entered.
TEST(DoorState, ResetLeavesTheGamesOwnNodeList) {
    console_capture c;
    capture_begin(&c);
    gw_session.node_number = 1;
    ASSERT_TRUE(open_door_node_list()) << capture_output(&c);
    ASSERT_TRUE(door_node_enter()) << capture_output(&c);
    EXPECT_TRUE(door_nodes_active());
    EXPECT_EQ(node_list_offset(2), DOOR_NODE_RECORD_SIZE);
    int list = gw_session.node_file;
    reset_door_state();
    EXPECT_FALSE(door_nodes_active());
    EXPECT_EQ(node_list_offset(2), NODE_RECORD_SIZE);
    pf_close(list);
    capture_end(&c);
}

// The harness starts where the door starts: the scheduler value the session
// load gives, not a value of its own.
TEST(DoorState, TheCaptureHarnessStartsFromTheDoorsValues) {
    dirty_every_module();
    console_capture c;
    capture_begin(&c);
    EXPECT_EQ(gw_session.desqview_version, SCHEDULER_VERSION);
    EXPECT_EQ(gw_player_file, -1);
    EXPECT_EQ(current_phrase, 0);
    EXPECT_FALSE(report_stale);
    EXPECT_EQ(message_default_node, 0);
    capture_end(&c);
}

} // namespace

// The game's own node list: a door's record set in use on entry and freed on
// the way out, two nodes seeing each other and messaging each other through
// it, a dead door's record taken over or freed, and a second door on the
// same node number refused.
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "console_capture.h"
#include "host_rig.h"
#include "nodes/door_nodes.h"
#include "nodes/node_messages.h"
#include "nodes/node_status.h"
#include "platform/files.h"
#include "startup/host_session.h"
#include "terminal/output.h"

namespace {

// Runs the game's node list with two doors inside one process. The session under test is Alice on
// node 2, who enters and leaves through door_node_enter() and door_node_leave(); other doors are
// played by put_other(), which writes a record built here straight into the file. A door counts as
// alive while its byte in the file is locked, whatever its record says, so the tests combine
// records and locks to make live, dead and competing doors. record() then reads the file back to
// show what the game code changed.
door_node other_door(uint16_t user, const std::string& name, uint16_t flags = 0) {
    door_node d{};
    d.rec.status = NODE_IN_USE;
    d.rec.action = 8;
    d.rec.action_arg = 1;
    d.rec.user_number = user;
    d.rec.misc_flags = flags;
    d.name = name;
    return d;
}

class DoorNodes : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_begin(&cap);
        dir = cap.temp_dir + "/";
        gw_session.screen_rows = 255;
        // Set before the list is opened, because opening it already uses the node number:
        // node_count comes out as 2 although the list is still empty.
        gw_session.node_number = 2;
        gw_session.user_number = 5;
        gw_session.user_name = "Alice";
        ASSERT_TRUE(open_door_node_list()) << capture_output(&cap);
    }
    void TearDown() override {
        // Comes first, while the session's handle is still open. It also runs for tests that never
        // entered or have already left, so leaving must be harmless in both cases.
        door_node_leave();
        if (other_fd >= 0) close(other_fd);
        if (gw_session.node_file >= 0) pf_close(gw_session.node_file);
        gw_session.node_file = -1;
        capture_end(&cap);
    }
    // Another door's record, written as that door would, and (when alive)
    // its byte held through a handle of its own.
    void put_other(int n, const door_node& d, bool alive) {
        uint8_t raw[DOOR_NODE_RECORD_SIZE];
        encode_door_node(d, raw);
        // One handle serves all the other doors of a test. It is opened without O_CREAT, so the
        // list must already exist from SetUp(). It must not be the session's own handle, or the
        // lock below would not look like another door's.
        if (other_fd < 0) other_fd = open((dir + DOOR_NODE_FILE).c_str(), O_RDWR);
        ASSERT_GE(other_fd, 0);
        // Record n starts at (n - 1) * DOOR_NODE_RECORD_SIZE; writing past the end makes the list
        // longer.
        ASSERT_EQ(pwrite(other_fd, raw, sizeof raw, off_t(n - 1) * DOOR_NODE_RECORD_SIZE),
                  ssize_t(sizeof raw));
        if (alive) {
            // The lock lasts until other_fd is closed in TearDown(). Calling put_other() again
            // with alive false rewrites the record but does not release a byte locked earlier.
            ASSERT_EQ(pf_lock(other_fd, DOOR_NODE_ALIVE_BASE + n, 1), PF_OK);
        }
    }
    door_node record(int n) {
        std::string raw = read_file(dir + DOOR_NODE_FILE);
        size_t at = size_t(n - 1) * DOOR_NODE_RECORD_SIZE;
        // A file too short for node n gives an empty record, so status 0 means either a freed
        // record or one that was never written.
        if (raw.size() < at + DOOR_NODE_RECORD_SIZE) return door_node{};
        return decode_door_node(reinterpret_cast<const uint8_t*>(raw.data() + at));
    }
    std::string compose(const std::string& keys) {
        capture_keys(&cap, keys);
        // Discards what was shown before, so the returned text comes from the compose call alone.
        capture_output(&cap);
        compose_node_message();
        return capture_output(&cap);
    }

    console_capture cap;
    std::string dir;
    int other_fd = -1;
};

TEST_F(DoorNodes, RecordInUseOnEntryAndFreedOnLeaving) {
    EXPECT_TRUE(door_nodes_active());
    EXPECT_EQ(gw_session.data_dir, "");
    EXPECT_TRUE(std::filesystem::is_directory(dir + "MSGS"));
    EXPECT_EQ(gw_session.node_count, 2); // an empty list, but this is node 2
    ASSERT_TRUE(door_node_enter());
    door_node d = record(2);
    EXPECT_EQ(d.rec.status, NODE_IN_USE);
    EXPECT_EQ(d.rec.action, 8);
    EXPECT_EQ(d.rec.action_arg, 1);
    EXPECT_EQ(d.rec.user_number, 5);
    EXPECT_EQ(d.rec.misc_flags, 0);
    EXPECT_EQ(d.name, "Alice");
    // Two records, although nothing wrote node 1: node 2's place in the file depends on its
    // number, not on how many doors have entered.
    EXPECT_EQ(read_file(dir + DOOR_NODE_FILE).size(), size_t(2 * DOOR_NODE_RECORD_SIZE));
    door_node_leave();
    d = record(2);
    EXPECT_EQ(d.rec.status, 0);
    EXPECT_EQ(d.rec.user_number, 0);
    EXPECT_EQ(d.name, "");
    door_node_leave(); // a second time changes nothing
    EXPECT_EQ(record(2).rec.status, 0);
}

TEST_F(DoorNodes, TwoNodesSeeEachOther) {
    ASSERT_TRUE(door_node_enter());
    put_other(3, other_door(7, "Bob"), true);
    capture_output(&cap);
    // Both nodes are listed below, yet the result is 1: the caller's own node is shown but not
    // counted.
    EXPECT_EQ(show_active_nodes(true), 1);
    std::string out = capture_output(&cap);
    EXPECT_EQ(gw_session.node_count, 3); // grown with the list
    EXPECT_NE(out.find("Node  2: "), std::string::npos) << out;
    EXPECT_NE(out.find("Alice"), std::string::npos) << out;
    EXPECT_NE(out.find("Node  3: "), std::string::npos) << out;
    EXPECT_NE(out.find("Bob"), std::string::npos) << out;
    EXPECT_NE(out.find("running Glimmr Wick"), std::string::npos) << out;
    // The one other node becomes the default for the next message.
    EXPECT_EQ(message_default_node, 3);
}

TEST_F(DoorNodes, MessageToTheOtherNodeAndTheRefusals) {
    ASSERT_TRUE(door_node_enter());
    put_other(1, other_door(7, "Bob"), true);
    put_other(3, other_door(8, "Carol", NODE_DO_NOT_DISTURB), true);
    // The first Enter ends the node number, the second ends the one-line message.
    compose("1\rhello there\r");
    std::string text = read_file(dir + "MSGS/N001.MSG");
    // The 4 after the last \x01 on the second line is written as \x34 because a hex escape takes
    // every hex digit that follows: \x014 would be the single byte 0x14.
    EXPECT_EQ(text, "\a\x01_\x01w\x01hNode  2: \x01gAlice\x01n\x01g sent you a message:\r\n"
                    "\x01w\x01h\x01\x34hello there\x01n\r\n");
    EXPECT_NE(record(1).rec.misc_flags & NODE_NODE_MSG, 0);
    EXPECT_EQ(record(1).name, "Bob"); // the name after the record is kept
    std::string out = compose("2\r");
    EXPECT_NE(out.find("Talk to yourself on your own time."), std::string::npos) << out;
    out = compose("3\r");
    EXPECT_NE(out.find("Don't bug Carol"), std::string::npos) << out;
    EXPECT_FALSE(path_exists(dir + "MSGS/N003.MSG"));
    // Node 3's byte is still locked from above, so this refusal comes from the empty record and
    // not from a missing lock.
    put_other(3, door_node{}, false);
    out = compose("3\r");
    EXPECT_NE(out.find("Node 3 is not in use."), std::string::npos) << out;
}

TEST_F(DoorNodes, ADeadDoorsRecordIsTakenOverByTheNextSession) {
    // In use by its record but with no lock held, which is what a door that died leaves behind.
    // Its flags and waiting messages must not reach the next caller.
    put_other(2, other_door(9, "Ghost", NODE_NODE_MSG | NODE_INTERRUPT), false);
    write_file(dir + "MSGS/N002.MSG", "for the ghost\r\n");
    ASSERT_TRUE(door_node_enter()) << capture_output(&cap);
    door_node d = record(2);
    EXPECT_EQ(d.name, "Alice");
    EXPECT_EQ(d.rec.user_number, 5);
    EXPECT_EQ(d.rec.misc_flags, 0);
    EXPECT_EQ(read_file(dir + "MSGS/N002.MSG"), "");
}

TEST_F(DoorNodes, ASecondDoorOnTheSameNodeIsRefused) {
    put_other(2, other_door(9, "First"), true);
    EXPECT_FALSE(door_node_enter());
    EXPECT_NE(capture_output(&cap).find("ERROR: Node 2 is in use by another copy of the game."),
              std::string::npos);
    // The refused door must not have written its own record over the first one's.
    EXPECT_EQ(record(2).name, "First");
}

TEST_F(DoorNodes, TheSysopToolFreesOnlyDeadDoors) {
    ASSERT_TRUE(door_node_enter());
    put_other(1, other_door(7, "Alive"), true);
    put_other(3, other_door(9, "Dead"), false);
    int fd = pf_open((dir + DOOR_NODE_FILE).c_str(), PF_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<uint16_t> live;
    std::vector<int> freed;
    EXPECT_EQ(door_nodes_free_stale(fd, &live, &freed), 1);
    pf_close(fd);
    EXPECT_EQ(freed, std::vector<int>{3});
    // User numbers in node order: 7 from node 1, then 5 from node 2, whose byte the session itself
    // has held since door_node_enter(). freed holds node numbers instead.
    EXPECT_EQ(live, (std::vector<uint16_t>{7, 5}));
    EXPECT_EQ(record(3).rec.status, 0);
    EXPECT_EQ(record(1).name, "Alive");
    EXPECT_EQ(record(2).name, "Alice");
}

TEST_F(DoorNodes, RecordCodecKeepsTheNodeLayoutFirst) {
    // The name is 30 characters long and comes back from the record cut to 25.
    door_node d = other_door(0x1234, std::string(30, 'n'));
    uint8_t raw[DOOR_NODE_RECORD_SIZE];
    encode_door_node(d, raw);
    uint8_t plain[NODE_RECORD_SIZE];
    encode_node_rec(d.rec, plain);
    // A door record begins with the bytes of a plain node record, so code that knows only that
    // layout can read its start.
    EXPECT_EQ(std::memcmp(raw, plain, NODE_RECORD_SIZE), 0);
    EXPECT_EQ(decode_door_node(raw).name, std::string(25, 'n'));
    EXPECT_EQ(node_list_offset(1), 0);
    EXPECT_EQ(node_list_offset(255), 254 * DOOR_NODE_RECORD_SIZE);
}

} // namespace

// Two real doors on nodes 1 and 2 of one BBS: who's online with Ctrl-U, a
// message with Ctrl-P shown at the other node's next menu, and the host's
// interrupt ending a session.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "host_rig.h"

namespace {

const std::string SAMPLE_DATA = std::string(GWICK_SOURCE_DIR) + "/data";
const std::string MENU_PROMPT = "Your Choice > ";

class NodesE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        b = make_bbs(2, SAMPLE_DATA);
        mark_node_in_use(b, 1, 1, 0);
        mark_node_in_use(b, 2, 2, 0);
        second.name = "Second Caller";
        second.user_number = 2;
    }
    void TearDown() override {
        door_cleanup(&one);
        door_cleanup(&two);
        remove_bbs(b);
        if (!moved_under.empty()) std::filesystem::remove_all(moved_under);
    }

    // Answers any paging prompt on the way until the main menu asks.
    bool reach_menu(door* d) {
        for (int i = 0; i < 100 && d->exit_code == -1; i++) {
            door_drain(d, 100);
            std::string seen = d->output.substr(d->mark);
            size_t at = seen.find(MENU_PROMPT);
            if (at != std::string::npos) {
                d->mark += at + MENU_PROMPT.size();
                return true;
            }
            if (seen.find("[Press any key]") != std::string::npos) {
                door_take(d);
                door_send(d, "\r");
            }
        }
        return false;
    }

    void start_both() {
        ASSERT_TRUE(start_door(&one, b, 1, caller));
        ASSERT_TRUE(start_door(&two, b, 2, second));
        ASSERT_TRUE(reach_menu(&one)) << one.output;
        ASSERT_TRUE(reach_menu(&two)) << two.output;
    }

    std::string node_file(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "MSGS/N%03d.MSG", n);
        return b.data_dir + name;
    }

    // The prompt line as the caller last saw it: from the last line end up to
    // the end of the output read so far.
    static std::string last_line(const std::string& out) {
        size_t at = out.rfind("\r\n");
        return at == std::string::npos ? out : out.substr(at + 2);
    }

    bbs b;
    std::string moved_under; // a directory the BBS was moved into, if any
    door one, two;
    caller_info caller, second;
};

TEST_F(NodesE2E, CtrlUListsTheOtherCallerAndRestoresThePrompt) {
    start_both();
    // A digit already typed must come back with the line.
    door_send(&one, "1");
    ASSERT_TRUE(door_expect(&one, "1"));
    std::string prompt_line = last_line(one.output);
    ASSERT_NE(prompt_line.find(MENU_PROMPT + "1"), std::string::npos) << prompt_line;
    door_send(&one, "\x15");
    ASSERT_TRUE(door_expect(&one, "Node  1: ")) << one.output;
    ASSERT_TRUE(door_expect(&one, "Node  2: ")) << one.output;
    ASSERT_TRUE(door_expect(&one, MENU_PROMPT)) << one.output;
    size_t start = one.output.rfind("Node  1: ");
    std::string after = one.output.substr(start);
    EXPECT_NE(after.find("Test Caller"), std::string::npos) << after;
    EXPECT_NE(after.find("Second Caller\x1b[0m\x1b[32m at main menu locally\r\n"),
              std::string::npos)
        << after;
    EXPECT_EQ(after.find("No other active nodes."), std::string::npos) << after;
    // The prompt line comes back whole, colours and all.
    std::string redrawn = last_line(after);
    // (the replay may start with the colour the line began in).
    ASSERT_GE(redrawn.size(), prompt_line.size());
    EXPECT_EQ(redrawn.substr(redrawn.size() - prompt_line.size()), prompt_line)
        << "was: " << prompt_line << "\nnow: " << redrawn;
    // The prompt still waits, and serves the key again.
    door_send(&one, "\x15");
    ASSERT_TRUE(door_expect(&one, MENU_PROMPT));
    EXPECT_EQ(one.exit_code, -1);
}

// A BBS under a deep mount point: control and data directories of about 100
// characters, past the 40 of a DOS path and the 80 of one drop-file read.
// Both doors find NODE.DAB and NAME.DAT there, list each other and pass a
// message through MSGS.
TEST_F(NodesE2E, DeepBbsDirectoryIsTakenWhole) {
    moved_under = b.root + "-deep";
    std::string mount = moved_under + "/" + std::string(70, 'm');
    std::filesystem::create_directories(mount);
    std::string deep = mount + "/bbs";
    ASSERT_EQ(std::rename(b.root.c_str(), deep.c_str()), 0);
    b.root = deep;
    b.game_dir = deep + "/GAME";
    b.ctrl_dir = deep + "/CTRL/";
    b.data_dir = deep + "/DATA/";
    b.clock_file = bbs_clock_file(deep);
    ASSERT_GT(b.ctrl_dir.size(), 80u);
    ASSERT_LE(node_dir(b, 2).size(), 127u);
    start_both();
    door_send(&one, "\x15");
    ASSERT_TRUE(door_expect(&one, "Second Caller")) << one.output;
    ASSERT_TRUE(door_expect(&one, MENU_PROMPT)) << one.output;
    door_send(&one, "\x10");
    ASSERT_TRUE(door_expect(&one, "uit [2]: ")) << one.output;
    door_send(&one, "2\rFrom the depths\r");
    ASSERT_TRUE(door_expect(&one, MENU_PROMPT)) << one.output;
    EXPECT_NE(read_file(node_file(2)).find("From the depths"), std::string::npos);
    door_send(&two, "?");
    ASSERT_TRUE(door_expect(&two, "From the depths")) << two.output;
    EXPECT_EQ(one.output.find("Error opening"), std::string::npos) << one.output;
}

TEST_F(NodesE2E, CtrlPMessageReachesTheOtherNodeAtItsNextMenu) {
    start_both();
    door_send(&one, "\x10");
    ASSERT_TRUE(door_expect(&one, "Number of node to send message to, ")) << one.output;
    ASSERT_TRUE(door_expect(&one, "uit [2]: ")) << one.output;
    door_send(&one, "2\r");
    ASSERT_TRUE(door_expect(&one, "Message: ")) << one.output;
    door_send(&one, "Hello node two\r");
    ASSERT_TRUE(door_expect(&one, MENU_PROMPT)) << one.output;

    const std::string first = "\a\x01_\x01w\x01hNode  1: \x01gTest Caller\x01n\x01g sent you a "
                              "message:\r\n\x01w\x01h\x01"
                              "4Hello node two\x01n\r\n";
    EXPECT_EQ(read_file(node_file(2)), first);
    EXPECT_TRUE(get_node(b, 2).misc_flags & NODE_NODE_MSG);
    EXPECT_FALSE(get_node(b, 1).misc_flags & NODE_NODE_MSG);

    // A second message goes into the same file; the flag is already up, so
    // NODE.DAB is not written again.
    struct stat before, after;
    ASSERT_EQ(stat((b.ctrl_dir + "NODE.DAB").c_str(), &before), 0);
    usleep(30000);
    door_send(&one, "\x10");
    ASSERT_TRUE(door_expect(&one, "uit [2]: ")) << one.output;
    door_send(&one, "\rAgain\r");
    ASSERT_TRUE(door_expect(&one, MENU_PROMPT)) << one.output;
    ASSERT_EQ(stat((b.ctrl_dir + "NODE.DAB").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const std::string second_msg = "\a\x01_\x01w\x01hNode  1: \x01gTest Caller\x01n\x01g sent you "
                                   "a message:\r\n\x01w\x01h\x01"
                                   "4Again\x01n\r\n";
    EXPECT_EQ(read_file(node_file(2)), first + second_msg);

    // Node 2 sees both at its next menu, and its file is emptied.
    door_send(&two, "?");
    ASSERT_TRUE(door_expect(&two, "Hello node two")) << two.output;
    ASSERT_TRUE(door_expect(&two, "Again")) << two.output;
    ASSERT_TRUE(reach_menu(&two)) << two.output;
    EXPECT_EQ(read_file(node_file(2)), "");
    EXPECT_TRUE(path_exists(node_file(2)));
    EXPECT_FALSE(get_node(b, 2).misc_flags & NODE_NODE_MSG);
    // Shown once only.
    door_send(&two, "?");
    ASSERT_TRUE(reach_menu(&two));
    EXPECT_EQ(two.output.find("Hello node two"), two.output.rfind("Hello node two"));
}

// A long message file pages; while node 2 sits at the paging prompt, node 1
// sends it a message. Emptying the file after the display must keep that
// message (it was not shown) and the next menu must show it, once.
TEST_F(NodesE2E, MessageArrivingDuringTheDisplayIsKeptForTheNextMenu) {
    std::string old_lines;
    for (int i = 1; i <= 40; i++) {
        char line[40];
        std::snprintf(line, sizeof line, "old line %02d\r\n", i);
        old_lines += line;
    }
    start_both();
    write_file(node_file(2), old_lines);
    set_node_flags(b, 2, NODE_NODE_MSG, 0);
    // Node 2's first menu shows the file and stops at the paging prompt.
    door_send(&two, "?");
    ASSERT_TRUE(door_expect(&two, "old line 10")) << two.output;
    ASSERT_TRUE(door_expect(&two, "[Press any key]")) << two.output;

    door_send(&one, "\x10");
    ASSERT_TRUE(door_expect(&one, "uit [2]: ")) << one.output;
    door_send(&one, "2\rsent meanwhile\r");
    ASSERT_TRUE(door_expect(&one, MENU_PROMPT)) << one.output;
    EXPECT_NE(read_file(node_file(2)).find("sent meanwhile"), std::string::npos);

    // The rest of the old file, then the menu; the new message waits.
    door_send(&two, " ");
    ASSERT_TRUE(reach_menu(&two)) << two.output;
    EXPECT_NE(two.output.find("old line 40"), std::string::npos) << two.output;
    EXPECT_EQ(two.output.find("sent meanwhile"), std::string::npos) << two.output;
    const std::string kept = "\a\x01_\x01w\x01hNode  1: \x01gTest Caller\x01n\x01g sent you a "
                             "message:\r\n\x01w\x01h\x01"
                             "4sent meanwhile\x01n\r\n";
    EXPECT_EQ(read_file(node_file(2)), kept);
    EXPECT_TRUE(get_node(b, 2).misc_flags & NODE_NODE_MSG);

    door_send(&two, "?");
    ASSERT_TRUE(reach_menu(&two)) << two.output;
    size_t first = two.output.find("sent meanwhile");
    ASSERT_NE(first, std::string::npos) << two.output;
    EXPECT_EQ(two.output.find("sent meanwhile", first + 1), std::string::npos);
    EXPECT_EQ(two.output.find("old line 01"), two.output.rfind("old line 01"));
    EXPECT_EQ(read_file(node_file(2)), "");
    EXPECT_FALSE(get_node(b, 2).misc_flags & NODE_NODE_MSG);
}

TEST_F(NodesE2E, HostInterruptEndsTheSessionAtTheNextMenu) {
    start_both();
    set_node_flags(b, 2, NODE_INTERRUPT, 0);
    door_send(&two, "?");
    ASSERT_TRUE(door_expect(&two, "\r\n\r\n\r\n\x1b[1m\x1b[31mSorry, you are being "
                                  "interrupted.\x1b[0m\r\n\r\n"))
        << two.output;
    EXPECT_EQ(door_wait_exit(&two, 10000), 1);
    // The host clears the flag itself; the door leaves it.
    EXPECT_TRUE(get_node(b, 2).misc_flags & NODE_INTERRUPT);
    // Node 1 goes on.
    door_send(&one, "\x15");
    ASSERT_TRUE(door_expect(&one, MENU_PROMPT));
    EXPECT_EQ(one.exit_code, -1);
}

} // namespace

// The host imitation itself, where the other tests take it for granted: a
// BBS seen through a second path (as through two mounts of a shared file
// system) sends the doors of even nodes through it, and both halves play on
// one board.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "console_capture.h"
#include "host_rig.h"

namespace fs = std::filesystem;

namespace {

const std::string SAMPLE_DATA = std::string(GWICK_SOURCE_DIR) + "/data";

// Line n (from 1) of a drop file.
std::string drop_line(const std::string& text, int n) {
    size_t at = 0;
    for (int i = 1; i < n; ++i) at = text.find("\r\n", at) + 2;
    return text.substr(at, text.find("\r\n", at) - at);
}

// Answers the pauses on the way (the welcome, the index being built) until
// the main menu asks.
bool reach_menu(door* d) {
    for (int i = 0; i < 100 && d->exit_code == -1; i++) {
        door_drain(d, 100);
        std::string seen = d->output.substr(d->mark);
        if (seen.find("Your Choice > ") != std::string::npos)
            return door_expect(d, "Your Choice > ");
        if (seen.find("[Press any key]") != std::string::npos) {
            door_take(d);
            door_send(d, " ");
        }
    }
    return false;
}

std::string command_line(pid_t pid) {
    std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : raw)
        if (c == '\0') c = ' ';
    return raw;
}

class MirroredBbs : public ::testing::Test {
  protected:
    void SetUp() override {
        base = make_temp_dir();
        fs::create_directories(base + "/one");
        // A second path to the same directory.
        fs::create_directory_symlink(base + "/one", base + "/two");
        b = make_bbs(2, SAMPLE_DATA, base + "/one");
    }
    void TearDown() override {
        door_cleanup(&odd);
        door_cleanup(&even);
        remove_bbs(b);
        fs::remove_all(base);
    }
    std::string base;
    bbs b;
    door odd, even;
};

TEST_F(MirroredBbs, EvenNodesAreGivenTheSecondPathAndShareTheBoard) {
    ASSERT_TRUE(set_bbs_mirror(&b, base + "/two"));
    EXPECT_EQ(b.mirror_root, base + "/two/" + fs::path(b.root).filename().string());
    for (int node = 1; node <= 2; ++node) mark_node_in_use(b, node, node, 0);
    caller_info second;
    second.name = "Second Caller";
    second.user_number = 2;
    ASSERT_TRUE(start_door(&odd, b, 1, caller_info{}));
    ASSERT_TRUE(start_door(&even, b, 2, second));

    const struct {
        door* d;
        int node;
        std::string root;
    } cases[] = {{&odd, 1, b.root}, {&even, 2, b.mirror_root}};
    for (const auto& c : cases) {
        SCOPED_TRACE("node " + std::to_string(c.node));
        std::string drop = read_file(node_dir(b, c.node) + "XTRN.DAT");
        EXPECT_EQ(drop_line(drop, 5), c.root + "/CTRL/");
        EXPECT_EQ(drop_line(drop, 6), c.root + "/DATA/");
        ASSERT_TRUE(door_expect(c.d, "[Press any key]")) << c.d->output;
        EXPECT_NE(
            command_line(c.d->pid).find(" N:" + c.root + "/NODE" + std::to_string(c.node) + "/"),
            std::string::npos)
            << command_line(c.d->pid);
        door_send(c.d, " ");
        ASSERT_TRUE(reach_menu(c.d)) << c.d->output;
    }
    // One game directory behind both paths: both callers are in one file.
    door_send(&odd, "Q");
    door_send(&even, "Q");
    EXPECT_EQ(door_wait_exit(&odd), 1);
    EXPECT_EQ(door_wait_exit(&even), 1);
    std::string players = read_file(b.game_dir + "/GWUSERS.GAM");
    EXPECT_NE(players.find("Test Caller"), std::string::npos);
    EXPECT_NE(players.find("Second Caller"), std::string::npos);
}

TEST_F(MirroredBbs, APathThatDoesNotShowTheTreeIsRefused) {
    fs::create_directories(base + "/elsewhere");
    EXPECT_FALSE(set_bbs_mirror(&b, base + "/elsewhere"));
    EXPECT_EQ(b.mirror_root, "");
    EXPECT_EQ(bbs_seen_from(b, 2).ctrl_dir, b.ctrl_dir);
}

} // namespace

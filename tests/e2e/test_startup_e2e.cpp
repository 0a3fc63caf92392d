// Start-up and shutdown of the real door under a pseudo-terminal: the
// refusals, a whole run from drop file to goodbye, hang-ups, shared-file
// waits against another process, and drop files that are short, long or
// plain garbage.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "host_rig.h"
#include "range_locks.h"

namespace {

const std::string SAMPLE_DATA = std::string(GWICK_SOURCE_DIR) + "/data";

const char* const NO_NODE_DIR_TEXT =
    "ERROR: Need node directory on command line!\r\n"
    "       List it as N:[d:]path, where d: is an optional drive designation.\r\n"
    "       Be sure there are no spaces between N: and the path, nor within\r\n"
    "       the path.  The node directory may also be specified in the\r\n"
    "       environment variable SBBSNODE.\r\n"
    "\r\n"
    "       Thank you.\r\n"
    "\r\n";

class StartupE2E : public ::testing::Test {
  protected:
    void SetUp() override { b = make_bbs(4, SAMPLE_DATA); }
    void TearDown() override {
        door_cleanup(&d);
        remove_bbs(b);
    }

    // Plays the main menu out: quits as soon as the menu asks.
    void quit_at_menu() {
        for (int i = 0; i < 20 && d.exit_code == -1; i++) {
            door_drain(&d, 100);
            std::string seen = d.output.substr(d.mark);
            if (seen.find("Your Choice") != std::string::npos ||
                seen.find("> ") != std::string::npos) {
                door_take(&d);
                door_send(&d, "Q");
            } else if (seen.find("[Press any key]") != std::string::npos ||
                       seen.find("ress") != std::string::npos) {
                door_take(&d);
                door_send(&d, "\r");
            }
        }
    }

    bbs b;
    door d;
    caller_info caller;
};

TEST_F(StartupE2E, NoNodeDirectoryGivesTheFiveLinesAndWaitsForAKey) {
    // Arguments that name nothing that exists are the host's own, not a place.
    std::vector<std::string> no_args = {"NODE2", "-x"};
    ASSERT_TRUE(start_door(&d, b, 1, caller, &no_args));
    ASSERT_TRUE(door_expect(&d, "       Thank you.\r\n\r\n"));
    EXPECT_EQ(d.output, NO_NODE_DIR_TEXT);
    // Still waiting for its key.
    EXPECT_EQ(door_wait_exit(&d, 300), -1);
    door_send(&d, "x");
    EXPECT_EQ(door_wait_exit(&d, 3000), 1);
}

TEST_F(StartupE2E, EmptyNodeArgumentFallsBackToSbbsnode) {
    std::vector<std::string> args = {"N:" + node_dir(b, 1), "N:"};
    ASSERT_TRUE(start_door(&d, b, 1, caller, &args, {"SBBSNODE=" + node_dir(b, 2)}));
    // Node 2 has no XTRN.DAT: SBBSNODE named the directory that was tried.
    ASSERT_TRUE(door_expect(&d, "ERROR: No drop file in " + node_dir(b, 2) + ": looked for "));
    EXPECT_EQ(door_wait_exit(&d, 3000), 1);
}

TEST_F(StartupE2E, LastNodeArgumentWinsInEitherCase) {
    std::vector<std::string> args = {"N:" + node_dir(b, 1), "NODE2", "n:" + b.root + "/LAST/"};
    ASSERT_TRUE(start_door(&d, b, 1, caller, &args, {"SBBSNODE=" + node_dir(b, 1)}));
    // A directory that already ends in "/" gets no backslash added.
    ASSERT_TRUE(door_expect(&d, "No drop file in " + b.root + "/LAST/: ")) << d.output;
    EXPECT_EQ(door_wait_exit(&d, 3000), 1);
}

TEST_F(StartupE2E, SbbsnodeWithoutArgumentStartsTheGame) {
    std::vector<std::string> args = {"other"};
    std::string dir = node_dir(b, 1);
    dir.pop_back(); // the door adds the separator itself
    ASSERT_TRUE(start_door(&d, b, 1, caller, &args, {"SBBSNODE=" + dir}));
    quit_at_menu();
    EXPECT_NE(d.output.find("Thanks for playing Glimmr Wick!  Returning you to Test BBS..."),
              std::string::npos)
        << d.output;
    EXPECT_EQ(door_wait_exit(&d, 5000), 1);
}

TEST_F(StartupE2E, CallerWithoutAnsiIsRefused) {
    for (char terminal : {'N', 'y', 'x'}) {
        caller.terminal = terminal;
        ASSERT_TRUE(start_door(&d, b, 1, caller));
        ASSERT_TRUE(door_expect(&d, "Sorry, this door requires ANSI.  Press any key.\r\n"))
            << terminal;
        EXPECT_EQ(door_wait_exit(&d, 300), -1);
        door_send(&d, " ");
        EXPECT_EQ(door_wait_exit(&d, 3000), 1);
        // Nothing of the game was touched.
        EXPECT_FALSE(path_exists(b.game_dir + "/GWUSERS.GAM"));
        door_cleanup(&d);
    }
}

TEST_F(StartupE2E, FullRunEndsWithTheClosingLine) {
    caller.terminal = 'M'; // ANSI without colour is accepted
    ASSERT_TRUE(start_door(&d, b, 1, caller));
    quit_at_menu();
    ASSERT_TRUE(
        door_expect(&d, "Thanks for playing Glimmr Wick!  Returning you to Test BBS...\r\n"))
        << d.output;
    EXPECT_EQ(door_wait_exit(&d, 5000), 1);
    // The closing line stands at row 12, column 1, on a cleared screen, and
    // the screen is cleared again once it has been read.
    EXPECT_NE(d.output.find("\x1b[2J\x1b[H\x1b[12;1HThanks for playing"), std::string::npos)
        << d.output;
    const std::string closing_end = "Returning you to Test BBS...\r\n";
    size_t closing = d.output.find(closing_end);
    EXPECT_EQ(d.output.substr(closing + closing_end.size(), 4), "\x1b[2J")
        << d.output.substr(closing);
    // The locking test cleaned up after itself.
    for (const auto& entry : std::filesystem::directory_iterator(b.game_dir))
        EXPECT_NE(entry.path().extension(), ".TST") << entry.path();
}

TEST_F(StartupE2E, HangupEndsTheDoorAtOnce) {
    ASSERT_TRUE(start_door(&d, b, 1, caller));
    door_drain(&d, 1000);
    auto start = std::chrono::steady_clock::now();
    door_hangup(&d);
    EXPECT_EQ(door_wait_exit(&d, 4000), 1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// A separator is added only where the node directory lacks one, and the
// message spells the directory with "/" and names every file looked for.
TEST_F(StartupE2E, MissingDropFileIsReported) {
    const std::pair<const char*, const char*> cases[] = {
        {"/NOWHERE", "/NOWHERE/"},
        {"/NOWHERE\\", "/NOWHERE/"},
        {"/NOWHERE/", "/NOWHERE/"},
    };
    for (const auto& [dir, shown] : cases) {
        std::vector<std::string> args = {"N:" + b.root + dir};
        ASSERT_TRUE(start_door(&d, b, 1, caller, &args));
        EXPECT_TRUE(door_expect(&d, "ERROR: No drop file in " + b.root + shown +
                                        ": looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, "
                                        "DORINFO#.DEF (DORINFO1.DEF to DORINFOZ.DEF) and "
                                        "CHAIN.TXT.\r\n"))
            << d.output;
        EXPECT_EQ(door_wait_exit(&d, 3000), 1);
        door_cleanup(&d);
    }
}

// Out of time at the first key: the message, and no closing line, but the
// pause of about a second before the node goes back to the host still comes.
TEST_F(StartupE2E, TimeOverEndsWithoutTheClosingLine) {
    caller.time_left = 0;
    ASSERT_TRUE(start_door(&d, b, 1, caller));
    ASSERT_TRUE(door_expect(&d, "Sorry, but you've run out of time.")) << d.output;
    auto seen = std::chrono::steady_clock::now();
    EXPECT_EQ(door_wait_exit(&d, 5000), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - seen, std::chrono::milliseconds(400));
    EXPECT_EQ(d.output.find("Thanks for playing"), std::string::npos) << d.output;
    EXPECT_EQ(d.output.find("run out of time", d.output.find("run out of time") + 1),
              std::string::npos)
        << "said once";
}

// The host (this test process) holds NAME.DAT locked while the door starts:
// the door waits politely, says so, and goes on once the lock is gone.
/* The game's user file, held by another node at start-up, is waited for.
   The host's NAME.DAT, which no door locks, is read without a lock: a host
   holding it does not hold the door up. */
TEST_F(StartupE2E, LockedUserFileIsWaitedFor) {
    int names = outside_lock(b.data_dir + "USER/NAME.DAT", F_WRLCK, 0, 0);
    ASSERT_GE(names, 0);
    write_file(b.game_dir + "/GWUSERS.GAM", "");
    int fd = outside_lock(b.game_dir + "/GWUSERS.GAM", F_WRLCK, 0, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(start_door(&d, b, 1, caller));
    // Past the welcome screen, read with NAME.DAT still held.
    ASSERT_TRUE(door_expect(&d, "[Press any key]", 4000)) << d.output;
    door_send(&d, " ");
    EXPECT_TRUE(door_expect(&d, "Waiting for file access...", 4000)) << d.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(outside_unlock(fd, 0, 0));
    close(fd);
    quit_at_menu();
    close(names);
    EXPECT_EQ(d.output.find("Could not get file access!"), std::string::npos);
    EXPECT_NE(d.output.find("Thanks for playing Glimmr Wick!"), std::string::npos) << d.output;
    EXPECT_EQ(door_wait_exit(&d, 5000), 1);
}

// Drop files and host files a careless or broken host might leave: the door
// never crashes; it either plays or says why not, and always ends with 1.
struct bad_input_case {
    const char* name;
    void (*prepare)(const bbs& b, caller_info* c, std::string* xtrn);
    const char* expect; // text the door must show ("" = none in particular)
    bool plays;         // reaches the closing line
};

const bad_input_case bad_inputs[] = {
    // No control directory: NODE.DAB is looked for in the game directory,
    // which has none, before the terminal is ever looked at.
    {"empty drop file", [](const bbs&, caller_info*, std::string* x) { *x = ""; },
     "\aError opening NODE.DAB", false},
    {"drop file of three lines",
     [](const bbs&, caller_info*, std::string* x) { *x = "Someone\r\nSome BBS\r\nSysop\r\n"; },
     "\aError opening NODE.DAB", false},
    {"drop file ending after the terminal line",
     [](const bbs& b, caller_info* c, std::string* x) {
         c->terminal = 'N';
         std::string full = xtrn_text(b, 1, *c);
         size_t at = 0;
         for (int line = 0; line < 10; line++) at = full.find("\r\n", at) + 2;
         *x = full.substr(0, at);
     },
     "Sorry, this door requires ANSI.", false},
    {"drop file ending after the screen rows",
     [](const bbs& b, caller_info* c, std::string* x) {
         std::string full = xtrn_text(b, 1, *c);
         size_t at = 0;
         for (int line = 0; line < 11; line++) at = full.find("\r\n", at) + 2;
         *x = full.substr(0, at);
     },
     "", true},
    {"binary garbage",
     [](const bbs&, caller_info*, std::string* x) {
         x->clear();
         for (int i = 0; i < 4096; i++) x->push_back(static_cast<char>((i * 167 + 13) % 256));
     },
     "", false},
    {"300-character lines",
     [](const bbs&, caller_info* c, std::string*) {
         c->name = std::string(300, 'n');
         c->bbs_name = std::string(300, 'b');
     },
     "", false},
    {"node count 0",
     [](const bbs& b, caller_info*, std::string* x) {
         bbs counted = b;
         counted.node_count = 0;
         *x = xtrn_text(counted, 1, caller_info{});
     },
     "ERROR: Node number 1 is not between 1 and 0.", false},
    {"node count 255 over a short NODE.DAB",
     [](const bbs& b, caller_info*, std::string* x) {
         bbs counted = b;
         counted.node_count = 255;
         *x = xtrn_text(counted, 1, caller_info{});
     },
     "", true},
    {"node number 0",
     [](const bbs& b, caller_info*, std::string* x) { *x = xtrn_text(b, 0, caller_info{}); },
     "ERROR: Node number 0 is not between 1 and 4.", false},
    {"NODE.DAB shorter than the node count",
     [](const bbs& b, caller_info*, std::string*) {
         write_file(b.ctrl_dir + "NODE.DAB", std::string(20, '\0'));
     },
     "", true},
    {"user names of three bytes",
     [](const bbs& b, caller_info*, std::string*) {
         write_file(b.data_dir + "USER/NAME.DAT", "abc");
     },
     "", true},
    {"no NODE.DAB",
     [](const bbs& b, caller_info*, std::string*) { unlink((b.ctrl_dir + "NODE.DAB").c_str()); },
     "\aError opening ", false},
    {"no user names",
     [](const bbs& b, caller_info*, std::string*) {
         unlink((b.data_dir + "USER/NAME.DAT").c_str());
     },
     "for read.", false},
};

class BadInputE2E : public StartupE2E, public ::testing::WithParamInterface<bad_input_case> {};

TEST_P(BadInputE2E, NoCrashAndExitCodeOne) {
    const bad_input_case& t = GetParam();
    const std::string unset = "unset";
    std::string xtrn = unset;
    t.prepare(b, &caller, &xtrn);
    if (xtrn == unset) xtrn = xtrn_text(b, 1, caller);
    // The drop file goes where start_door does not write its own.
    std::filesystem::create_directories(node_dir(b, 9));
    write_file(node_dir(b, 9) + "XTRN.DAT", xtrn);
    std::vector<std::string> args = {"N:" + node_dir(b, 9)};
    ASSERT_TRUE(start_door(&d, b, 1, caller, &args));
    if (*t.expect) {
        EXPECT_TRUE(door_expect(&d, t.expect, 4000)) << d.output;
    }
    quit_at_menu();
    if (d.exit_code == -1) door_send(&d, "\r");
    EXPECT_EQ(door_wait_exit(&d, 5000), 1) << d.output;
    EXPECT_EQ(d.output.find("Thanks for playing") != std::string::npos, t.plays) << d.output;
}

INSTANTIATE_TEST_SUITE_P(Hosts, BadInputE2E, ::testing::ValuesIn(bad_inputs), [](const auto& test) {
    std::string n;
    for (const char* p = test.param.name; *p; p++)
        n.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return n;
});

TEST_F(StartupE2E, NodeDirectoryOverLimitIsRefused) {
    std::string deep = b.root + "/";
    while (deep.size() < 140) deep += "DEEPER/";
    std::filesystem::create_directories(deep);
    write_file(deep + "XTRN.DAT", xtrn_text(b, 1, caller));
    std::vector<std::string> args = {"N:" + deep};
    ASSERT_TRUE(start_door(&d, b, 1, caller, &args));
    EXPECT_TRUE(
        door_expect(&d, "ERROR: Node directory is too long (more than 127 characters).\r\n"))
        << d.output;
    EXPECT_EQ(door_wait_exit(&d, 3000), 1);
}

} // namespace

// gwick-host, the local host imitation: the BBS it lays out, the node records
// it changes (byte for byte, under a lock the door honours), and what a door
// it starts finds on the node: command line, directory, XTRN.DAT, NODE.DAB.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console_capture.h"
#include "host_rig.h"
#include "range_locks.h"
#include "tool_runner.h"

namespace {

// Builds a record from numbers, zeros included, which would end a plain string literal. Values
// from 0x80 up keep their bit pattern in the conversion to char, so they compare equal to bytes
// read from a file.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

// Each test gets its own scratch directory, and dir is a path inside it that does not exist yet:
// setup has to create it, and a test that skips setup can check that a refused command made
// nothing there.
class HostTool : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch = make_temp_dir();
        dir = scratch + "/bbs";
    }
    void TearDown() override { remove_tree(scratch); }

    tool_run tool(std::vector<std::string> args) { return run_tool(host_tool_call(args)); }
    void setup(int nodes) {
        tool_run r = tool({"setup", dir, "--nodes", std::to_string(nodes), "--data",
                           std::string(GWICK_SOURCE_DIR) + "/data"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    std::string node_dab() { return read_file(dir + "/CTRL/NODE.DAB"); }
    // Record n, counted from 1, at 15 bytes each: node 2 starts at byte 15. The node one past the
    // last gives an empty string; further on substr throws.
    std::string record(int n) { return node_dab().substr(size_t(n - 1) * 15, 15); }

    std::string scratch, dir;
};

TEST_F(HostTool, SetupLaysOutTheBbsWithFreeNodesAndTheSysopAsUserOne) {
    setup(3);
    EXPECT_EQ(node_dab(), std::string(45, '\0'));
    // A name is padded with byte 3 to 25 characters and closed by CR LF, 27 bytes in all: here 11
    // + 14 + 2.
    EXPECT_EQ(read_file(dir + "/DATA/USER/NAME.DAT"),
              "Local Sysop" + std::string(14, '\x03') + "\r\n");
    struct stat st;
    for (const char* d : {"/NODE1", "/NODE2", "/NODE3", "/DATA/MSGS", "/GAME"})
        EXPECT_TRUE(stat((dir + d).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << d;
    EXPECT_FALSE(path_exists(dir + "/NODE4"));
    for (const char* f : {"GWICK.CFG", "GWSOURCE.TXT", "GWWELCOM.SCR", "GWICK.HLP"})
        EXPECT_EQ(read_file(dir + "/GAME/" + f),
                  read_file(std::string(GWICK_SOURCE_DIR) + "/data/" + f))
            << f;
}

TEST_F(HostTool, SetupAgainKeepsRecordsAndGameFilesAndOnlyAddsNodes) {
    setup(2);
    ASSERT_EQ(tool({"node", dir, "2", "--status", "3", "--user", "7"}).exit_code, 0);
    // The config gets a content setup would not write itself, so that a second copy over it would
    // show.
    write_file(dir + "/GAME/GWICK.CFG", "edited by the sysop\r\n");
    setup(3);
    std::string dab = node_dab();
    ASSERT_EQ(dab.size(), 45u);
    EXPECT_EQ(dab.substr(15, 15), bytes({3, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dab.substr(30, 15), std::string(15, '\0'));
    EXPECT_EQ(read_file(dir + "/GAME/GWICK.CFG"), "edited by the sysop\r\n");
    setup(1); // fewer nodes never shrinks the file
    EXPECT_EQ(node_dab().size(), 45u);
}

TEST_F(HostTool, NodeWritesEveryFieldLittleEndianAndKeepsTheHostsBytes) {
    setup(3);
    // The host's own bytes of node 2: errors, rate, a host flag, spare.
    std::string dab = node_dab();
    // The record by offset: 0 status, 1 errors, 2 action, 3-4 user, 5-6 rate, 7-8 flags, 9-10
    // argument, 11-14 spare. The nonzero values planted here must survive the change below.
    dab.replace(15, 15, bytes({0, 9, 0, 0, 0, 0x80, 0x25, 0x02, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}));
    write_file(dir + "/CTRL/NODE.DAB", dab);

    tool_run r = tool({"node", dir, "2", "--status", "3", "--user", "513", "--action", "8", "--arg",
                       "258", "--set", "IPAM"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // User 513 is 0x0201 and is stored as 01 02; argument 258 is 0x0102 and is stored as 02 01.
    // The low flag byte joins I 0x04, P 0x10 and A 0x01 to the host's 0x02, making 0x17; M is the
    // 0x08 in the high byte.
    EXPECT_EQ(record(2), bytes({3, 9, 8, 0x01, 0x02, 0x80, 0x25, 0x17, 0x08, 0x02, 0x01, 0xDE, 0xAD,
                                0xBE, 0xEF}));
    EXPECT_EQ(record(1), std::string(15, '\0'));
    EXPECT_EQ(record(3), std::string(15, '\0'));

    ASSERT_EQ(tool({"node", dir, "2", "--clear", "pi"}).exit_code, 0);
    EXPECT_EQ(record(2), bytes({3, 9, 8, 0x01, 0x02, 0x80, 0x25, 0x03, 0x08, 0x02, 0x01, 0xDE, 0xAD,
                                0xBE, 0xEF}));
}

TEST_F(HostTool, EachFlagLetterIsItsOwnBit) {
    setup(1);
    // The two numbers are bytes 7 and 8 of the record, low byte first, so M is 0x0800 in the flag
    // word.
    const struct {
        const char* letter;
        int low, high;
    } cases[] = {{"I", 0x04, 0}, {"P", 0x10, 0}, {"A", 0x01, 0}, {"M", 0, 0x08}, {"U", 0x08, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(tool({"node", dir, "1", "--set", c.letter}).exit_code, 0) << c.letter;
        EXPECT_EQ(record(1).substr(7, 2), bytes({c.low, c.high})) << c.letter;
        // Clearing brings the record back to zeros, so the next letter is again tested by itself.
        ASSERT_EQ(tool({"node", dir, "1", "--clear", c.letter}).exit_code, 0) << c.letter;
        EXPECT_EQ(record(1), std::string(15, '\0')) << c.letter;
    }
}

TEST_F(HostTool, BadRequestsChangeNothing) {
    setup(2);
    // Each case needs at least four words, as the failure message below reads args[2] and args[3].
    const std::vector<std::vector<std::string>> bad = {
        {"node", dir, "3", "--status", "3"},   // no such node
        {"node", dir, "0", "--status", "3"},   // node numbers start at 1
        {"node", dir, "1", "--set", "IX"},     // unknown flag letter
        {"node", dir, "1", "--status", "256"}, // does not fit the field
        {"node", dir, "1", "--user", "12ab"},  // not a number
        {"node", dir, "1", "--colour", "3"},   // unknown option
        {"node", dir, "1", "--status"},        // option without a value
    };
    for (const auto& args : bad) {
        tool_run r = tool(args);
        EXPECT_NE(r.exit_code, 0) << args[2] << " " << args[3];
        EXPECT_FALSE(r.output.empty());
        EXPECT_EQ(node_dab(), std::string(30, '\0'));
    }
    EXPECT_NE(tool({"node", scratch + "/nothing-here", "1", "--status", "3"}).exit_code, 0);
}

TEST_F(HostTool, NodeWaitsForALockOverItsRecord) {
    setup(2);
    // The whole file, as the door locks it.
    int fd = outside_lock(dir + "/CTRL/NODE.DAB", F_WRLCK, 0, 30);
    ASSERT_GE(fd, 0);

    tool_run t;
    // Started without waiting for its end, which cannot come while this test holds the lock.
    ASSERT_TRUE(start_tool(&t, host_tool_call({"node", dir, "2", "--status", "4"})));
    usleep(400 * 1000);
    EXPECT_EQ(node_dab(), std::string(30, '\0')) << "written through another handle's lock";
    ASSERT_TRUE(outside_unlock(fd, 0, 30));
    close(fd);
    finish_tool(&t);
    ASSERT_EQ(t.term_signal, 0);
    EXPECT_EQ(t.exit_code, 0) << t.output;
    EXPECT_EQ(record(2)[0], 4);
}

TEST_F(HostTool, NodesListsEveryRecordAndMessagesPrintsTheFileAsItIs) {
    setup(2);
    ASSERT_EQ(tool({"node", dir, "2", "--status", "3", "--user", "1", "--set", "IM"}).exit_code, 0);
    tool_run r = tool({"nodes", dir});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("node   1: status   0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("node   2: status   3"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(Local Sysop)"), std::string::npos) << r.output;
    // 0804 is M, 0x0800, and I, 0x0004, in one word.
    EXPECT_NE(r.output.find("flags 0804 IM"), std::string::npos) << r.output;

    // Control bytes must come out as they went in. The literal is split before the 4 because a hex
    // escape takes all the hex digits that follow it: \x014 would be one character.
    std::string msg = "\a\x01_\x01wNode  1: hi\r\n\x01"
                      "4text\x01n\r\n";
    write_file(dir + "/DATA/MSGS/N002.MSG", msg);
    EXPECT_EQ(tool({"messages", dir, "2"}).output, msg);
    EXPECT_EQ(tool({"messages", dir, "1"}).exit_code, 0); // none yet: said, not an error
}

// Node 9 is a valid number on the command line, but the BBS has three nodes. That gives exit code
// 1, where a malformed command line gives 2.
TEST_F(HostTool, ANodeThatDoesNotExistIsRefusedByNodeAndMessagesAlike) {
    setup(3);
    for (const char* command : {"node", "messages"}) {
        SCOPED_TRACE(command);
        tool_run r = tool({command, dir, "9"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.output.find("node 9 does not exist (NODE.DAB has 3 nodes)"), std::string::npos)
            << r.output;
    }
    EXPECT_EQ(node_dab(), std::string(3 * 15, '\0'));
}

// A stand-in door that records what the host handed it and how the node
// looked while it ran.
const char* const FAKE_DOOR = "#!/bin/sh\n"
                              "echo \"$*\" > seen-args\n"
                              "pwd > seen-cwd\n"
                              "cp \"${1#N:}XTRN.DAT\" seen-xtrn\n"
                              "cp ../CTRL/NODE.DAB seen-node\n"
                              "exit ${FAKE_EXIT:-1}\n";

// Runs play with a script in place of the game. The host starts it in GAME, so its seen-* files
// land there, and seen() reads them back after the run. The script finds the drop file by cutting
// N: off its first argument, and exits with 1, the code a door gives at a normal end, unless
// FAKE_EXIT is set.
class HostPlay : public HostTool {
  protected:
    void SetUp() override {
        HostTool::SetUp();
        setup(2);
        door_path = scratch + "/fake-door";
        write_file(door_path, FAKE_DOOR);
        chmod(door_path.c_str(), 0755);
    }
    std::vector<std::string> play_args(int node, const std::string& name) {
        return {"play",       dir,  "--node", std::to_string(node),
                "--name",     name, "--door", door_path,
                "--security", "95", "--time", "1234"};
    }
    tool_run play(int node, const std::string& name) { return tool(play_args(node, name)); }
    std::string seen(const char* what) { return read_file(dir + "/GAME/" + what); }
    std::vector<std::string> xtrn_lines() {
        std::vector<std::string> lines;
        std::string text = seen("seen-xtrn");
        size_t start = 0;
        // Text left after the last CR LF leaves start short of the size, which the check below
        // reports.
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
        return lines;
    }
    std::string door_path;
};

TEST_F(HostPlay, TheDoorRunsInTheGameDirectoryOnAMarkedNodeThatIsFreedAfterwards) {
    tool_run r = play(2, "New Caller");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    char real[4096];
    // The host hands out resolved paths, so a symbolic link on the way to the temporary directory
    // must be resolved here as well.
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    EXPECT_EQ(seen("seen-args"), "N:" + std::string(real) + "/NODE2/\n");
    EXPECT_EQ(seen("seen-cwd"), std::string(real) + "/GAME\n");

    // While the door ran: node 2 in use by user 2, running program 2.
    std::string during = seen("seen-node");
    ASSERT_EQ(during.size(), 30u);
    // Status 3, action 8, user 2 in bytes 3-4 and argument 2 in bytes 9-10. New Caller is user 2
    // because the sysop already is user 1.
    EXPECT_EQ(during.substr(15), bytes({3, 0, 8, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(during.substr(0, 15), std::string(15, '\0'));
    EXPECT_EQ(node_dab(), std::string(30, '\0'));
    EXPECT_EQ(read_file(dir + "/DATA/USER/NAME.DAT"), "Local Sysop" + std::string(14, '\x03') +
                                                          "\r\n" + "New Caller" +
                                                          std::string(15, '\x03') + "\r\n");
}

TEST_F(HostPlay, XtrnDatFollowsTheHostsLineLayout) {
    ASSERT_EQ(play(1, "New Caller").exit_code, 0);
    std::vector<std::string> l = xtrn_lines();
    ASSERT_EQ(l.size(), 32u + 2 + 12);
    EXPECT_EQ(l[0], "New Caller");
    EXPECT_EQ(l[1], "Local Test BBS");
    EXPECT_EQ(l[4], "../CTRL/"); // relative to the node directory
    EXPECT_EQ(l[5], "../DATA/");
    EXPECT_EQ(l[6], "2");    // nodes
    EXPECT_EQ(l[7], "1");    // this node
    EXPECT_EQ(l[8], "1234"); // seconds left
    EXPECT_EQ(l[9], "Y");
    EXPECT_EQ(l[10], "24"); // no terminal here: the default height
    EXPECT_EQ(l[12], "95");
    EXPECT_EQ(l[16], "2"); // user number
    EXPECT_EQ(l[18], "0"); // nothing to watch for the connection
    EXPECT_EQ(l[31], "2");
    EXPECT_EQ(l[32], "Local Chess Club");
    EXPECT_EQ(l[33], "Glimmr Wick");
}

TEST_F(HostPlay, AKnownNameIsFoundCaseBlindAndGetsItsOwnNumber) {
    ASSERT_EQ(play(1, "First Person").exit_code, 0);
    ASSERT_EQ(play(1, "Second Person").exit_code, 0);
    // Other case and blanks around the name still find First Person, who got number 2 as the first
    // after the sysop.
    ASSERT_EQ(play(2, "  fIRST pERSON ").exit_code, 0);
    std::vector<std::string> l = xtrn_lines();
    EXPECT_EQ(l[16], "2");
    // Three entries of 27 bytes: the sysop, First Person and Second Person. The third call added
    // none.
    EXPECT_EQ(read_file(dir + "/DATA/USER/NAME.DAT").size(), 3u * 27);
}

TEST_F(HostPlay, ANodeInUseBySomeoneElseIsRefusedAndLeftAlone) {
    ASSERT_EQ(tool({"node", dir, "1", "--status", "3", "--user", "1", "--action", "3"}).exit_code,
              0);
    std::string before = node_dab();
    tool_run r = play(1, "Intruder");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("node 1 is in use by Local Sysop"), std::string::npos) << r.output;
    EXPECT_FALSE(path_exists(dir + "/GAME/seen-args")) << "the door must not run";
    EXPECT_EQ(node_dab(), before);
}

// A node in use is refused whoever holds it, the same caller too: two
// sessions on one node would free it while one of them still plays.
TEST_F(HostPlay, ANodeInUseIsRefusedEvenToTheCallerOnIt) {
    // Status 3 and 4 under the caller's own number, then status 3 with user 0: the status alone
    // has to close the node.
    const struct {
        const char* status;
        const char* user;
        const char* name;
    } cases[] = {{"3", "2", "Same Caller"}, {"4", "2", "Same Caller"}, {"3", "0", "Same Caller"}};
    // Registers the caller, who gets number 2 after the sysop, and leaves node 2 free again.
    ASSERT_EQ(play(2, "Same Caller").exit_code, 0); // user 2 from now on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("status ") + c.status + " user " + c.user);
        ASSERT_EQ(tool({"node", dir, "1", "--status", c.status, "--user", c.user}).exit_code, 0);
        // The registering run left this file behind; it has to go, or the check below would find
        // the old one.
        unlink((dir + "/GAME/seen-args").c_str());
        std::string before = node_dab();
        tool_run r = play(1, c.name);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.output.find("node 1 is in use"), std::string::npos) << r.output;
        EXPECT_FALSE(path_exists(dir + "/GAME/seen-args")) << "the door must not run";
        EXPECT_EQ(node_dab(), before);
    }
}

// Two terminals starting the same caller on one node: the second is refused
// while the first door runs, and the node is freed only when that one ends.
TEST_F(HostPlay, ASecondSessionOnANodeIsRefusedWhileTheFirstRuns) {
    // The door announces itself with GAME/running and stays until the release file appears one
    // directory up, in the BBS directory, so the test decides how long the first session lasts.
    write_file(door_path, "#!/bin/sh\n"
                          "touch running\n"
                          "while [ ! -e ../release ]; do sleep 0.02; done\n"
                          "exit 1\n");
    tool_run first;
    ASSERT_TRUE(start_tool(&first, host_tool_call(play_args(1, "Same Caller"))));
    // Waits up to five seconds for the first door, as the second session must not come before the
    // first holds the node.
    for (int i = 0; i < 500 && !path_exists(dir + "/GAME/running"); ++i) usleep(10000);
    ASSERT_TRUE(path_exists(dir + "/GAME/running"));
    // A second door would wait for the release as well: it is given a few
    // seconds to be refused, and released in any case.
    tool_run second;
    ASSERT_TRUE(start_tool(&second, host_tool_call(play_args(1, "Same Caller"))));
    for (int i = 0; i < 300 && !tool_ended(&second); ++i) usleep(10000);
    // Settled before the release is written, so that a second session ended by the release cannot
    // count as refused.
    bool refused = tool_ended(&second) && second.term_signal == 0 && second.exit_code != 0;
    EXPECT_TRUE(refused) << "the second session ran";
    std::string said = second.output;
    EXPECT_NE(said.find("node 1 is in use by Same Caller"), std::string::npos) << said;
    EXPECT_EQ(record(1)[0], 3) << "still in use by the first session";
    write_file(dir + "/release", "");
    finish_tool(&second);
    finish_tool(&first);
    ASSERT_FALSE(first.timed_out) << first.output;
    EXPECT_TRUE(first.term_signal == 0 && first.exit_code == 0) << first.output;
    EXPECT_EQ(record(1)[0], 0) << "freed when the first door ended";
}

TEST_F(HostPlay, FreeingKeepsTheHostsFlagsAndAFailedDoorIsReported) {
    // A host-only flag (0x0100) and session flags left on the node.
    ASSERT_EQ(tool({"node", dir, "1", "--set", "IPAMU"}).exit_code, 0);
    std::string dab = node_dab();
    // Byte 8 is the high half of the flags, so 0x01 there is 0x0100, a bit none of the five
    // letters sets.
    dab[8] = char(dab[8] | 0x01);
    write_file(dir + "/CTRL/NODE.DAB", dab);
    // The script gets the variable through the environment handed down by the tool. It is removed
    // after the run so that later tests get the default exit code 1.
    setenv("FAKE_EXIT", "0", 1);
    tool_run r = play(1, "Somebody");
    unsetenv("FAKE_EXIT");
    // A door's normal end is 1, so 0 is a failure to the host. The node is freed all the same: the
    // session flags go and the host's 0x0100 stays.
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("code 0"), std::string::npos) << r.output;
    EXPECT_EQ(record(1), bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0}));
}

// A door that runs until the host passes it a signal.
const char* const WAITING_DOOR = "#!/bin/sh\n"
                                 "trap 'echo ended > seen-signal; exit 1' TERM HUP\n"
                                 "touch seen-start\n"
                                 "while :; do sleep 0.05; done\n";

TEST_F(HostPlay, AHostThatIsHungUpOrTerminatedEndsTheDoorAndFreesTheNode) {
    write_file(door_path, WAITING_DOOR);
    for (int sig : {SIGTERM, SIGHUP}) {
        unlink((dir + "/GAME/seen-signal").c_str());
        unlink((dir + "/GAME/seen-start").c_str());
        tool_run host;
        ASSERT_TRUE(start_tool(&host, host_tool_call(play_args(1, "Waiting Caller"))));
        for (int i = 0; i < 200 && !path_exists(dir + "/GAME/seen-start"); i++) usleep(10000);
        if (!path_exists(dir + "/GAME/seen-start")) {
            // FAIL leaves the test at once, so the host is killed and collected first.
            kill(host.pid, SIGKILL);
            finish_tool(&host);
            FAIL() << "the door did not start";
        }
        EXPECT_EQ(record(1)[0], 3) << "in use while the door runs";
        // Just the host is signalled; the trace the door writes shows that the signal was passed
        // on.
        kill(host.pid, sig);
        finish_tool(&host);
        EXPECT_EQ(host.term_signal, 0) << "the host outlives the signal to free the node";
        EXPECT_EQ(seen("seen-signal"), "ended\n") << "signal " << sig;
        EXPECT_EQ(record(1), std::string(15, '\0')) << "signal " << sig;
    }
}

// ---- The command line, from the table of commands ----

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The commands --help lists, each on a line "  gwick-host NAME ...".
std::vector<std::string> listed_commands(const std::string& help) {
    std::vector<std::string> names;
    // The newline and blanks in lead tie the match to the start of a line, so the tool's name
    // inside the help text does not count. The line "  gwick-host node DIR N" gives node.
    const std::string lead = "\n  gwick-host ";
    for (size_t at = 0; (at = help.find(lead, at)) != std::string::npos; at += lead.size()) {
        size_t from = at + lead.size();
        names.push_back(help.substr(from, help.find_first_of(" \n", from) - from));
    }
    return names;
}

// The usage words of a command from "--help NAME": the lines after
// "usage:" up to its help, which is indented by eight columns.
std::vector<std::string> usage_words(const std::string& usage) {
    std::vector<std::string> words;
    // Skips the "usage:" line. Without a newline find gives npos and at wraps to 0, and the loop
    // then ends with no words.
    size_t at = usage.find('\n') + 1;
    for (size_t end; (end = usage.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = usage.substr(at, end - at);
        // Exactly eight blanks mark the help text; usage lines with another indent, such as a
        // wrapped one, are still read.
        if (line.find_first_not_of(' ') == 8) break;
        for (size_t w = 0; (w = line.find_first_not_of(' ', w)) != std::string::npos;) {
            size_t e = line.find(' ', w);
            // For the last word of a line e is npos: substr takes the rest, and the next search
            // from npos ends the loop.
            words.push_back(line.substr(w, e == std::string::npos ? e : e - w));
            w = e;
        }
    }
    return words;
}

// An option of a usage, and whether the usage shows a value after it
// ("--nodes N", "[--data PATH]"; not "[--door32 |" or "--cp437]").
struct shown_option {
    std::string name;
    bool valued;
};

// "[--status S]" comes in as two words: the bracket goes, the word does not close, and "S]"
// follows, so it takes a value. "--cp437]" closes at once, and "[--door32" is followed by "|", so
// both stand alone. A next word that opens a bracket or starts with a dash is no value either.
std::vector<shown_option> shown_options(const std::vector<std::string>& words) {
    std::vector<shown_option> options;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        if (w[0] == '[') w.erase(0, 1);
        if (w.rfind("--", 0) != 0) continue;
        bool closes = w.back() == ']';
        if (closes) w.pop_back();
        bool valued = !closes && i + 1 < words.size() && words[i + 1] != "|" &&
                      words[i + 1][0] != '[' && words[i + 1][0] != '-';
        options.push_back({w, valued});
    }
    return options;
}

TEST_F(HostTool, HelpListsEveryCommandAndHelpWithACommandShowsItsUsageAlone) {
    tool_run help = tool({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    EXPECT_EQ(listed_commands(help.output),
              (std::vector<std::string>{"setup", "play", "node", "nodes", "messages"}))
        << help.output;
    for (const char* line :
         {"  gwick-host setup DIR --nodes N [--data PATH]\n", "  gwick-host messages DIR N\n"})
        EXPECT_TRUE(has(help.output, line)) << help.output;
    for (size_t at = 0, end; (end = help.output.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 78u) << help.output.substr(at, end - at);

    tool_run one = tool({"--help", "node"});
    EXPECT_EQ(one.exit_code, 0);
    EXPECT_EQ(one.output.rfind("usage:\n  gwick-host node DIR N [--status S]", 0), 0u)
        << one.output;
    EXPECT_TRUE(has(one.output, "Change node N's record")) << one.output;
    EXPECT_EQ(listed_commands(one.output), std::vector<std::string>{"node"}) << one.output;
    EXPECT_FALSE(has(one.output, "setup")) << one.output;
}

// The parser takes what the usage shows: every option the usage of a
// command names is one the command knows, with a value where the usage
// shows one and alone where it does not.
TEST_F(HostTool, EveryOptionTheUsageShowsIsTakenByItsCommand) {
    // The options are taken from the tool's own help, so a new one is tested without a change
    // here. Each is given last and bare, then with a value if the usage shows one.
    int checked = 0;
    for (const std::string& command : listed_commands(tool({"--help"}).output)) {
        SCOPED_TRACE(command);
        std::vector<std::string> words = usage_words(tool({"--help", command}).output);
        ASSERT_GE(words.size(), 2u);
        ASSERT_EQ(words[0], "gwick-host");
        ASSERT_EQ(words[1], command);
        // The words before the options: DIR, and N for a node; no such BBS
        // exists, and every run below is refused before it would act.
        std::vector<std::string> lead = {command, dir};
        // words[2] is DIR, so a node number, where the usage has one, is words[3].
        if (words.size() > 3 && words[3] == "N") lead.push_back("1");
        for (const shown_option& o : shown_options(words)) {
            SCOPED_TRACE(o.name);
            std::vector<std::string> bare = lead;
            bare.push_back(o.name);
            tool_run alone = tool(bare);
            EXPECT_FALSE(has(alone.output, "unknown option")) << alone.output;
            // Compares both ways: an option shown with a value must ask for one, and an option
            // shown alone must not.
            EXPECT_EQ(has(alone.output, o.name + " needs a value"), o.valued) << alone.output;
            if (o.valued) {
                bare.push_back("x");
                tool_run given = tool(bare);
                EXPECT_FALSE(has(given.output, "unknown option")) << given.output;
            }
            ++checked;
        }
    }
    // Guards against an empty run: if the helpers found no options in a changed layout, the loop
    // would pass without testing a thing.
    EXPECT_GE(checked, 17) << "the usage shows fewer options than the commands take";
    EXPECT_FALSE(path_exists(dir));
}

TEST_F(HostTool, AWrongCommandLineSaysWhatIsWrongAndShowsThatCommandsUsage) {
    struct case_ {
        std::vector<std::string> args;
        const char* said;
        const char* usage; // the first line of the usage shown, or nullptr for none
    };
    // The last three cases name no command whose usage could be shown, so they expect none.
    const case_ cases[] = {
        {{"messages", dir, "1", "--all"}, "unknown option --all", "  gwick-host messages DIR N"},
        {{"nodes", dir, "-v"}, "unknown option -v", "  gwick-host nodes DIR"},
        {{"node", dir, "1", "--status"}, "--status needs a value", "  gwick-host node DIR N"},
        {{"node", dir, "0"}, "bad node number 0 (1 to 255)", "  gwick-host node DIR N"},
        {{"node", dir}, "wrong arguments for 'node'", "  gwick-host node DIR N"},
        {{"setup", dir}, "setup needs --nodes N", "  gwick-host setup DIR"},
        {{"setup", dir, "--nodes", "256"},
         "bad value for --nodes: 256 (a number from 1 to 255)",
         "  gwick-host setup DIR"},
        {{"play", dir, "--node", "1", "--name", "A", "--utf8", "--cp437"},
         "--utf8 and --cp437 name two kinds of terminal",
         "  gwick-host play DIR"},
        {{"play", dir, "--node", "1", "--name", "A", "--drop", "door32.sys"},
         "bad value for --drop: door32.sys",
         "  gwick-host play DIR"},
        {{"play", dir, "--node", "1", "--name", "A", "--door32", "--drop", "chain"},
         "--door32 and --drop name two drop files",
         "  gwick-host play DIR"},
        {{"frobnicate", dir}, "unknown command 'frobnicate'", nullptr},
        {{"--help", "frobnicate"}, "unknown command 'frobnicate'", nullptr},
        {{"--version", "now"}, "--version takes nothing more", nullptr},
    };
    for (const case_& c : cases) {
        tool_run r = tool(c.args);
        SCOPED_TRACE(c.said);
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_EQ(r.output.rfind(std::string("gwick-host: ") + c.said, 0), 0u) << r.output;
        if (c.usage)
            EXPECT_TRUE(has(r.output, std::string("\nusage:\n") + c.usage)) << r.output;
        else
            EXPECT_FALSE(has(r.output, "usage:")) << r.output;
    }
    EXPECT_FALSE(path_exists(dir)) << "a wrong command line must not act";
}

} // namespace

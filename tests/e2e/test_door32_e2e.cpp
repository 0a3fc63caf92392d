// The real gwick on DOOR32.SYS nodes: a node directory with a DOOR32.SYS and
// no XTRN.DAT, the caller on the pseudo-terminal (stdio) or on a socket the
// door inherits (telnet), the game's own node list and MSGS directory in the
// game directory.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "door32_rig.h"
#include "game_board.h"
#include "listed_session.h"
#include "tool_runner.h"

namespace {

const std::string MENU_PROMPT = "Your Choice > ";

// A DOOR32.SYS caller on node 1 who has asked for a new phrase and waits at
// its first guess.
void start_door32_at_first_guess(door* d, const bbs& b) {
    ASSERT_TRUE(start_door32(d, b, 1, door32_caller{}));
    ASSERT_TRUE(reach(d, MENU_PROMPT)) << d->output;
    door_send(d, "N");
    ASSERT_TRUE(reach(d, "Enter your guess: ")) << d->output;
}

TEST(Door32E2E, PlaysOverStdioAndLeavesTheNodeFree) {
    bbs_guard g{one_phrase_board(1)};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(start_door32(d, g.b, 1, door32_caller{}));
    ASSERT_NO_FATAL_FAILURE(expect_a_listed_session(d, g.b, 1, "Returning you to Test BBS..."));
}

TEST(Door32E2E, RefusalsAtStartUp) {
    const struct {
        std::string text; // "" = the caller below
        int emulation;
        const char* says;
    } cases[] = {
        {"", 0, "Sorry, this door requires ANSI.  Press any key."},
        {"Test Caller\r\nTest BBS\r\n", 1, "is not a DOOR32.SYS drop file (line 1: "},
        // Shown as read, with the limit of the game's own list.
        {door32_file_text([] {
             door32_file f;
             f.node = 300;
             return f;
         }()),
         1, "ERROR: Node number 300 is not between 1 and 255."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        bbs_guard g{one_phrase_board(1)};
        door_guard dg;
        door32_caller caller;
        caller.emulation = c.emulation;
        ASSERT_TRUE(start_door32(&dg.d, g.b, 1, caller, c.text));
        ASSERT_TRUE(door_expect(&dg.d, c.says)) << dg.d.output;
        door_send(&dg.d, " ");
        EXPECT_EQ(door_wait_exit(&dg.d), 1);
        EXPECT_EQ(door32_list_record(g.b, 1).rec.status, 0);
    }
}

/* The caller on a socket carrying telnet: commands and subnegotiations typed
   between the keys are never keys, and closing the socket in the middle of a play ends the session
   with the phrase released and the score saved. */
TEST(Door32E2E, PlaysOverAnInheritedTelnetSocket) {
    bbs_guard g{one_phrase_board(1)};
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[0], F_SETFD, FD_CLOEXEC); // the door gets only its own end
    door32_caller c;
    c.comm_type = 2;
    c.handle = sv[1];
    c.alias = "Renee";
    door_guard terminal;
    ASSERT_TRUE(start_door32(&terminal.d, g.b, 1, c));
    close(sv[1]);
    door_guard line_guard;
    door* line = &line_guard.d;
    line->master_fd = sv[0]; // the caller's end; the door's process is terminal.d

    ASSERT_TRUE(reach(line, MENU_PROMPT)) << line->output;
    door_send(line, "\xFF\xFB\x01");                                         // IAC WILL ECHO
    door_send(line, std::string("\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 9)); // SB NAWS 80x24 SE
    door_send(line, "\x15");
    ASSERT_TRUE(door_expect(line, "Node  1: ")) << line->output;
    ASSERT_TRUE(door_expect(line, MENU_PROMPT)) << line->output;
    std::string listed = line->output.substr(line->output.rfind("Node  1: "));
    EXPECT_NE(listed.find("Renee\x1b[0m\x1b[32m running Glimmr Wick locally\r\n"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("running Glimmr Wick"), std::string::npos) << listed;

    door_send(line, "\xFF\xF1N"); // IAC NOP, then the key
    ASSERT_TRUE(reach(line, "Enter your guess: ")) << line->output;
    // 'P' inside the subnegotiation and the option bytes must not be guesses.
    door_send(line, std::string("\xFF\xFA\x1F\x00P\x00Z\xFF\xF0\xFF\xFD\x03", 12));
    door_send(line, "\xFF\xFE\x22"
                    "a");
    ASSERT_TRUE(reach(line, "A\r\n")) << line->output;
    ASSERT_TRUE(reach(line, "Enter your guess: ")) << line->output;
    EXPECT_EQ(line->output.find("incorrect guess"), std::string::npos) << line->output;

    door_hangup(line); // the caller hangs up mid-play
    EXPECT_EQ(door_wait_exit(&terminal.d), 1);
    expect_unwound_after_the_as(g.b);
    EXPECT_EQ(door32_list_record(g.b, 1).rec.status, 0);
    // Nothing of the game went to the door's standard output.
    EXPECT_EQ(terminal.d.output.find("Your Choice"), std::string::npos) << terminal.d.output;
}

// Two DOOR32.SYS nodes see each other with Ctrl-U and pass a message with
// Ctrl-P through the game's own MSGS directory.
TEST(Door32E2E, TwoNodesSeeEachOtherAndExchangeAMessage) {
    bbs_guard g{one_phrase_board(2)};
    door_guard one_g, two_g;
    door* one = &one_g.d;
    door* two = &two_g.d;
    door32_caller first, second;
    second.user_number = 2;
    second.alias = "Second Caller";
    ASSERT_TRUE(start_door32(one, g.b, 1, first));
    ASSERT_TRUE(reach(one, MENU_PROMPT)) << one->output;
    ASSERT_TRUE(start_door32(two, g.b, 2, second));
    ASSERT_TRUE(reach(two, MENU_PROMPT)) << two->output;

    door_send(one, "\x15");
    ASSERT_TRUE(door_expect(one, "Node  2: ")) << one->output;
    ASSERT_TRUE(door_expect(one, MENU_PROMPT)) << one->output;
    std::string listed = one->output.substr(one->output.rfind("Node  1: "));
    EXPECT_NE(listed.find("Test Caller"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Second Caller\x1b[0m\x1b[32m running Glimmr Wick locally"),
              std::string::npos)
        << listed;
    EXPECT_EQ(listed.find("No other active nodes."), std::string::npos) << listed;

    ASSERT_TRUE(send_node_message(one, "uit [2]: ", "2\rHello from node one\r"));
    EXPECT_EQ(read_file(g.b.game_dir + "/MSGS/N002.MSG"),
              "\a\x01_\x01w\x01hNode  1: \x01gTest Caller\x01n\x01g sent you a message:\r\n"
              "\x01w\x01h\x01"
              "4Hello from node one\x01n\r\n");
    EXPECT_NE(door32_list_record(g.b, 2).rec.misc_flags & NODE_NODE_MSG, 0);
    ASSERT_TRUE(read_node_messages(two, {"Hello from node one"}));
    EXPECT_EQ(read_file(g.b.game_dir + "/MSGS/N002.MSG"), "");

    // Node 2 answers; node 1 leaves, and node 2 is alone again.
    ASSERT_TRUE(send_node_message(two, "uit [1]: ", "\rAnd back\r"));
    ASSERT_TRUE(read_node_messages(one, {"And back"}));
    door_send(one, "Q");
    EXPECT_EQ(door_wait_exit(one), 1);
    door_send(two, "\x15");
    ASSERT_TRUE(door_expect(two, "No other active nodes.")) << two->output;
}

// The host's interrupt on such a host is a SIGHUP or a SIGTERM: the play in
// progress is released, the score saved and the node freed.
TEST(Door32E2E, HostSignalsEndTheSessionAndFreeTheNode) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        bbs_guard g{one_phrase_board(1)};
        door_guard dg;
        door* d = &dg.d;
        ASSERT_NO_FATAL_FAILURE(start_door32_at_first_guess(d, g.b));
        door_send(d, "a");
        ASSERT_TRUE(reach(d, "A\r\n")) << d->output;
        ASSERT_TRUE(reach(d, "Enter your guess: ")) << d->output;
        door_signal(d, sig);
        EXPECT_EQ(door_wait_exit(d), 1);
        expect_unwound_after_the_as(g.b);
        EXPECT_EQ(door32_list_record(g.b, 1).rec.status, 0);
    }
}

// A door killed in the middle of a play leaves its node and its phrase
// marked. The sysop tool frees both; a door killed at the menu is taken over
// by the next session on its node.
TEST(Door32E2E, KilledDoorsAreFreedByTheSysopToolAndByTheNextSession) {
    bbs_guard g{one_phrase_board(1)};
    door_guard dg;
    door* d = &dg.d;
    ASSERT_NO_FATAL_FAILURE(start_door32_at_first_guess(d, g.b));
    door_signal(d, SIGKILL);
    door_wait_exit(d);
    EXPECT_EQ(door32_list_record(g.b, 1).rec.status, NODE_IN_USE);
    EXPECT_NE(stored_phrase(g.b, 1).being_played, 0);

    std::string out = g.b.root + "/tool.out";
    std::string command = "cd '" + g.b.game_dir +
                          "' && '" GWICK_TOOLS_DIR "/gwick-sysop' release --stale > '" + out +
                          "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string said = read_file(out);
    EXPECT_NE(said.find("Node 1 freed: its door is gone."), std::string::npos) << said;
    EXPECT_NE(said.find("Phrase 1 released."), std::string::npos) << said;
    EXPECT_EQ(door32_list_record(g.b, 1).rec.status, 0);
    EXPECT_EQ(stored_phrase(g.b, 1).being_played, 0);

    door_guard again_g;
    door* again = &again_g.d;
    ASSERT_TRUE(start_door32(again, g.b, 1, door32_caller{}));
    ASSERT_TRUE(reach(again, MENU_PROMPT)) << again->output;
    door_signal(again, SIGKILL);
    door_wait_exit(again);
    door_guard next_g;
    door32_caller next;
    next.user_number = 2;
    next.alias = "Second Caller";
    ASSERT_TRUE(start_door32(&next_g.d, g.b, 1, next));
    ASSERT_TRUE(reach(&next_g.d, MENU_PROMPT)) << next_g.d.output;
    EXPECT_EQ(door32_list_record(g.b, 1).name, "Second Caller");
    EXPECT_EQ(door32_list_record(g.b, 1).rec.user_number, 2);
    // The tool leaves a running door's node alone.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(out).find("freed"), std::string::npos) << read_file(out);
    EXPECT_EQ(door32_list_record(g.b, 1).rec.status, NODE_IN_USE);
}

// make play's host on a DOOR32.SYS node: door32.sys written in the node
// directory (an XTRN.DAT of an earlier play removed), NODE.DAB left alone,
// the door run on it; a caller gone at once (no input) still ends normally.
TEST(Door32E2E, HostToolPlaysAsADoor32Host) {
    bbs_guard g{one_phrase_board(1)};
    std::string bbs_dir;
    ASSERT_NO_FATAL_FAILURE(lay_out_a_local_bbs(g.b, &bbs_dir));
    std::string node_dab = read_file(bbs_dir + "/CTRL/NODE.DAB");
    tool_run play = run_tool(host_tool_call(
        {"play", bbs_dir, "--node", "2", "--name", "Door Caller", "--door32", "--time", "600"}));
    EXPECT_EQ(play.exit_code, 0) << play.output;
    EXPECT_FALSE(path_exists(bbs_dir + "/NODE2/XTRN.DAT"));
    EXPECT_EQ(read_file(bbs_dir + "/NODE2/door32.sys"),
              "0\r\n0\r\n0\r\nLocal Test BBS\r\n2\r\nDoor Caller\r\nDoor Caller\r\n10\r\n10\r\n"
              "1\r\n2\r\n");
    EXPECT_EQ(read_file(bbs_dir + "/CTRL/NODE.DAB"), node_dab);
    std::string list = read_file(bbs_dir + "/GAME/" + DOOR_NODE_FILE);
    EXPECT_EQ(list, std::string(2 * DOOR_NODE_RECORD_SIZE, '\0')); // used and freed
}

} // namespace

// The real gwick on DOOR.SYS, DORINFO#.DEF and CHAIN.TXT nodes: a session
// played through each over stdio, named by its node directory or by the
// file itself; nodes of different types on the game's own list seeing each
// other (Ctrl-U) and exchanging messages (Ctrl-P); callers without a user
// number found by name; the refusals at start-up; --help and --version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "door32_rig.h"
#include "game_board.h"
#include "listed_session.h"
#include "tool_runner.h"

namespace {

const std::string MENU_PROMPT = "Your Choice > ";

struct play_case {
    const char* name;
    classic_drop kind;
    bool by_file;
    std::vector<std::string> extra;
    const char* returning_to; // the closing line's BBS
};

class DropPlayE2E : public ::testing::TestWithParam<play_case> {};

TEST_P(DropPlayE2E, PlaysASessionAndLeavesTheNodeFree) {
    const play_case& t = GetParam();
    bbs_guard g{one_phrase_board(2)};
    door_guard dg;
    door* d = &dg.d;
    classic_caller c;
    ASSERT_TRUE(start_classic(d, g.b, 2, t.kind, c, t.by_file, t.extra));
    ASSERT_NO_FATAL_FAILURE(expect_a_listed_session(
        d, g.b, 2, std::string("Returning you to ") + t.returning_to + "..."));
    // DORINFO#.DEF gives no user number: the first caller gets 1.
    EXPECT_EQ(stored_player(g.b, 1).user_number, 1);
    EXPECT_EQ(stored_player_header(g.b).player_count, 1);
}

const play_case play_cases[] = {
    {"door_sys_directory", classic_drop::door_sys, false, {}, "the BBS"},
    {"door_sys_file",
     classic_drop::door_sys,
     true,
     {"--bbs-name", "Heart of Gold"},
     "Heart of Gold"},
    {"dorinfo_directory", classic_drop::dorinfo, false, {}, "Test BBS"},
    {"dorinfo_file", classic_drop::dorinfo, true, {}, "Test BBS"},
    {"chain_directory", classic_drop::chain_txt, false, {}, "Test BBS"},
    {"chain_file", classic_drop::chain_txt, true, {"--bbs-name", "Not Used"}, "Test BBS"},
};

INSTANTIATE_TEST_SUITE_P(Drops, DropPlayE2E, ::testing::ValuesIn(play_cases),
                         [](const auto& test) { return std::string(test.param.name); });

/* Four nodes on the game's own list, each of another type: DOOR.SYS on node
   1, DORINFO2.DEF on node 2, CHAIN.TXT on node 3, DOOR32.SYS on node 4. The
   DORINFO caller has no user number and is found, or numbered, by name. */
TEST(DropFilesE2E, NodesOfEveryTypeSeeEachOtherAndExchangeMessages) {
    bbs_guard g{one_phrase_board(4)};
    door_guard one_g, two_g, three_g, four_g;
    door *one = &one_g.d, *two = &two_g.d, *three = &three_g.d, *four = &four_g.d;
    classic_caller first, second, third;
    first.alias = "Door Sys";
    first.user_number = 7;
    second.alias = "Dor Info";
    third.alias = "Chain Txt";
    third.user_number = 9;
    door32_caller fourth;
    fourth.alias = "Door Thirtytwo";
    fourth.user_number = 3;
    ASSERT_TRUE(start_classic(one, g.b, 1, classic_drop::door_sys, first));
    ASSERT_TRUE(reach(one, MENU_PROMPT)) << one->output;
    ASSERT_TRUE(start_classic(three, g.b, 3, classic_drop::chain_txt, third));
    ASSERT_TRUE(reach(three, MENU_PROMPT)) << three->output;
    ASSERT_TRUE(start_door32(four, g.b, 4, fourth));
    ASSERT_TRUE(reach(four, MENU_PROMPT)) << four->output;
    ASSERT_TRUE(start_classic(two, g.b, 2, classic_drop::dorinfo, second));
    ASSERT_TRUE(reach(two, MENU_PROMPT)) << two->output;
    // Numbered above every user number in the player file (7, 9 and 3).
    EXPECT_EQ(door32_list_record(g.b, 2).rec.user_number, 10);

    door_send(two, "\x15");
    ASSERT_TRUE(door_expect(two, "Node  4: ")) << two->output;
    ASSERT_TRUE(door_expect(two, MENU_PROMPT)) << two->output;
    std::string listed = two->output.substr(two->output.rfind("Node  1: "));
    for (const char* name : {"Door Sys", "Chain Txt", "Door Thirtytwo"})
        EXPECT_NE(listed.find(std::string(name) + "\x1b[0m\x1b[32m running Glimmr Wick"),
                  std::string::npos)
            << name << "\n"
            << listed;

    // DORINFO node 2 to CHAIN.TXT node 3, and node 3 answers node 1.
    ASSERT_TRUE(send_node_message(two, "uit [", "3\rFrom dorinfo\r"));
    ASSERT_TRUE(read_node_messages(three, {"Dor Info", "From dorinfo"}));
    ASSERT_TRUE(send_node_message(three, "uit [", "1\rFrom chain\r"));
    ASSERT_TRUE(read_node_messages(one, {"Chain Txt", "From chain"}));

    for (door* d : {one, two, three, four}) {
        door_send(d, "Q");
        EXPECT_EQ(door_wait_exit(d), 1) << d->output;
    }
    for (int n = 1; n <= 4; n++) EXPECT_EQ(door32_list_record(g.b, n).rec.status, 0) << n;
}

// A caller without a user number comes back to the same record whatever
// the case of the name; two new callers get two numbers; a DOOR32.SYS user
// number of 0 is "none" too, so no record of user 0 is ever made.
TEST(DropFilesE2E, CallersWithoutANumberAreFoundByName) {
    bbs_guard g{one_phrase_board(2)};
    const struct {
        bool door32;
        const char* name;
        int16_t user;
        uint16_t players;
    } visits[] = {
        {false, "Dor Info", 1, 1},     {false, "DOR INFO", 1, 1},    {true, "dor info", 1, 1},
        {false, "Someone Else", 2, 2}, {true, "Third Caller", 3, 3},
    };
    for (const auto& v : visits) {
        SCOPED_TRACE(v.name);
        door_guard dg;
        if (v.door32) {
            door32_caller c;
            c.alias = v.name;
            c.user_number = 0;
            ASSERT_TRUE(start_door32(&dg.d, g.b, 1, c));
        } else {
            classic_caller c;
            c.alias = v.name;
            ASSERT_TRUE(start_classic(&dg.d, g.b, 1, classic_drop::dorinfo, c));
        }
        ASSERT_TRUE(reach(&dg.d, MENU_PROMPT)) << dg.d.output;
        EXPECT_EQ(door32_list_record(g.b, 1).rec.user_number, v.user);
        door_send(&dg.d, "Q");
        EXPECT_EQ(door_wait_exit(&dg.d), 1);
        EXPECT_EQ(stored_player_header(g.b).player_count, v.players);
    }
    for (int n = 1; n <= 3; n++) EXPECT_EQ(stored_player(g.b, n).user_number, n);
}

// New callers without numbers starting on several nodes at the same moment
// each get a number and a record of their own.
TEST(DropFilesE2E, NewCallersStartingTogetherNeverShareARecord) {
    constexpr int NODES = 4;
    bbs_guard g{one_phrase_board(NODES)};
    door_guard doors[NODES];
    for (int n = 1; n <= NODES; n++) {
        classic_caller c;
        c.alias = "New Caller " + std::to_string(n);
        ASSERT_TRUE(start_classic(&doors[n - 1].d, g.b, n, classic_drop::dorinfo, c));
    }
    std::set<uint16_t> numbers;
    for (int n = 1; n <= NODES; n++) {
        door* d = &doors[n - 1].d;
        ASSERT_TRUE(reach(d, MENU_PROMPT)) << d->output;
        numbers.insert(door32_list_record(g.b, n).rec.user_number);
    }
    EXPECT_EQ(numbers, (std::set<uint16_t>{1, 2, 3, 4}));
    for (door_guard& dg : doors) {
        door_send(&dg.d, "Q");
        EXPECT_EQ(door_wait_exit(&dg.d), 1);
    }
    EXPECT_EQ(stored_player_header(g.b).player_count, NODES);
    std::set<std::string> names;
    for (int n = 1; n <= NODES; n++) names.insert(stored_player(g.b, n).name);
    EXPECT_EQ(names.size(), size_t(NODES));
}

struct refusal_case {
    const char* name;
    classic_drop kind;
    std::string text;              // "" = the caller's file as the host writes it
    std::vector<std::string> args; // "" = the node directory; replaces the rig's
    const char* says;
};

class DropRefusalE2E : public ::testing::TestWithParam<refusal_case> {};

TEST_P(DropRefusalE2E, RefusedWithTheLineThatShowsIt) {
    const refusal_case& t = GetParam();
    bbs_guard g{one_phrase_board(1)};
    door_guard dg;
    std::string dir = classic_node_dir(g.b, t.kind, 1);
    std::filesystem::create_directories(dir);
    classic_caller c;
    c.ansi = t.name != std::string("no_ansi");
    ASSERT_TRUE(write_classic_drop(dir, t.kind, c));
    std::string file = dir + classic_drop_name(t.kind, 1);
    if (!t.text.empty()) write_file(file, t.text);
    std::vector<std::string> args = {dir};
    for (const std::string& a : t.args) args.push_back(a);
    ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}, &args));
    std::string says = t.says;
    size_t at = says.find("FILE");
    if (at != std::string::npos) says.replace(at, 4, file);
    ASSERT_TRUE(door_expect(&dg.d, says)) << dg.d.output;
    door_send(&dg.d, " ");
    EXPECT_EQ(door_wait_exit(&dg.d), 1);
    EXPECT_EQ(door32_list_record(g.b, 1).rec.status, 0);
}

std::string door_sys_with(int line, const std::string& text) {
    std::string all = classic_drop_text(classic_drop::door_sys, classic_caller{});
    size_t at = 0;
    for (int n = 1; n < line; n++) at = all.find("\r\n", at) + 2;
    size_t end = all.find("\r\n", at);
    return all.substr(0, at) + text + all.substr(end);
}

const refusal_case refusal_cases[] = {
    {"no_ansi", classic_drop::door_sys, "", {}, "Sorry, this door requires ANSI.  Press any key."},
    {"chain_without_node",
     classic_drop::chain_txt,
     "",
     {},
     "ERROR: FILE names no node: start the door with --node N as well."},
    {"door_sys_node_300",
     classic_drop::door_sys,
     door_sys_with(4, "300"),
     {},
     "ERROR: Node number 300 is not between 1 and 255."},
    {"node_option_out_of_range",
     classic_drop::door_sys,
     "",
     {"--node", "0"},
     "ERROR: --node takes a node number from 1 to 255, not \"0\"."},
    {"door_sys_text_for_a_number",
     classic_drop::door_sys,
     door_sys_with(15, "high"),
     {},
     "ERROR: FILE is not a DOOR.SYS drop file (line 15: a number was expected)."},
    {"xtrn_named_door_sys",
     classic_drop::door_sys,
     "Test Caller\r\nTest BBS\r\n",
     {},
     "ERROR: FILE is not a DOOR.SYS drop file (line 1: no comm port (COMn:))."},
    {"dorinfo_short",
     classic_drop::dorinfo,
     "BBS\r\nA\r\nB\r\nCOM0\r\n",
     {},
     "ERROR: FILE is not a DORINFO#.DEF drop file (line 5: the file ends after 4 lines, 12 "
     "are needed)."},
    {"unknown_option",
     classic_drop::door_sys,
     "",
     {"--nod", "3"},
     "ERROR: Unknown option --nod (gwick --help lists them)."},
};

INSTANTIATE_TEST_SUITE_P(Drops, DropRefusalE2E, ::testing::ValuesIn(refusal_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Started anywhere but the game directory, the door says where and makes
// nothing there.
TEST(DropFilesE2E, OutsideTheGameDirectoryNothingIsMade) {
    bbs_guard g{one_phrase_board(1)};
    std::filesystem::remove(g.b.game_dir + "/GWICK.CFG");
    std::filesystem::remove(g.b.game_dir + "/GWSOURCE.TXT");
    std::vector<std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(g.b.game_dir))
        before.push_back(e.path().filename().string());
    door_guard dg;
    ASSERT_TRUE(start_classic(&dg.d, g.b, 1, classic_drop::door_sys, classic_caller{}));
    ASSERT_TRUE(door_expect(&dg.d, "ERROR: Glimmr Wick was started in " +
                                       std::filesystem::canonical(g.b.game_dir).string() +
                                       ", which holds neither GWICK.CFG nor GWSOURCE.TXT."))
        << dg.d.output;
    EXPECT_EQ(door_wait_exit(&dg.d), 1);
    std::vector<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(g.b.game_dir))
        after.push_back(e.path().filename().string());
    EXPECT_EQ(after, before);
}

// The XTRN.DAT node number is shown as read, not as its low bits (300 would
// otherwise be node 44 and play there).
TEST(DropFilesE2E, XtrnNodeShownAsRead) {
    bbs_guard g{one_phrase_board(4)};
    std::filesystem::create_directories(node_dir(g.b, 9));
    write_file(node_dir(g.b, 9) + "XTRN.DAT", xtrn_text(g.b, 300, caller_info{}));
    std::vector<std::string> args = {"N:" + node_dir(g.b, 9)};
    door_guard dg;
    ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}, &args));
    ASSERT_TRUE(door_expect(&dg.d, "ERROR: Node number 300 is not between 1 and 4."))
        << dg.d.output;
    EXPECT_EQ(door_wait_exit(&dg.d), 1);
}

/* make play's host with --drop: the drop file written in the node directory
   (the XTRN.DAT and door32.sys of earlier plays removed, so the door does
   not find them first), NODE.DAB left alone, the door run on it with what
   that file lacks (the BBS name, the node); a caller gone at once still
   ends normally and the game's own node record is used and freed. */
TEST(DropFilesE2E, HostToolPlaysAsEveryKindOfHost) {
    const struct {
        const char* drop;
        const char* file;
        int line;
        const char* holds;
    } cases[] = {
        {"door.sys", "door.sys", 36, "Door Caller"},
        {"dorinfo", "dorinfo2.def", 7, "Door"},
        {"chain", "chain.txt", 23, "Local Test BBS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drop);
        bbs_guard g{one_phrase_board(1)};
        std::string bbs_dir;
        ASSERT_NO_FATAL_FAILURE(lay_out_a_local_bbs(g.b, &bbs_dir));
        write_file(bbs_dir + "/NODE2/door32.sys", "0\r\n");
        std::string node_dab = read_file(bbs_dir + "/CTRL/NODE.DAB");
        tool_run play =
            run_tool(host_tool_call({"play", bbs_dir, "--node", "2", "--name", "Door Caller",
                                     "--drop", c.drop, "--time", "600"}));
        EXPECT_EQ(play.exit_code, 0) << play.output;
        EXPECT_FALSE(path_exists(bbs_dir + "/NODE2/XTRN.DAT"));
        EXPECT_FALSE(path_exists(bbs_dir + "/NODE2/door32.sys"));
        std::string text = read_file(bbs_dir + "/NODE2/" + c.file);
        std::string line = text;
        for (int n = 1; n < c.line; n++) line = line.substr(line.find("\r\n") + 2);
        EXPECT_EQ(line.substr(0, line.find("\r\n")), c.holds) << text;
        EXPECT_EQ(read_file(bbs_dir + "/CTRL/NODE.DAB"), node_dab);
        std::string list = read_file(bbs_dir + "/GAME/" + DOOR_NODE_FILE);
        EXPECT_EQ(list, std::string(2 * DOOR_NODE_RECORD_SIZE, '\0')) << play.output;
    }
}

// --help and --version answer at once, wait for no key and end with 0.
TEST(DropFilesE2E, HelpAndVersion) {
    bbs_guard g{one_phrase_board(1)};
    const struct {
        const char* arg;
        std::vector<const char*> says;
    } cases[] = {
        {"--help",
         {"Usage: gwick [OPTIONS] NODE-DIRECTORY", "  --node N", "  --bbs-name TEXT", "  --utf8",
          "  --log PATH", "  --version", "  DOOR.SYS", "  DORINFO#.DEF", "  CHAIN.TXT",
          "  XTRN.DAT", "  DOOR32.SYS"}},
        {"--version", {"Glimmr Wick 1.0.0\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        door_guard dg;
        std::vector<std::string> args = {c.arg};
        ASSERT_TRUE(start_door(&dg.d, g.b, 1, caller_info{}, &args));
        EXPECT_EQ(door_wait_exit(&dg.d, 3000), 0);
        door_drain(&dg.d, 100);
        for (const char* s : c.says) EXPECT_NE(dg.d.output.find(s), std::string::npos) << s;
    }
}

} // namespace

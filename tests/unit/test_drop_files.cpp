// DOOR.SYS, DORINFO#.DEF and CHAIN.TXT taken apart into the session, line by
// line; the refusal of files that are plainly something else; the names a
// drop file may have and the order a node directory is searched in; the
// command line.
#include <filesystem>
#include <gtest/gtest.h>

#include "bbs_host.h"
#include "console_capture.h"
#include "host_rig.h"
#include "startup/chain_drop.h"
#include "startup/command_line.h"
#include "startup/door_sys_drop.h"
#include "startup/dorinfo_drop.h"
#include "startup/host_session.h"

namespace {

// Splits at each CRLF and drops whatever follows the last one: "a\r\nb\r\n" gives "a" and "b", but
// "a\r\nb" gives only "a". An empty text gives no lines. The drop file being split must therefore
// end in CRLF, or its last line is lost.
std::vector<std::string> lines_of_text(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// Puts the ending after the last line too, so lines_of_text(joined(lines)) gives the same lines
// back as long as none of them holds a CRLF itself. Passing "\n" makes the same file as a host
// with bare line feeds would write it.
std::string joined(const std::vector<std::string>& lines, const char* end = "\r\n") {
    std::string text;
    for (const auto& l : lines) text += l + end;
    return text;
}

// The host imitation's file for the caller, as lines to change (1-based).
struct drop_text {
    std::vector<std::string> lines;
    explicit drop_text(classic_drop kind, const classic_caller& c = classic_caller{})
        : lines(lines_of_text(classic_drop_text(kind, c))) {}
    // n counts from 1, as the line numbers in the fault reports do, and must lie within the lines
    // still there, since the index is not checked. Returning the object lets a table row chain
    // set, cut and text in one expression.
    drop_text& set(int n, const std::string& text) {
        lines[size_t(n) - 1] = text;
        return *this;
    }
    drop_text& cut(size_t count) {
        lines.resize(count);
        return *this;
    }
    std::string text(const char* end = "\r\n") const { return joined(lines, end); }
};

// The parsers fill the global gw_session rather than return a value, so each test starts from a
// default session and reads the result there. The capture gives the tests a temporary directory,
// and it has to end in TearDown so that it is closed even when an ASSERT leaves the test early.
class DropFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_begin(&cap);
        gw_session = host_session{};
    }
    void TearDown() override { capture_end(&cap); }
    console_capture cap;
    drop_fault fault;
};

TEST_F(DropFiles, DoorSysEveryLineTheGameUses) {
    classic_caller c;
    c.alias = "Ford Prefect";
    c.real_name = "Arthur Dent";
    c.sysop_name = "Zaphod";
    c.node = 3;
    c.user_number = 42;
    c.security_level = 95;
    c.seconds_left = 1234;
    c.screen_rows = 40;
    ASSERT_TRUE(parse_door_sys(drop_text(classic_drop::door_sys, c).text(), &fault)) << fault.why;
    EXPECT_EQ(gw_session.node_number, 3);
    EXPECT_EQ(gw_session.node_read, 3);
    EXPECT_EQ(gw_session.user_name, "Ford Prefect"); // the alias over the full name
    EXPECT_EQ(gw_session.security_level, 95);
    // 1234 seconds are 20 whole minutes and 34 seconds, so a parser that took the minutes line
    // would give 1200 here.
    EXPECT_EQ(gw_session.time_left, 1234); // the seconds, not 20 minutes
    EXPECT_TRUE(gw_session.ansi_enabled);
    EXPECT_TRUE(gw_session.color_enabled);
    EXPECT_EQ(gw_session.screen_rows, 40);
    EXPECT_EQ(gw_session.user_number, 42);
    EXPECT_EQ(gw_session.sysop_name, "Zaphod");
    EXPECT_EQ(gw_session.bbs_name, ""); // DOOR.SYS names none
    EXPECT_EQ(gw_session.node_count, 0);
}

// Each row changes one line of an otherwise good file and lists the whole expected result, so a
// change that spills into another field shows up as well. Out-of-range numbers do not refuse the
// file: page length 0 becomes 24 and 300 becomes 255, security 300 becomes 255, user -5 becomes 0
// and user 70000 becomes 65535.
TEST_F(DropFiles, DoorSysLinesTheirWay) {
    const struct {
        const char* what;
        int line;
        const char* text;
        size_t cut; // 0: all 52 lines
        // In the last row the escape byte goes but the printable "[31m" stays. The first 25
        // characters then end in the blank after "of", and that blank is dropped too, which leaves
        // 24.
        std::string name;
        int32_t time_left;
        bool ansi;
        int rows, security, node, user;
        long node_read;
    } cases[] = {
        {"31 lines: no alias, no sysop", 1, "COM0:", 31, "Arthur Dent", 3600, true, 24, 10, 1, 1,
         1},
        {"no seconds: the minutes", 18, "", 0, "Test Caller", 3600, true, 24, 10, 1, 1, 1},
        {"seconds not a number", 18, "n/a", 0, "Test Caller", 3600, true, 24, 10, 1, 1, 1},
        {"lower-case gr", 20, "gr", 0, "Test Caller", 3600, true, 24, 10, 1, 1, 1},
        {"no graphics", 20, "NG", 0, "Test Caller", 3600, false, 24, 10, 1, 1, 1},
        {"7E", 20, "7E", 0, "Test Caller", 3600, false, 24, 10, 1, 1, 1},
        {"page length 0", 21, "0", 0, "Test Caller", 3600, true, 24, 10, 1, 1, 1},
        {"page length 300", 21, "300", 0, "Test Caller", 3600, true, 255, 10, 1, 1, 1},
        {"security 300 stays a sysop's", 15, "300", 0, "Test Caller", 3600, true, 24, 255, 1, 1, 1},
        {"node 300 kept as read", 4, "300", 0, "Test Caller", 3600, true, 24, 10, 0, 1, 300},
        {"node -1", 4, "-1", 0, "Test Caller", 3600, true, 24, 10, 0, 1, -1},
        {"user -5 is none", 26, "-5", 0, "Test Caller", 3600, true, 24, 10, 1, 0, 1},
        {"user 70000", 26, "70000", 0, "Test Caller", 3600, true, 24, 10, 1, 65535, 1},
        {"empty alias: the full name", 36, "", 0, "Arthur Dent", 3600, true, 24, 10, 1, 1, 1},
        {"alias with codes, cut to 25", 36, "\x1b[31mA very long alias of many letters", 0,
         "[31mA very long alias of", 3600, true, 24, 10, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drop_text t(classic_drop::door_sys);
        t.set(c.line, c.text);
        if (c.cut) t.cut(c.cut);
        for (const char* end : {"\r\n", "\n"}) {
            // Both line endings parse into a fresh session; otherwise values left by the CRLF pass
            // could hide a field that the bare line feed pass failed to set.
            gw_session = host_session{};
            ASSERT_TRUE(parse_door_sys(t.text(end), &fault)) << fault.why;
            EXPECT_EQ(gw_session.user_name, c.name);
            EXPECT_EQ(gw_session.time_left, c.time_left);
            EXPECT_EQ(gw_session.ansi_enabled, c.ansi);
            EXPECT_EQ(gw_session.screen_rows, c.rows);
            EXPECT_EQ(gw_session.security_level, c.security);
            EXPECT_EQ(gw_session.node_number, c.node);
            // node_read keeps the number as the file gave it, 300 or -1, while node_number falls
            // to 0 because the value is no usable node. A caller can thus tell a bad node from a
            // missing one.
            EXPECT_EQ(gw_session.node_read, c.node_read);
            EXPECT_EQ(gw_session.user_number, c.user);
        }
    }
}

TEST_F(DropFiles, DorinfoEveryLineTheGameUses) {
    classic_caller c;
    c.bbs_name = "Heart of Gold";
    c.sysop_name = "Zaphod Beeblebrox";
    c.alias = "FORD PREFECT";
    c.security_level = 95;
    c.seconds_left = 30 * 60;
    ASSERT_TRUE(parse_dorinfo(drop_text(classic_drop::dorinfo, c).text(), &fault)) << fault.why;
    EXPECT_EQ(gw_session.bbs_name, "Heart of Gold");
    EXPECT_EQ(gw_session.sysop_name, "Zaphod Beeblebrox");
    EXPECT_EQ(gw_session.user_name, "FORD PREFECT");
    EXPECT_EQ(gw_session.user_number, 0); // found by name at start-up
    EXPECT_TRUE(gw_session.color_enabled);
    EXPECT_EQ(gw_session.security_level, 95);
    EXPECT_EQ(gw_session.time_left, 30 * 60);
    EXPECT_EQ(gw_session.screen_rows, 24);
}

TEST_F(DropFiles, DorinfoLinesTheirWay) {
    const struct {
        int line;
        const char* text;
        std::string name;
        bool ansi;
        int32_t time_left;
    } cases[] = {
        {8, "", "Test", true, 3600},                          // no last name: no blank
        {10, "0", "Test Caller", false, 3600},                //
        {10, "1", "Test Caller", true, 3600},                 // ANSI plays in colour
        {12, "99999999", "Test Caller", true, 35791394 * 60}, // held, not wrapped
        {7, "An\x07overlong\x01 first name", "Anoverlong first name Cal", true, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        gw_session = host_session{};
        ASSERT_TRUE(
            parse_dorinfo(drop_text(classic_drop::dorinfo).set(c.line, c.text).text("\n"), &fault))
            << fault.why;
        EXPECT_EQ(gw_session.user_name, c.name);
        EXPECT_EQ(gw_session.ansi_enabled, c.ansi);
        EXPECT_EQ(gw_session.color_enabled, c.ansi);
        EXPECT_EQ(gw_session.time_left, c.time_left);
    }
}

// One character carries the node: 1 to 9 stand for themselves, 0 is node 10, and A to Z are 11 to
// 36 in either case. 0 as a result means the name gives no node, as with a missing, doubled or
// unknown character or a different name around it.
TEST_F(DropFiles, DorinfoNodeFromTheName) {
    const std::pair<const char*, int> cases[] = {
        {"DORINFO1.DEF", 1},  {"dorinfo9.def", 9}, {"DORINFO0.DEF", 10}, {"DORINFOA.DEF", 11},
        {"dorinfoz.def", 36}, {"DORINFO.DEF", 0},  {"DORINFO#.DEF", 0},  {"DORINFO1.TXT", 0},
        {"DORINFO12.DEF", 0}, {"XORINFO1.DEF", 0},
    };
    for (const auto& [name, node] : cases) {
        EXPECT_EQ(dorinfo_node_of(name), node) << name;
        // Names that give no node have no way back, so only real nodes make the round trip. The
        // spelling may differ in case, which is why the number is compared and not the name.
        if (node != 0) {
            EXPECT_EQ(dorinfo_node_of(dorinfo_name_for(node)), node) << name;
        }
    }
    EXPECT_EQ(dorinfo_name_for(0), "");
    EXPECT_EQ(dorinfo_name_for(37), "");
}

TEST_F(DropFiles, ChainTxtEveryLineTheGameUses) {
    classic_caller c;
    c.user_number = 12;
    c.alias = "FORD";
    c.security_level = 200;
    c.seconds_left = 1800;
    c.screen_rows = 50;
    ASSERT_TRUE(parse_chain_txt(drop_text(classic_drop::chain_txt, c).text(), &fault)) << fault.why;
    EXPECT_EQ(gw_session.user_number, 12);
    EXPECT_EQ(gw_session.user_name, "FORD");
    EXPECT_EQ(gw_session.screen_rows, 50);
    EXPECT_EQ(gw_session.security_level, 200);
    EXPECT_TRUE(gw_session.ansi_enabled);
    EXPECT_EQ(gw_session.time_left, 1800); // "1800.00"
    EXPECT_EQ(gw_session.bbs_name, "Test BBS");
    EXPECT_EQ(gw_session.sysop_name, "The Sysop");
    EXPECT_EQ(gw_session.node_read, 0); // from the command line
    // No handle: the real name; ANSI 0; a user number of 0 is none.
    ASSERT_TRUE(parse_chain_txt(
        drop_text(classic_drop::chain_txt).set(2, "").set(14, "0").set(1, "0").text(), &fault));
    // The session was not reset between the two parses, so it still held "FORD", ANSI on and user
    // 12. These checks also show that the second parse overwrites all three.
    EXPECT_EQ(gw_session.user_name, "Arthur Dent");
    EXPECT_FALSE(gw_session.ansi_enabled);
    EXPECT_EQ(gw_session.user_number, 0);
}

TEST_F(DropFiles, PlainlyOtherFilesAreRefusedWithTheLine) {
    std::string xtrn = "Test Caller\r\nTest BBS\r\nThe Sysop\r\n";
    std::string door_sys = drop_text(classic_drop::door_sys).text();
    std::string dorinfo = drop_text(classic_drop::dorinfo).text();
    std::string chain = drop_text(classic_drop::chain_txt).text();
    const struct {
        bool (*parse)(const std::string&, drop_fault*);
        // The row with zero bytes passes its length of 9 (five characters, CRLF and two zeros),
        // since a string built from the pointer alone would end before the first zero.
        std::string text;
        int line;
    } cases[] = {
        {parse_door_sys, "", 1},
        {parse_door_sys, "\r\n\r\n", 1},
        {parse_door_sys, std::string("COM0:\r\n\0\0", 9), 1},
        {parse_door_sys, xtrn, 1},
        {parse_door_sys, dorinfo, 1},
        {parse_door_sys, drop_text(classic_drop::door_sys).cut(20).text(), 21},
        {parse_door_sys, drop_text(classic_drop::door_sys).set(4, "three").text(), 4},
        {parse_door_sys, drop_text(classic_drop::door_sys).set(19, "60 min").text(), 19},
        {parse_door_sys, drop_text(classic_drop::door_sys).set(26, "#5").text(), 26},
        {parse_dorinfo, "", 1},
        {parse_dorinfo, xtrn, 4},
        {parse_dorinfo, door_sys, 10}, // a name where the graphics number goes
        {parse_dorinfo, drop_text(classic_drop::dorinfo).cut(11).text(), 12},
        {parse_dorinfo, drop_text(classic_drop::dorinfo).set(7, "\x01\x02").text(), 7},
        {parse_dorinfo, drop_text(classic_drop::dorinfo).set(10, "ANSI").text(), 10},
        {parse_dorinfo, drop_text(classic_drop::dorinfo).set(12, "1.5").text(), 12},
        {parse_chain_txt, "", 1},
        {parse_chain_txt, xtrn, 4},
        {parse_chain_txt, door_sys, 1},
        {parse_chain_txt, drop_text(classic_drop::chain_txt).cut(23).text(), 24},
        {parse_chain_txt, drop_text(classic_drop::chain_txt).set(1, "").text(), 1},
        {parse_chain_txt, drop_text(classic_drop::chain_txt).set(11, "sysop").text(), 11},
        {parse_chain_txt, drop_text(classic_drop::chain_txt).set(16, "1.2.3").text(), 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // A fresh fault for each row, so that a line or reason left by the row before cannot
        // satisfy the checks below.
        fault = drop_fault{};
        EXPECT_FALSE(c.parse(c.text, &fault));
        EXPECT_EQ(fault.line, c.line) << fault.why;
        EXPECT_FALSE(fault.why.empty());
    }
}

// The whole name has to match, in any case, so a backup such as "DOOR.SYS.BAK" or "chain.txt~" is
// not taken for a drop file.
TEST_F(DropFiles, KindFromTheName) {
    const std::pair<const char*, drop_kind> cases[] = {
        {"XTRN.DAT", drop_kind::xtrn_dat},   {"door32.sys", drop_kind::door32_sys},
        {"Door.Sys", drop_kind::door_sys},   {"dorinfo3.def", drop_kind::dorinfo_def},
        {"CHAIN.TXT", drop_kind::chain_txt}, {"DOOR.SYS.BAK", drop_kind::none},
        {"chain.txt~", drop_kind::none},     {"GWICK.CFG", drop_kind::none},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(drop_kind_of_name(name), kind) << name;
}

// XTRN.DAT, DOOR32.SYS, DOOR.SYS, DORINFO#.DEF, CHAIN.TXT: each found only
// when those before it are missing, in any case, named as spelled on disk.
TEST_F(DropFiles, SearchOrderOfANodeDirectory) {
    // The slash at the end matters: names are appended directly, and the path found is compared
    // with dir + name.
    std::string dir = cap.temp_dir + "/NODE2/";
    std::filesystem::create_directories(dir);
    // Listed from last choice to first. Each pass adds a file that outranks all those already
    // there, so the search must switch to the newcomer every time. Of the two DORINFO files, node
    // 2 comes before node 11 (A) when no node is given.
    const std::pair<const char*, drop_kind> order[] = {
        {"Chain.Txt", drop_kind::chain_txt},      {"dorinfoA.def", drop_kind::dorinfo_def},
        {"DORINFO2.DEF", drop_kind::dorinfo_def}, {"door.sys", drop_kind::door_sys},
        {"DOOR32.SYS", drop_kind::door32_sys},    {"xtrn.dat", drop_kind::xtrn_dat},
    };
    std::string path;
    EXPECT_EQ(find_drop_file(dir, 0, &path), drop_kind::none);
    for (const auto& [name, kind] : order) {
        write_file(dir + name, "x\r\n");
        EXPECT_EQ(find_drop_file(dir, 0, &path), kind) << name;
        EXPECT_EQ(path, dir + name);
    }
    // With a node number, that node's DORINFO#.DEF comes first.
    for (const char* name : {"xtrn.dat", "DOOR32.SYS", "door.sys"})
        std::filesystem::remove(dir + name);
    EXPECT_EQ(find_drop_file(dir, 0, &path), drop_kind::dorinfo_def);
    EXPECT_EQ(path, dir + "DORINFO2.DEF");
    EXPECT_EQ(find_drop_file(dir, 11, &path), drop_kind::dorinfo_def);
    EXPECT_EQ(path, dir + "dorinfoA.def");
    // Node 5 has no DORINFO5.DEF here, so the search falls back to the choice it makes without a
    // node number.
    EXPECT_EQ(find_drop_file(dir, 5, &path), drop_kind::dorinfo_def);
    EXPECT_EQ(path, dir + "DORINFO2.DEF");
}

// The pointers lead into the strings of args, so args must outlive the result and stay unchanged
// while it is in use; that is why it is taken by reference and not by value. The list ends in a
// null pointer, as main's argv does.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv = {const_cast<char*>("gwick")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

TEST(CommandLine, OptionsAndPlaces) {
    std::vector<std::string> args = {
        "N:/bbs/node1", "--node", "7",           "--bbs-name=Heart of Gold",
        "--utf8",       "--log",  "/tmp/gw.log", "/bbs/node3/door.sys"};
    std::vector<char*> argv = argv_of(args);
    door_options o;
    std::string error;
    // argc leaves out the closing null: eight arguments and the program name make 9 of the 10
    // entries. A value may follow its option as the next argument or after "=", and both forms are
    // used here.
    ASSERT_TRUE(parse_command_line(int(argv.size()) - 1, argv.data(), &o, &error)) << error;
    EXPECT_EQ(o.node, 7);
    EXPECT_EQ(o.bbs_name, "Heart of Gold");
    EXPECT_TRUE(o.utf8);
    EXPECT_EQ(o.log_path, "/tmp/gw.log");
    EXPECT_FALSE(o.help);
    EXPECT_FALSE(o.version);
    ASSERT_EQ(o.places.size(), 2u);
    // The "N:" prefix is stripped from the text and remembered in from_n_colon. Places keep the
    // order in which they were given.
    EXPECT_EQ(o.places[0].text, "/bbs/node1");
    EXPECT_TRUE(o.places[0].from_n_colon);
    EXPECT_EQ(o.places[1].text, "/bbs/node3/door.sys");
    EXPECT_FALSE(o.places[1].from_n_colon);
}

TEST(CommandLine, Refusals) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--node"}, "--node needs a value: --node N."},
        {{"--node", "0"}, "--node takes a node number from 1 to 255, not \"0\"."},
        {{"--node", "256"}, "--node takes a node number from 1 to 255, not \"256\"."},
        {{"--node=3x"}, "--node takes a node number from 1 to 255, not \"3x\"."},
        {{"--utf8=yes"}, "--utf8 takes no value."},
        {{"--nodes", "3"}, "Unknown option --nodes (gwick --help lists them)."},
    };
    // Copied, not referenced: the table is const, and argv_of needs strings it can point into
    // without const.
    for (auto [args, says] : cases) {
        std::vector<char*> argv = argv_of(args);
        door_options o;
        std::string error;
        EXPECT_FALSE(parse_command_line(int(argv.size()) - 1, argv.data(), &o, &error)) << says;
        EXPECT_EQ(error, says);
    }
}

// Every option of the table is in the help, with its value's name.
TEST(CommandLine, HelpNamesEveryOptionAndDropFile) {
    std::string help = joined(help_lines(), "\n");
    // The blanks around an option make it match as a whole word with its value's name, so "--node"
    // could not be satisfied by a longer option that begins the same way.
    for (const char* s : {"  --node N ", "  --bbs-name TEXT ", "  --utf8 ", "  --log PATH ",
                          "  --help ", "  --version ", "XTRN.DAT", "DOOR32.SYS", "DOOR.SYS",
                          "DORINFO#.DEF", "CHAIN.TXT", "N:NODE-DIRECTORY", "DROP-FILE"})
        EXPECT_NE(help.find(s), std::string::npos) << s;
}

} // namespace

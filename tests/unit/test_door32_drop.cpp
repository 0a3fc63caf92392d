// DOOR32.SYS: the eleven lines into the session, the line it names, the
// refusal of files that are plainly something else, and the choice between
// it and XTRN.DAT.
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "console_capture.h"
#include "host_rig.h"
#include "nodes/door_nodes.h"
#include "startup/door32_drop.h"
#include "startup/host_session.h"

namespace {

// Feeds DOOR32.SYS texts to the parser and checks what arrives in gw_session and in a door32_line,
// or which line is refused and why. Most tests start from full_file(), change an entry or two,
// join the lines with lines_of() and hand the text to the fixture's parse(). The last three tests
// write real files into a scratch NODE3 directory, where find_drop_file() chooses one and
// read_door32_drop() loads it into gw_door32. Both globals are shared by the tests, so SetUp()
// resets them before each one.
std::string lines_of(const std::vector<std::string>& lines, const char* end = "\r\n") {
    std::string text;
    for (const auto& l : lines) text += l + end;
    return text;
}

// The valid baseline. Entry i is line i + 1 of the file, so index 4 is the user number, 7 the
// security level, 8 the minutes, 9 the emulation and 10 the node.
std::vector<std::string> full_file() {
    return {"2",  "7", "38400", "Mystic BBS v1.12", "42", "Arthur Dent", "Ford Prefect", "95",
            "30", "1", "3"};
}

class Door32Drop : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_begin(&cap);
        root = cap.temp_dir;
        std::filesystem::create_directories(root + "/NODE3");
        gw_session = host_session{};
        // The trailing slash is needed: the tests append file names directly to node_dir.
        gw_session.node_dir = root + "/NODE3/";
        gw_door32 = door32_line{};
    }
    void TearDown() override {
        if (gw_session.node_file >= 0) close(gw_session.node_file);
        capture_end(&cap);
    }
    // Session fields go straight into gw_session; only the comm type and handle are read from line
    // here. Nothing is reset between calls, so a test that parses twice also checks that the
    // second text replaces the first one's values.
    bool parse(const std::string& text) { return parse_door32(text, &line, &bad_line, &why); }

    console_capture cap;
    std::string root;
    door32_line line;
    int bad_line = 0;
    std::string why;
};

TEST_F(Door32Drop, EveryLineOfAFullFile) {
    ASSERT_TRUE(parse(lines_of(full_file()))) << why;
    EXPECT_EQ(line.comm_type, DOOR32_TELNET);
    EXPECT_EQ(line.handle, 7);
    EXPECT_EQ(gw_session.bbs_name, "Mystic BBS v1.12");
    EXPECT_EQ(gw_session.user_number, 42);
    EXPECT_EQ(gw_session.user_name, "Ford Prefect"); // the alias over the real name
    EXPECT_EQ(gw_session.security_level, 95);
    // The file gives minutes and the session keeps seconds: 30 becomes 1800.
    EXPECT_EQ(gw_session.time_left, 30 * 60);
    EXPECT_TRUE(gw_session.ansi_enabled);
    EXPECT_TRUE(gw_session.color_enabled);
    EXPECT_EQ(gw_session.node_number, 3);
    // No line of the file carries the screen rows or the sysop's name, so 24 and "Sysop" are what
    // the parser fills in by itself.
    EXPECT_EQ(gw_session.screen_rows, 24);
    EXPECT_EQ(gw_session.sysop_name, "Sysop");
    EXPECT_EQ(gw_session.connection_check, 0);
    EXPECT_EQ(gw_session.last_key_time, gw_session.session_start);
    EXPECT_NEAR(static_cast<double>(gw_session.session_start), static_cast<double>(time(nullptr)),
                5);
}

TEST_F(Door32Drop, LineEndsAndMissingLines) {
    ASSERT_TRUE(parse(lines_of(full_file(), "\n")));
    EXPECT_EQ(gw_session.user_name, "Ford Prefect");
    EXPECT_EQ(gw_session.node_number, 3);
    // The file stops after the node line's predecessor, without a line end:
    // the emulation is read, the node is 0 (refused later by start-up).
    auto lines = full_file();
    lines.resize(10);
    std::string text = lines_of(lines);
    text.resize(text.size() - 2);
    ASSERT_TRUE(parse(text));
    EXPECT_TRUE(gw_session.ansi_enabled);
    EXPECT_EQ(gw_session.node_number, 0);
    // Only the comm type: every other field empty or 0.
    ASSERT_TRUE(parse("0\r\n"));
    EXPECT_EQ(line.comm_type, DOOR32_LOCAL);
    // The parse before this one left "Ford Prefect" here, so a missing line has to clear its field
    // and not just skip it.
    EXPECT_EQ(gw_session.user_name, "");
    EXPECT_EQ(gw_session.time_left, 0);
    EXPECT_FALSE(gw_session.ansi_enabled);
    // Ctrl-Z ends the text.
    ASSERT_TRUE(parse(lines_of(full_file()).substr(0, 4) + "\x1A" + "junk"));
    EXPECT_EQ(line.handle, 7);
    EXPECT_EQ(gw_session.user_number, 0);
}

TEST_F(Door32Drop, FieldsCutToTheirRangeTheSoundWay) {
    const struct {
        size_t index;
        const char* text;
        int user_number, security, node;
        // In seconds. The largest case is 35791394 * 60 = 2147483640, just under the int32_t limit
        // of 2147483647; one more minute would overflow, so the minutes are held before they are
        // multiplied.
        int32_t time_left;
        bool ansi;
    } cases[] = {
        {7, "300", 42, 255, 3, 1800, true}, // still a sysop, not 44
        {7, "-5", 42, 0, 3, 1800, true},    //
        {10, "256", 42, 95, 0, 1800, true}, // no node record: refused, not node 0
        {10, "0", 42, 95, 0, 1800, true},   //
        {8, "99999999", 42, 95, 3, 35791394 * 60, true},
        {8, "-2", 42, 95, 3, -120, true},       //
        {9, "0", 42, 95, 3, 1800, false},       // ASCII: the no-ANSI refusal
        {9, "4", 42, 95, 3, 1800, true},        //
        {4, "70000", 65535, 95, 3, 1800, true}, //
        {4, " 12 ", 12, 95, 3, 1800, true},     // blanks around a number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto lines = full_file();
        // Only this entry differs from the baseline, so the other expected columns keep 42, 95, 3,
        // 1800 and true.
        lines[c.index] = c.text;
        ASSERT_TRUE(parse(lines_of(lines))) << why;
        EXPECT_EQ(gw_session.user_number, c.user_number);
        EXPECT_EQ(gw_session.security_level, c.security);
        EXPECT_EQ(gw_session.node_number, c.node);
        EXPECT_EQ(gw_session.time_left, c.time_left);
        EXPECT_EQ(gw_session.ansi_enabled, c.ansi);
    }
}

TEST_F(Door32Drop, NamesAreCutAndCleaned) {
    auto lines = full_file();
    lines[6] = "";
    lines[5] = "\x1b[5mA real name of thirty letters";
    lines[3] = "The BBS\twith a comment";
    ASSERT_TRUE(parse(lines_of(lines)));
    EXPECT_EQ(gw_session.user_name, "[5mA real name of thirty"); // 25, trailing blank off
    // The BBS name ends at the tab; what follows it is dropped.
    EXPECT_EQ(gw_session.bbs_name, "The BBS");
}

TEST_F(Door32Drop, PlainlyNotADoor32File) {
    std::string xtrn = "Test Caller\r\nTest BBS\r\nThe Sysop\r\n";
    const struct {
        // A std::string, because one case contains NUL bytes and gives its length of 9 explicitly;
        // built from the bare literal it would stop at the first NUL and lose what is being
        // tested.
        std::string text;
        int bad_line;
    } cases[] = {
        {"", 1},
        {"\r\n\r\n", 1},
        {xtrn, 1},
        {"3\r\n0\r\n", 1},
        {std::string("2\r\n0\r\n\0\0\0", 9), 1},
        {lines_of({"2", "socket"}), 2},
        {lines_of({"0", "0", "fast"}), 3},
        {lines_of({"0", "0", "0", "BBS", "one"}), 5},
        {lines_of({"0", "0", "0", "BBS", "1", "A", "B", "high"}), 8},
        {lines_of({"0", "0", "0", "BBS", "1", "A", "B", "10", "60", "ANSI"}), 10},
        {lines_of({"0", "0", "0", "BBS", "1", "A", "B", "10", "60", "1", "-"}), 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(parse(c.text));
        EXPECT_EQ(bad_line, c.bad_line);
        EXPECT_FALSE(why.empty());
    }
}

TEST_F(Door32Drop, ChosenOnlyWithoutXtrnDat) {
    std::string path;
    EXPECT_EQ(find_drop_file(gw_session.node_dir, 0, &path), drop_kind::none);
    write_file(gw_session.node_dir + "door32.sys", lines_of(full_file()));
    // The lower-case name of Linux hosts, named as it is spelled.
    EXPECT_EQ(find_drop_file(gw_session.node_dir, 0, &path), drop_kind::door32_sys);
    EXPECT_EQ(path, gw_session.node_dir + "door32.sys");
    write_file(gw_session.node_dir + "XTRN.DAT", "Test Caller\r\n");
    // door32.sys is still in the directory, so XTRN.DAT wins when both exist.
    EXPECT_EQ(find_drop_file(gw_session.node_dir, 0, &path), drop_kind::xtrn_dat);
}

TEST_F(Door32Drop, ReadFromTheNodeDirectory) {
    auto lines = full_file();
    lines[1] = "987654"; // type 2, but no open socket: stdio stays
    write_file(gw_session.node_dir + "door32.sys", lines_of(lines));
    // Asks for the upper-case name while the disk has door32.sys, so the lookup must ignore case
    // even on a case-sensitive file system.
    ASSERT_TRUE(read_door32_drop(gw_session.node_dir + "DOOR32.SYS")) << capture_output(&cap);
    EXPECT_EQ(gw_door32.comm_type, DOOR32_TELNET);
    EXPECT_EQ(gw_session.user_name, "Ford Prefect");
    EXPECT_EQ(capture_output(&cap), "");
}

TEST_F(Door32Drop, RefusalNamesTheFileAndTheLine) {
    write_file(gw_session.node_dir + "door32.sys", lines_of({"2", "0", "x"}));
    EXPECT_FALSE(read_door32_drop(gw_session.node_dir + "DOOR32.SYS"));
    std::string out = capture_output(&cap);
    // The file as it is spelled on disk.
    EXPECT_NE(out.find("ERROR: " + gw_session.node_dir +
                       "door32.sys is not a DOOR32.SYS drop file (line 3: a number was expected)."),
              std::string::npos)
        << out;
}

} // namespace

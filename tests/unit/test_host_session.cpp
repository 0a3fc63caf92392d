// The host session: XTRN.DAT read line by line into the session, relative
// directories, the 80-character reads, the INTRSBBS.DAT override, NODE.DAB
// and the name-width probe.
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "console_capture.h"
#include "host_rig.h"
#include "platform/file_calls.h"
#include "startup/host_session.h"

namespace {

// A node directory with its drop file, NODE.DAB and USER\NAME.DAT in the
// capture's scratch directory.
class HostSession : public ::testing::Test {
  protected:
    // Each test starts from the same tree under the scratch directory: NODE1 without a drop file,
    // CTRL and DATA/USER filled. A test writes its own XTRN.DAT before it calls load_host_session.
    void SetUp() override {
        capture_begin(&cap);
        root = cap.temp_dir;
        std::filesystem::create_directories(root + "/NODE1");
        std::filesystem::create_directories(root + "/CTRL");
        std::filesystem::create_directories(root + "/DATA/USER");
        write_file(root + "/CTRL/NODE.DAB", std::string(4 * 15, '\0'));
        // Eleven name characters and fourteen 03h bytes make 25 before the CR LF, which is what
        // the width probe measures.
        write_file(root + "/DATA/USER/NAME.DAT", "Test Caller" + std::string(14, '\x03') + "\r\n");
        // gw_session is global, so fields left by an earlier test would otherwise be visible here.
        // The reset has to come before node_dir is set.
        gw_session = host_session{};
        // The trailing slash is needed, because the tests append bare file names to node_dir.
        gw_session.node_dir = root + "/NODE1/";
    }
    // A successful load leaves NODE.DAB open in node_file. Tests that load more than once close
    // the handle between loads; the last one is closed here.
    void TearDown() override {
        if (gw_session.node_file >= 0) close(gw_session.node_file);
        capture_end(&cap);
    }

    // The lines of a drop file joined with CR LF.
    static std::string dos_lines(const std::vector<std::string>& lines) {
        // The last line gets its CR LF too, so a shortened list gives a file that ends cleanly
        // after a complete line.
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return text;
    }
    std::vector<std::string> full_drop_file() {
        return {
            "Arthur Dent",   // 1
            "Heart of Gold", // 2
            "Zaphod",        // 3
            "Ford Prefect",  // 4
            root + "/CTRL/", // 5
            root + "/DATA/", // 6
            "263",           // 7: low 8 bits give 7
            "3",             // 8
            "-45",           // 9
            "M",             // 10
            "50",            // 11
            "12345",         // 12
            "95",            // 13
            "skipped",       // 14
            "COM1",          // 15
            "X",             // 16
            "65537",         // 17: low 16 bits give 1
            "01/01/70",      // 18
            "-1",            // 19
            "20",            // 20
            "1A",            // 21
            "22",            // 22
            "Y",             // 23
            "n",             // 24
            "",
            "",
            "",
            "",
            "",
            "",                    // 25-30
            "47513600",            // 31
            "2",                   // 32
            "Glimmr Wick\t(door)", // 33
            "Trade Wars  ",        // 34
            "a",
            "b",
            "c",
            "d",
            "0",
            "e",
            "f",
            "g",
            "h",
            "i",
            "7",
            "j", // L+1..L+12
        };
    }
    // Reading the capture also empties it, so a second call returns just what was written since
    // the first.
    std::string load_output() { return capture_output(&cap); }

    console_capture cap;
    std::string root;
};

TEST_F(HostSession, EveryFieldOfTheDropFile) {
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(full_drop_file()));
    ASSERT_TRUE(load_host_session()) << load_output();
    EXPECT_EQ(gw_session.user_name, "Arthur Dent");
    EXPECT_EQ(gw_session.bbs_name, "Heart of Gold");
    EXPECT_EQ(gw_session.sysop_name, "Zaphod");
    EXPECT_EQ(gw_session.chat_partner_name, "Ford Prefect");
    EXPECT_EQ(gw_session.control_dir, root + "/CTRL/");
    EXPECT_EQ(gw_session.data_dir, root + "/DATA/");
    EXPECT_EQ(gw_session.node_count, 7);
    EXPECT_EQ(gw_session.node_number, 3);
    EXPECT_EQ(gw_session.time_left, -45);
    EXPECT_TRUE(gw_session.ansi_enabled);
    EXPECT_FALSE(gw_session.color_enabled);
    EXPECT_EQ(gw_session.screen_rows, 50);
    EXPECT_EQ(gw_session.security_level, 95);
    EXPECT_EQ(gw_session.user_number, 1);
    EXPECT_EQ(gw_session.connection_check, -1);
    // 47513600 is 725 * 65536, and 725 is 2D5h, so the decimal line gives 02D50000h with an empty
    // low word.
    EXPECT_EQ(gw_session.status_word_address, 0x02D50000u);
    ASSERT_EQ(gw_session.program_count, 2);
    EXPECT_EQ(gw_session.program_names, (std::vector<std::string>{"Glimmr Wick", "Trade Wars"}));
    EXPECT_GE(gw_session.node_file, 0);
    EXPECT_EQ(gw_session.name_width, 25);
    EXPECT_NE(gw_session.desqview_version, 0);
    // Both times start equal, so the idle count begins at zero although no key has been pressed
    // yet.
    EXPECT_EQ(gw_session.last_key_time, gw_session.session_start);
    // The start is taken from the real clock during the load; five seconds of slack keep a slow
    // machine from failing the test.
    EXPECT_NEAR(static_cast<double>(gw_session.session_start), static_cast<double>(time(nullptr)),
                5);
}

// The names travel to other callers' screens and into the game's files, so
// none keeps a control byte; bytes from 80h on are CP437 letters and stay.
TEST_F(HostSession, NamesLoseTheirControlBytes) {
    auto lines = full_drop_file();
    // ESC, 01h and 7Fh go, while the printable rest of the sequence, "[5m", stays as text. The
    // space is kept because 82h still follows it, so it isn't a trailing one.
    lines[0] = "\x1b[5mArth\x01Rur \x82\x7f";
    lines[2] = "Zap\x1b"
               "hod";
    // Just the 01h is removed; the letter behind it is an ordinary character and stays in the
    // name.
    lines[3] = "\x01HFord";
    lines[32] = "Glimmr\x1b[31m Wick";
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    ASSERT_TRUE(load_host_session()) << load_output();
    EXPECT_EQ(gw_session.user_name, "[5mArthRur \x82");
    EXPECT_EQ(gw_session.sysop_name, "Zaphod");
    EXPECT_EQ(gw_session.chat_partner_name, "HFord");
    EXPECT_EQ(gw_session.program_names[0], "Glimmr[31m Wick");
}

// The first character decides and its case counts: "Yes" acts like "Y", while "y" and an empty
// line turn both flags off.
TEST_F(HostSession, TerminalLetter) {
    const struct {
        const char* line;
        bool ansi, color;
    } cases[] = {{"Y", true, true},   {"Yes", true, true}, {"M", true, false},
                 {"y", false, false}, {"N", false, false}, {"", false, false}};
    for (const auto& c : cases) {
        auto lines = full_drop_file();
        lines[9] = c.line;
        write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
        ASSERT_TRUE(load_host_session());
        EXPECT_EQ(gw_session.ansi_enabled, c.ansi) << c.line;
        EXPECT_EQ(gw_session.color_enabled, c.color) << c.line;
        close(gw_session.node_file);
        // With -1 here TearDown won't close a handle that this round has already closed.
        gw_session.node_file = -1;
    }
}

TEST_F(HostSession, LongNameAndTabbedName) {
    auto lines = full_drop_file();
    // The visible name has 23 characters and two spaces follow, so the cut at 25 falls just before
    // "and". Removing the two spaces then leaves 23.
    lines[0] = "Twenty-three characters  and then some more";
    lines[1] = "BBS\tcomment";
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    ASSERT_TRUE(load_host_session());
    EXPECT_EQ(gw_session.user_name,
              "Twenty-three characters"); // first 25, then trailing spaces off
    EXPECT_EQ(gw_session.bbs_name, "BBS");
}

TEST_F(HostSession, DotDirectoriesAreRelativeToTheNodeDirectory) {
    auto lines = full_drop_file();
    lines[4] = "..\\CTRL\\";
    lines[5] = "./../DATA/";
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    ASSERT_TRUE(load_host_session()) << load_output();
    // The directory is joined to node_dir as written, backslashes and dots included. NODE.DAB
    // still opens below, so the separators are dealt with on the way to the open and not in the
    // session field.
    EXPECT_EQ(gw_session.control_dir, root + "/NODE1/..\\CTRL\\");
    EXPECT_EQ(gw_session.data_dir, root + "/NODE1/./../DATA/");
    EXPECT_GE(gw_session.node_file, 0);
}

// An absolute directory is taken whole up to 127 characters, also past the
// 80 characters of one read: a BBS under a deep mount point must find its
// NODE.DAB and NAME.DAT, and the lines after the directories stay in place.
TEST_F(HostSession, AbsoluteDirectoriesAreTakenWholeUpTo127Characters) {
    // 79 and 80 lie on either side of the length of one read, and 127 and 128 on either side of
    // the limit for a directory.
    const struct {
        size_t length; // of the control and the data directory, trailing slash included
        bool loads;
    } cases[] = {{41, true}, {79, true}, {80, true}, {100, true}, {127, true}, {128, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string base = root + "/";
        // The filler is sized so that base, filler and the six characters of "/CTRL/" add up to
        // c.length: with a base of 20 and a length of 100 it is 74 characters. The subtraction is
        // unsigned, so base may have at most 35 characters for the 41 case; a longer one would
        // wrap round to a huge count.
        std::string ctrl = base + std::string(c.length - base.size() - 6, 'c') + "/CTRL/";
        std::string data = base + std::string(c.length - base.size() - 6, 'd') + "/DATA/";
        ASSERT_EQ(ctrl.size(), c.length);
        std::filesystem::create_directories(ctrl);
        std::filesystem::create_directories(data + "USER");
        write_file(ctrl + "NODE.DAB", std::string(4 * 15, '\0'));
        write_file(data + "USER/NAME.DAT", "Test Caller" + std::string(14, '\x03') + "\r\n");
        auto lines = full_drop_file();
        lines[4] = ctrl;
        lines[5] = data;
        write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
        std::string out;
        // The streamed part is evaluated only when the expectation fails. On a pass the capture is
        // left unread, and the branch for the refused length can still find its message there.
        EXPECT_EQ(load_host_session(), c.loads) << (out = load_output());
        if (c.loads) {
            EXPECT_EQ(gw_session.control_dir, ctrl);
            EXPECT_EQ(gw_session.data_dir, data);
            EXPECT_EQ(gw_session.node_count, 7);
            EXPECT_EQ(gw_session.node_number, 3);
            EXPECT_EQ(gw_session.user_number, 1);
            EXPECT_GE(gw_session.node_file, 0);
        } else {
            // Both directories have 128 characters in this case, and the message expected is the
            // one for the control directory, which comes first in the drop file.
            EXPECT_NE(load_output().find(
                          "ERROR: Control directory is too long (more than 127 characters)."),
                      std::string::npos);
        }
        if (gw_session.node_file >= 0) close(gw_session.node_file);
        gw_session.node_file = -1;
    }
}

TEST_F(HostSession, RelativeDirectoryTooLongIsRefusedNotCut) {
    auto lines = full_drop_file();
    // The line itself has 78 characters and fits in one read. It becomes too long when node_dir is
    // put in front of it, so the limit has to be checked on the joined path.
    lines[5] = "./" + std::string(76, 'd');
    gw_session.node_dir = root + "/NODE1/" + std::string(60, 'n') + "/";
    // The longer node directory must exist before XTRN.DAT can be written into it.
    std::filesystem::create_directories(gw_session.node_dir);
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    // Guards the set-up: node_dir has at least 68 characters after the root, and 68 + 78 is
    // already 146.
    ASSERT_GT(gw_session.node_dir.size() + 78, 127u);
    EXPECT_FALSE(load_host_session());
    EXPECT_NE(load_output().find("ERROR: Data directory is too long (more than 127 characters)."),
              std::string::npos);
}

// A line of 80 or more characters spills into the next read, which then
// counts as the next line; everything after it moves down by one.
TEST_F(HostSession, EightyCharacterReadsSpill) {
    const struct {
        size_t length;
        bool spills;
    } cases[] = {{79, false}, {80, true}, {85, true}};
    for (const auto& c : cases) {
        auto lines = full_drop_file();
        // The different ending makes the spilled part recognisable. Even the shortest case has 76
        // leading letters, so the user name is 25 times 'a' in each round.
        lines[0] = std::string(c.length - 3, 'a') + "xyz";
        write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
        load_host_session();
        EXPECT_EQ(gw_session.user_name, std::string(25, 'a')) << c.length;
        if (!c.spills) {
            EXPECT_EQ(gw_session.bbs_name, "Heart of Gold") << c.length;
        } else {
            // A spill that leaves line 2 empty: the closing line names "the BBS".
            std::string spilled = std::string("aaaxyz").substr(6 - (c.length - 80));
            EXPECT_EQ(gw_session.bbs_name, spilled.empty() ? "the BBS" : spilled) << c.length;
            EXPECT_EQ(gw_session.sysop_name, "Heart of Gold") << c.length;
            EXPECT_EQ(gw_session.chat_partner_name, "Zaphod") << c.length;
        }
        if (gw_session.node_file >= 0) close(gw_session.node_file);
        gw_session.node_file = -1;
        // Empties the capture, so messages from this round don't pile up into the next.
        load_output();
    }
}

TEST_F(HostSession, FileEndingEarlyGivesEmptyAndZero) {
    auto lines = full_drop_file();
    lines.resize(9); // up to the time left
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    ASSERT_TRUE(load_host_session());
    EXPECT_EQ(gw_session.time_left, -45);
    EXPECT_FALSE(gw_session.ansi_enabled);
    EXPECT_EQ(gw_session.screen_rows, 0);
    EXPECT_EQ(gw_session.user_number, 0);
    EXPECT_EQ(gw_session.program_count, 0);
    EXPECT_TRUE(gw_session.program_names.empty());

    lines = full_drop_file();
    // The file now ends right after a program count of 0, so no name is expected and none is read.
    lines[31] = "0";
    lines.resize(32);
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    close(gw_session.node_file);
    ASSERT_TRUE(load_host_session());
    EXPECT_EQ(gw_session.program_count, 0);
    EXPECT_EQ(gw_session.status_word_address, 47513600u);
}

TEST_F(HostSession, ProgramListLongerThanTheFile) {
    auto lines = full_drop_file();
    lines[31] = "5";
    lines.resize(34); // two of the five names present
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    ASSERT_TRUE(load_host_session());
    EXPECT_EQ(gw_session.program_names,
              (std::vector<std::string>{"Glimmr Wick", "Trade Wars", "", "", ""}));
}

TEST_F(HostSession, GarbageAndNulBytesDoNotCrash) {
    std::string junk;
    // 131 is odd, so any 256 values of i in a row give every byte value once. The 3000 bytes
    // therefore hold NUL, CR, LF and ESC many times over.
    for (int i = 0; i < 3000; i++) junk.push_back(static_cast<char>((i * 131 + 7) % 256));
    write_file(gw_session.node_dir + "XTRN.DAT", junk);
    load_host_session(); // any result; only no crash and a sane session
    // Whatever the bytes are, each field must stay within its own limit, and the list of names
    // must match its count.
    EXPECT_LE(gw_session.user_name.size(), 25u);
    EXPECT_LE(gw_session.bbs_name.size(), 40u);
    EXPECT_LE(gw_session.control_dir.size(), 127u);
    EXPECT_EQ(gw_session.program_names.size(), gw_session.program_count);

    auto lines = full_drop_file();
    // The explicit length of 9 matters: built from the bare literal, the string would end at the
    // NUL.
    lines[0] = std::string("Nul\0after", 9);
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    if (gw_session.node_file >= 0) close(gw_session.node_file);
    ASSERT_TRUE(load_host_session());
    EXPECT_EQ(gw_session.user_name, "Nul");
    EXPECT_EQ(gw_session.bbs_name, "Heart of Gold");
}

TEST_F(HostSession, StatusOverrideIsReadAndDeleted) {
    auto lines = full_drop_file();
    lines[30] = "12345";
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    write_file(gw_session.node_dir + "INTRSBBS.DAT", "47513600\r\n");
    ASSERT_TRUE(load_host_session());
    EXPECT_EQ(gw_session.status_word_address >> 16, 0x02D5u);
    EXPECT_EQ(gw_session.status_word_address & 0xFFFF, 0u);
    EXPECT_FALSE(path_exists(gw_session.node_dir + "INTRSBBS.DAT"));

    close(gw_session.node_file);
    ASSERT_TRUE(load_host_session()); // the file is gone: line 31 holds again
    EXPECT_EQ(gw_session.status_word_address, 12345u);
}

// The node directory is read once for the drop file and INTRSBBS.DAT
// together, in whatever case the host wrote them, and nothing else is
// looked at by name; the files it names are opened as they are.
TEST_F(HostSession, TheNodeDirectoryIsReadOnceForItsFiles) {
    auto lines = full_drop_file();
    lines[30] = "12345";
    write_file(gw_session.node_dir + "xtrn.dat", dos_lines(lines));
    write_file(gw_session.node_dir + "intrsbbs.dat", "47513600\r\n");
    // The counters are cleared after the files are written, so the figures below cover the load.
    pf_reset_call_counts();
    ASSERT_TRUE(load_host_session()) << load_output();
    EXPECT_EQ(gw_session.user_name, "Arthur Dent");
    EXPECT_EQ(gw_session.status_word_address >> 16, 0x02D5u);
    EXPECT_FALSE(path_exists(gw_session.node_dir + "intrsbbs.dat"));
    EXPECT_EQ(pf_call_count(PF_CALL_OPENDIR), 1u);
    EXPECT_EQ(pf_call_count(PF_CALL_STAT), 0u);
    close(gw_session.node_file);
    gw_session.node_file = -1;

    // The lower-case file is removed first, so on a file system that tells the cases apart just
    // one drop file is present.
    std::filesystem::remove(gw_session.node_dir + "xtrn.dat");
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(lines));
    pf_reset_call_counts();
    ASSERT_TRUE(load_host_session()) << load_output();
    EXPECT_EQ(gw_session.status_word_address, 12345u) << "no INTRSBBS.DAT, and no look for it";
    EXPECT_EQ(pf_call_count(PF_CALL_OPENDIR), 1u);
    EXPECT_EQ(pf_call_count(PF_CALL_STAT), 0u);
}

TEST_F(HostSession, NameWidthProbe) {
    // The width is the length of the first line without its CR LF: 11 + 14 is 25 and 11 + 19 is
    // 30. An empty file, or one too short to hold a whole line, gives 30.
    const struct {
        std::string names;
        int width;
    } cases[] = {
        {"Test Caller" + std::string(14, '\x03') + "\r\n", 25},
        {"Test Caller" + std::string(19, '\x03') + "\r\n", 30},
        {"", 30},
        {"abc", 30},
    };
    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(full_drop_file()));
    for (const auto& c : cases) {
        write_file(root + "/DATA/USER/NAME.DAT", c.names);
        ASSERT_TRUE(load_host_session());
        EXPECT_EQ(gw_session.name_width, c.width) << c.names.size();
        close(gw_session.node_file);
        gw_session.node_file = -1;
    }
}

// The three failures are reached in the order in which the load needs the files. Each step
// supplies what the step before lacked and takes away the next file, so a different error is
// reported each time.
TEST_F(HostSession, MissingFilesAreReported) {
    EXPECT_FALSE(load_host_session());
    EXPECT_NE(load_output().find("ERROR: No drop file in " + root +
                                 "/NODE1/: looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, "
                                 "DORINFO#.DEF (DORINFO1.DEF to DORINFOZ.DEF) and CHAIN.TXT.\r\n"),
              std::string::npos);

    write_file(gw_session.node_dir + "XTRN.DAT", dos_lines(full_drop_file()));
    std::filesystem::remove(root + "/CTRL/NODE.DAB");
    EXPECT_FALSE(load_host_session());
    EXPECT_NE(load_output().find("\r\n\aError opening " + root + "/CTRL/NODE.DAB"),
              std::string::npos);

    // NODE.DAB has to be back before NAME.DAT is removed, or the load would stop at the earlier
    // error again.
    write_file(root + "/CTRL/NODE.DAB", std::string(15, '\0'));
    std::filesystem::remove(root + "/DATA/USER/NAME.DAT");
    EXPECT_FALSE(load_host_session());
    // The path spelled with "/" throughout.
    EXPECT_NE(load_output().find("Error opening file " + root + "/DATA/USER/NAME.DAT for read."),
              std::string::npos);
}

} // namespace

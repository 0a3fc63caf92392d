// User names from USER\NAME.DAT: record positions for both widths, deleted
// and unknown users, and the zero user number.
#include "node_fixture.h"

#include "nodes/user_names.h"

namespace {

class UserNames : public NodeFixture {};

const std::string name25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";      // exactly 25
const std::string name28 = "Abcdefghijklmnopqrstuvwxyz12";   // 28, for 30 wide
const std::string name30 = "Zyxwvutsrqponmlkjihgfedcba1234"; // 30

TEST_F(UserNames, LooksUpRecordsOfBothWidths) {
    const struct {
        int width;
        uint16_t user;
        std::string want;
    } cases[] = {
        {25, 1, "Test Caller"},  {25, 2, name25},
        {25, 3, "DELETED USER"}, {25, 4, "Fourth"},
        {25, 5, "UNKNOWN USER"}, {25, 900, "UNKNOWN USER"},
        {30, 1, "Test Caller"},  {30, 2, name28.substr(0, 25)},
        {30, 3, "DELETED USER"}, {30, 4, name30.substr(0, 25)},
        {30, 5, "UNKNOWN USER"}, {30, 65535, "UNKNOWN USER"},
    };
    for (const auto& c : cases) {
        write_names(
            {"Test Caller", c.width == 25 ? name25 : name28, "", c.width == 25 ? "Fourth" : name30},
            c.width);
        EXPECT_EQ(std::string(User_Name(c.user)), c.want)
            << "width " << c.width << " user " << c.user;
    }
    EXPECT_EQ(screen(), "");
}

TEST_F(UserNames, ZeroUserNumberRingsAndSaysSo) {
    EXPECT_EQ(std::string(User_Name(0)), "UNKNOWN USER");
    EXPECT_EQ(screen(), "\aUser_Name: called with zero usernumber\r\n");
}

TEST_F(UserNames, RecordStartingAtTheEndOfTheFileIsUnknown) {
    write_names({"Test Caller", "Second Caller"}, 25);
    EXPECT_EQ(std::string(User_Name(3)), "UNKNOWN USER");
    EXPECT_EQ(std::string(User_Name(2)), "Second Caller");
}

TEST_F(UserNames, RecordCutShortByTheEndGivesOnlyTheBytesRead) {
    write_bytes(dir + "USER/NAME.DAT", "Test Caller" + std::string(14, '\x03') + "\r\nAbe");
    EXPECT_EQ(std::string(User_Name(2)), "Abe");
}

TEST_F(UserNames, MalformedRecordsDoNotOverrun) {
    // Names without CR LF and full of the fill byte: nothing longer than 25
    // characters ever comes back, and the fill byte never shows.
    write_bytes(dir + "USER/NAME.DAT", std::string(27, '\x03') + std::string(80, 'x'));
    EXPECT_EQ(std::string(User_Name(1)), "DELETED USER");
    EXPECT_EQ(std::string(User_Name(2)), std::string(25, 'x'));
    EXPECT_EQ(std::string(User_Name(5)), "UNKNOWN USER");
}

TEST_F(UserNames, BufferIsSharedAndNamesAreReadAfresh) {
    const char* first = User_Name(1);
    EXPECT_EQ(std::string(first), "Test Caller");
    const char* second = User_Name(2);
    EXPECT_EQ(first, second);
    write_names({"Renamed Caller"}, 25);
    EXPECT_EQ(std::string(User_Name(1)), "Renamed Caller");
}

// ESC sequences and ^A codes in a host's name file would reach every
// caller's who's-online list; CP437 letters are names like any other.
TEST_F(UserNames, ControlBytesAreStrippedHighBytesKept) {
    write_names({"\x1b[2J\x1b[31mEvil\x01R",
                 "Ren\x82"
                 "e \x7f\x9a",
                 "\x01\x02"},
                25);
    EXPECT_EQ(std::string(User_Name(1)), "[2J[31mEvilR");
    EXPECT_EQ(std::string(User_Name(2)), "Ren\x82"
                                         "e \x9a");
    node_rec two = in_use(1);
    settle();
    format_node_status(2, &two);
    std::string line = screen();
    EXPECT_NE(line.find("[2J[31mEvilR"), std::string::npos) << line;
    EXPECT_EQ(line.find("\x1b[2J"), std::string::npos) << line;
    EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
}

TEST_F(UserNames, MissingFileIsReportedAndUnknown) {
    unlink((dir + "USER/NAME.DAT").c_str());
    EXPECT_EQ(std::string(User_Name(1)), "UNKNOWN USER");
    EXPECT_EQ(screen(), "Error opening file " + dir + "USER\\NAME.DAT.\r\n");
}

} // namespace

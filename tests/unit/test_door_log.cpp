// The log's own rules: the plain text of a line the caller saw, and lines
// appended whole by many processes at once while the log is moved aside at
// its limit, with no line lost or written twice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console_capture.h"
#include "file_bytes.h"
#include "other_node.h"
#include "startup/door_log.h"

namespace {

TEST(DoorLog, PlainTextLeavesOutCodesAndControlBytes) {
    struct {
        const char* shown;
        const char* logged;
    } cases[] = {
        {"\x01N\x01H\x01RSorry, but you've run out of time.\x01N",
         "Sorry, but you've run out of time."},
        {"\aError opening C:\\BBS\\NODE.DAB\r\n", "Error opening C:\\BBS\\NODE.DAB"},
        {"\x1b[2JName\x01", "[2JName"},
        {"Caf\x82", "Caf\x82"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_log_text(c.shown), c.logged) << c.shown;
    EXPECT_EQ(plain_log_text(std::string(2000, 'x').c_str()).size(), size_t(DOOR_LOG_LINE_MAX));
}

// Eight writers append 60 lines each to a log with a limit it passes once:
// every line is found whole, exactly once, in the log or in the .1 file.
TEST(DoorLog, ManyWritersRotateWithoutLosingOrDoublingALine) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/GWICK.LOG";
    constexpr int WRITERS = 8, LINES = 60;
    constexpr int64_t LIMIT = 12000; // the lines come to about 20,000 bytes
    std::vector<other_node> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.push_back(start_other_node([=] {
            bool ok = true;
            for (int i = 0; i < LINES; ++i) {
                std::string line = "writer " + std::to_string(w) + " line " + std::to_string(i) +
                                   " " + std::string(24, 'a' + char(w)) + "\n";
                ok = append_log_line(path, line, LIMIT) && ok;
            }
            if (!ok) _exit(1);
        }));
        ASSERT_GE(writers.back().pid, 0);
    }
    for (other_node& writer : writers) EXPECT_TRUE(finish_other_node(&writer));
    std::string older = read_bytes(path + ".1");
    EXPECT_GE(int64_t(older.size()), LIMIT) << "the log was moved aside before its limit";
    std::map<std::string, int> seen;
    std::istringstream all(older + read_bytes(path));
    for (std::string line; std::getline(all, line);) {
        int w = -1, i = -1;
        char tail[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d %63s", &w, &i, tail), 3) << line;
        EXPECT_EQ(std::string(tail), std::string(24, 'a' + char(w))) << "a line cut: " << line;
        ++seen[line];
    }
    EXPECT_EQ(seen.size(), size_t(WRITERS * LINES));
    for (const auto& [line, count] : seen) EXPECT_EQ(count, 1) << line;
    remove_tree(dir);
}

TEST(DoorLog, AnUnwritableLogIsOnlyAFalse) {
    EXPECT_FALSE(append_log_line("/nonexistent-dir/GWICK.LOG", "x\n", DOOR_LOG_LIMIT));
}

} // namespace

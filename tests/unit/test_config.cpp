// GWICK.CFG: trimming of comment lines, which lines are significant, the
// 15-slot and 80-character limits, and the eight settings made from them.
#include <cstring>
#include <gtest/gtest.h>

#include "console_capture.h"
#include "host_rig.h"
#include "startup/config.h"

namespace {

TEST(TrimConfigLine, OnlyLinesWithACommentAreTrimmed) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  25  ; comment", "25"},
        {"  25", "  25"},     // no ";": spaces stay
        {"  25  ", "  25  "}, // likewise trailing ones
        {"; only a comment", ""},
        {"   ;", ""},
        {"10;", "10"},
        {"a b ; c ; d", "a b"},
        {"\x01x  ;", "\x01x"}, // only the space character is trimmed
        {"", ""},
    };
    for (const auto& c : cases) {
        char text[256];
        std::strcpy(text, c.in);
        trim_config_line(text);
        EXPECT_STREQ(text, c.out) << "input: " << c.in;
    }
}

// The slots filled: a significant line is never empty, and the slots fill
// from the first on.
int filled_slots() {
    int n = 0;
    while (n < CONFIG_SLOTS && config_line(n)[0] != '\0') n++;
    return n;
}

class Config : public ::testing::Test {
  protected:
    void SetUp() override { capture_begin(&cap); }
    void TearDown() override { capture_end(&cap); }

    void load(const std::string& file_text) {
        write_file("GWICK.CFG", file_text);
        load_config_lines();
        load_settings();
    }
    static std::vector<int> all_settings() {
        return {gw_settings.max_phrases,        gw_settings.plays_per_day,
                gw_settings.max_plays_per_day,  gw_settings.score_per_letter,
                gw_settings.solve_bonus,        gw_settings.complete_bonus,
                gw_settings.extra_play_letters, gw_settings.seconds_per_guess};
    }

    console_capture cap;
};

TEST_F(Config, TypicalFileGivesItsSettings) {
    load(
        "Glimmr Wick settings\r\nsecond line\r\n50 ; phrases\r\n3\r\n9\r\n10\r\n100\r\n250\r\n5\r\n"
        "15\r\n");
    EXPECT_EQ(all_settings(), (std::vector<int>{50, 3, 9, 10, 100, 250, 5, 15}));
    EXPECT_EQ(filled_slots(), 10);
    EXPECT_STREQ(config_line(0), "Glimmr Wick settings");
    EXPECT_STREQ(config_line(2), "50");
    EXPECT_STREQ(config_line(10), "");
    EXPECT_STREQ(config_line(-1), "");
    EXPECT_STREQ(config_line(15), "");
    EXPECT_EQ(capture_output(&cap), "");
}

// Each case: the lines after the two unused ones, and the eight settings.
struct settings_case {
    const char* name;
    std::string body;
    std::vector<int> expect;
};

TEST_F(Config, EdgeCases) {
    const std::string head = "one\r\ntwo\r\n";
    const settings_case cases[] = {
        {"spaces and a comment", "  25  ; c\r\n", {25, 0, 0, 0, 0, 0, 0, 0}},
        {"leading spaces without comment", "  25\r\n", {25, 0, 0, 0, 0, 0, 0, 0}},
        {"a line of spaces counts", "   \r\n7\r\n", {0, 7, 0, 0, 0, 0, 0, 0}},
        {"comment-only and empty lines do not", "; c\r\n\r\n7\r\n8\r\n", {7, 8, 0, 0, 0, 0, 0, 0}},
        {"tab and comment", "10\t; ten\r\n", {10, 0, 0, 0, 0, 0, 0, 0}},
        {"last line without CR", "1\r\n2\r\n3", {1, 2, 3, 0, 0, 0, 0, 0}},
        {"low 16 bits", "0\r\n0\r\n0\r\n0\r\n0\r\n70000\r\n", {0, 0, 0, 0, 0, 4464, 0, 0}},
        {"not a number", "abc\r\n12abc\r\n+3\r\n+4\r\n", {0, 12, 3, 4, 0, 0, 0, 0}},
        // A Linux editor's LF, an old Mac's CR and the mixture end lines too.
        {"LF line ends", "5\n6\n", {5, 6, 0, 0, 0, 0, 0, 0}},
        {"CR line ends", "5\r6\r7", {5, 6, 7, 0, 0, 0, 0, 0}},
        {"mixed line ends", "5\n6\r\n7\r8\n\n\r9", {5, 6, 7, 8, 9, 0, 0, 0}},
        {"LF line ends with comments", "5 ; a\n;b\n\n6;c\n", {5, 6, 0, 0, 0, 0, 0, 0}},
        {"bytes from 80h and control bytes dropped",
         "1\x82\x01"
         "2\n",
         {12, 0, 0, 0, 0, 0, 0, 0}},
        {"all eight", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n", {1, 2, 3, 4, 5, 6, 7, 8}},
        // Settings out of their range are held to it when they are read: no
        // negative plays, points or countdown, and nothing that overflows.
        {"negative",
         "-1\r\n-3\r\n-9\r\n-10\r\n-100\r\n-250\r\n-5\r\n-15\r\n",
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"too high",
         "5000\r\n2000\r\n2000\r\n2000\r\n20000\r\n20000\r\n500\r\n100\r\n",
         {999, 1000, 1000, 1000, 10000, 10000, 100, 99}},
        {"at the bounds",
         "999\r\n1000\r\n0\r\n1000\r\n10000\r\n0\r\n100\r\n99\r\n",
         {999, 1000, 0, 1000, 10000, 0, 100, 99}},
        // 65535 is -1 in 16 bits, and 70000 is 4464: cut first, then held.
        {"cut to 16 bits first", "65535\r\n70000\r\n", {0, 1000, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        load(head + c.body);
        EXPECT_EQ(all_settings(), c.expect) << c.name;
    }
}

TEST_F(Config, LinuxEditedFileGivesItsSettings) {
    load("Glimmr Wick settings\nsecond line\n50 ; phrases\n3\n9\n10\n100\n250\n5\n15\n");
    EXPECT_EQ(all_settings(), (std::vector<int>{50, 3, 9, 10, 100, 250, 5, 15}));
    EXPECT_STREQ(config_line(1), "second line");
}

TEST_F(Config, LongLinesAreCutAndOnlyFifteenKept) {
    std::string text;
    text += std::string(100, 'x') + "\r\n";
    for (int i = 2; i <= 20; i++) text += std::to_string(i) + "\r\n";
    load(text);
    EXPECT_EQ(filled_slots(), 15);
    EXPECT_EQ(std::string(config_line(0)), std::string(80, 'x'));
    EXPECT_STREQ(config_line(14), "15");
    EXPECT_EQ(gw_settings.max_phrases, 3);
    EXPECT_EQ(gw_settings.seconds_per_guess, 10);
}

TEST_F(Config, ReloadStartsEmpty) {
    load("a\r\nb\r\n1\r\n2\r\n3\r\n");
    load("a\r\nb\r\n9\r\n");
    EXPECT_EQ(filled_slots(), 3);
    EXPECT_STREQ(config_line(3), "");
    EXPECT_EQ(all_settings(), (std::vector<int>{9, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Config, MissingFileIsReportedAndGivesZeros) {
    load("a\r\nb\r\n1\r\n2\r\n");
    std::remove("GWICK.CFG");
    capture_output(&cap);
    capture_keys(&cap, "x"); // for the pause after the message
    load_config_lines();
    load_settings();
    std::string shown = capture_output(&cap);
    EXPECT_NE(shown.find("Error opening GWICK.CFG!"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[Press any key]"), std::string::npos) << shown;
    EXPECT_EQ(filled_slots(), 0);
    EXPECT_EQ(all_settings(), (std::vector<int>(8, 0)));
}

} // namespace

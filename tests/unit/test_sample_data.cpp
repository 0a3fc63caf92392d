// The game files a sysop gets: the sample configuration read by the game's own
// loader, the sentence file's shape, and screens that fit an 80x24 terminal.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "host_rig.h"
#include "startup/config.h"

namespace {

const std::string DATA = std::string(GWICK_SOURCE_DIR) + "/data/";

// Splits a file into lines, failing the test on any line end but CR LF.
std::vector<std::string> crlf_lines(const std::string& name) {
    std::string text = read_file(DATA + name);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << name << ": " << line;
        lines.push_back(line);
    }
    EXPECT_EQ(start, text.size()) << name << " must end with CR LF";
    return lines;
}

TEST(SampleData, TheConfigurationGivesTheIntendedSettings) {
    ASSERT_TRUE(path_exists(DATA + "GWICK.CFG"));
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(DATA.c_str()), 0);
    load_config_lines();
    load_settings();
    ASSERT_EQ(chdir(here), 0);
    EXPECT_STRNE(config_line(9), ""); // ten significant lines
    EXPECT_STREQ(config_line(10), "");
    EXPECT_STREQ(config_line(0), "Glimmr Wick");
    EXPECT_EQ(gw_settings.max_phrases, 50);
    EXPECT_EQ(gw_settings.plays_per_day, 3);
    EXPECT_EQ(gw_settings.max_plays_per_day, 9);
    EXPECT_EQ(gw_settings.score_per_letter, 10);
    EXPECT_EQ(gw_settings.solve_bonus, 100);
    EXPECT_EQ(gw_settings.complete_bonus, 250);
    EXPECT_EQ(gw_settings.extra_play_letters, 5);
    EXPECT_EQ(gw_settings.seconds_per_guess, 15);
    for (const std::string& line : crlf_lines("GWICK.CFG"))
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
}

TEST(SampleData, EverySentenceIsOnePrintableLineThatFitsTheBoard) {
    std::vector<std::string> lines = crlf_lines("GWSOURCE.TXT");
    EXPECT_GE(lines.size(), 400u);
    std::set<std::string> seen;
    for (const std::string& s : lines) {
        ASSERT_FALSE(s.empty());
        EXPECT_LT(s.size(), 100u) << s;
        EXPECT_NE(s.front(), ' ') << s;
        EXPECT_NE(s.back(), ' ') << s;
        bool has_letter = false;
        for (char c : s) {
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << s;
            has_letter |= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        }
        EXPECT_TRUE(has_letter) << s;
        EXPECT_TRUE(seen.insert(s).second) << "twice: " << s;
    }
}

// Visible width of a screen line: attribute codes take no column.
size_t visible_width(const std::string& line) {
    size_t width = 0;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '\x01')
            i++;
        else
            width++;
    }
    return width;
}

TEST(SampleData, ScreensUseKnownCodesAndFitTheScreenPageByPage) {
    const std::string codes = "KBGCRMYWHIN-_01234567LP";
    for (const char* name : {"GWWELCOM.SCR", "GWICK.HLP"}) {
        int page_lines = 0;
        for (const std::string& line : crlf_lines(name)) {
            for (size_t i = 0; i < line.size(); i++) {
                if (line[i] != '\x01') continue;
                ASSERT_LT(i + 1, line.size()) << name << ": code at the line end";
                char code = char(toupper(static_cast<unsigned char>(line[++i])));
                EXPECT_NE(codes.find(code), std::string::npos) << name << ": code " << code;
                if (code == 'P') page_lines = 0; // the pause starts a new page
            }
            EXPECT_LE(visible_width(line), 79u) << name << ": " << line;
            // The door pauses on its own after 23 lines; a page stays below
            // that so the pause falls where the file puts it.
            EXPECT_LE(++page_lines, 22) << name;
        }
    }
}

} // namespace

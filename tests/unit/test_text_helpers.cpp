// The small text helpers: line ends, decimal numbers, and the control bytes
// that no name keeps.
#include <cstdio>
#include <gtest/gtest.h>

#include "startup/text_helpers.h"

namespace {

struct strip_case {
    std::string in, out;
};

TEST(StripLineEnd, CutsAtTabAndDropsTrailingControls) {
    const strip_case cases[] = {
        {"Name\r\n", "Name"},
        {"Name   \n", "Name"},
        {"  Lead kept \x01\x1f", "  Lead kept"},
        {"Before\tafter tab  ", "Before"},
        {"\tall after tab", ""},
        {" \r\n\x05", ""},
        {"", ""},
        {"High \xe9", "High \xe9"}, // bytes above 127 are not controls
        {std::string("A\0 ", 3), "A"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        strip_line_end(text);
        EXPECT_EQ(text, c.out) << "input: " << c.in;
    }
}

TEST(ParseDecimal, ReadsLikeStrtolOnA32BitLong) {
    const struct {
        const char* in;
        long out;
    } cases[] = {
        {"42", 42},
        {"  42abc", 42},
        {"-7\r\n", -7},
        {"+5", 5},
        {"", 0},
        {"abc", 0},
        {"\t 9", 9},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647L - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.in), c.out) << c.in;
}

TEST(StripControlBytes, DropsBytesBelowSpaceAndDelKeepsHighBytes) {
    const strip_case cases[] = {
        {"\x1b[31mRed Baron\x1b[0m", "[31mRed Baron[0m"},
        {"\x01HBright\x01N", "HBrightN"},
        {"Tab\tand\rCR\nLF", "TabandCRLF"},
        {"Del\x7f", "Del"},
        {"Caf\x82 \x9a\xff", "Caf\x82 \x9a\xff"}, // CP437 letters stay
        {"\x01\x02\x1f", ""},
        {"Plain Name", "Plain Name"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        strip_control_bytes(text);
        EXPECT_EQ(text, c.out) << "input: " << c.in;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in.c_str());
        strip_control_bytes(buf);
        EXPECT_EQ(std::string(buf), c.out) << "input: " << c.in;
    }
}

// A host on Linux writes names in UTF-8: they become CP437 and are cut by
// characters; a CP437 name stays as it is.
TEST(NameField, Utf8NamesBecomeCp437CutByCharacters) {
    const struct {
        std::string line;
        size_t max;
        std::string name;
    } cases[] = {
        {"Zo\u00eb M\u00fcller\r\n", 25, "Zo\x89 M\x81ller"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9", 3, "\x82\x82\x82"},
        {"Zo\x89 M\x81ller\r\n", 25, "Zo\x89 M\x81ller"},
        {"\u2554\x1b[31mX", 25, "\xc9[31mX"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_field(c.line, c.max), c.name) << c.line;
}

} // namespace

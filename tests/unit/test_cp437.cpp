// CP437 and UTF-8: the glyph table, the names a host writes in UTF-8, and
// the reader that takes UTF-8 one byte at a time.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Every byte from 0x80 on has a glyph of its own that reads back as it.
TEST(Cp437, EveryHighByteHasItsOwnGlyphThatReadsBack) {
    std::set<uint16_t> seen;
    for (int b = 0x80; b <= 0xFF; ++b) {
        SCOPED_TRACE(b);
        EXPECT_GE(cp437_glyphs[b], 0xA0);
        EXPECT_TRUE(seen.insert(cp437_glyphs[b]).second);
        EXPECT_EQ(cp437_from_code_point(cp437_glyphs[b]), b);
    }
    for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(cp437_glyphs[b], b);
}

TEST(Cp437, KnownGlyphs) {
    struct glyph_case {
        uint8_t byte;
        const char* utf8;
    } cases[] = {
        {0x80, "\u00c7"}, {0x82, "\u00e9"}, {0x89, "\u00eb"}, {0x9E, "\u20a7"}, {0xAB, "\u00bd"},
        {0xB0, "\u2591"}, {0xB3, "\u2502"}, {0xC4, "\u2500"}, {0xC9, "\u2554"}, {0xCE, "\u256c"},
        {0xDB, "\u2588"}, {0xDF, "\u2580"}, {0xE1, "\u00df"}, {0xE3, "\u03c0"}, {0xEC, "\u221e"},
        {0xF8, "\u00b0"}, {0xFB, "\u221a"}, {0xFE, "\u25a0"}, {0xFF, "\u00a0"}, {0x01, "\u263a"},
        {0x03, "\u2665"}, {0x0F, "\u263c"}, {0x1A, "\u2192"}, {0x1F, "\u25bc"}, {0x7F, "\u2302"},
    };
    for (const glyph_case& c : cases) {
        SCOPED_TRACE(int(c.byte));
        std::string out;
        append_utf8(cp437_glyphs[c.byte], &out);
        EXPECT_EQ(out, c.utf8);
    }
}

TEST(Cp437, TerminalControlsAreTheOnesATerminalActsOn) {
    std::string acted;
    for (int b = 0; b < 0x20; ++b)
        if (cp437_terminal_control(uint8_t(b))) acted += char(b);
    EXPECT_EQ(acted, std::string("\0\a\b\t\n\f\r\x1b", 8));
}

// Names from a host: valid UTF-8 with characters above 0x7F becomes CP437;
// ASCII and CP437 bytes (not valid UTF-8) stay as they are.
TEST(Cp437, Utf8NamesBecomeCp437AndOthersStay) {
    struct name_case {
        std::string in, out;
    } cases[] = {
        {"Zo\u00eb M\u00fcller", "Zo\x89 M\x81ller"},
        {"\u00c5sa \u00d8", "\x8f"
                            "sa ?"},
        {"\u65e5\u672c", "??"},
        {"Plain Name", "Plain Name"},
        {"Zo\x89 M\x81ller", "Zo\x89 M\x81ller"},
        {"caf\xc3", "caf\xc3"},                   // cut off in the middle
        {"\xc0\xae\xc3\xa9", "\xc0\xae\xc3\xa9"}, // an overlong form: no UTF-8
        {"\xed\xa0\x80", "\xed\xa0\x80"},         // a surrogate
        {"", ""},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(utf8_to_cp437(c.in), c.out);
    }
}

TEST(Cp437, Cp437TextAsUtf8KeepsAsciiAndControls) {
    EXPECT_EQ(cp437_to_utf8("Zo\x89 \xc9\xcd\xbb\r\n\x01"), "Zo\u00eb \u2554\u2550\u2557\r\n\x01");
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::string one(1, char(b));
        EXPECT_EQ(utf8_to_cp437(cp437_to_utf8(one)), one) << b;
    }
}

TEST(Cp437, DecoderTakesOneByteAtATime) {
    utf8_decoder d;
    uint32_t cp = 0;
    EXPECT_EQ(utf8_feed(&d, 0xE2, &cp), utf8_step::more);
    EXPECT_TRUE(utf8_pending(d));
    EXPECT_EQ(utf8_feed(&d, 0x95, &cp), utf8_step::more);
    EXPECT_EQ(utf8_feed(&d, 0x94, &cp), utf8_step::done);
    EXPECT_EQ(cp, 0x2554u);
    EXPECT_FALSE(utf8_pending(d));
    // A new lead byte breaks off the sequence under way and starts its own.
    EXPECT_EQ(utf8_feed(&d, 0xE2, &cp), utf8_step::more);
    EXPECT_EQ(utf8_feed(&d, 0xC3, &cp), utf8_step::more);
    EXPECT_EQ(utf8_feed(&d, 0xA9, &cp), utf8_step::done);
    EXPECT_EQ(cp, 0xE9u);
    EXPECT_EQ(utf8_feed(&d, 0xF4, &cp), utf8_step::more);
    EXPECT_EQ(utf8_feed(&d, 0x90, &cp), utf8_step::more);
    EXPECT_EQ(utf8_feed(&d, 0x80, &cp), utf8_step::more);
    EXPECT_EQ(utf8_feed(&d, 0x80, &cp), utf8_step::invalid) << "beyond 0x10FFFF";
    EXPECT_EQ(utf8_feed(&d, 0xF5, &cp), utf8_step::invalid);
    EXPECT_EQ(utf8_feed(&d, 'A', &cp), utf8_step::done);
    EXPECT_EQ(cp, uint32_t('A'));
}

} // namespace

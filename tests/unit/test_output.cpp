// The output layer: colour changes, monochrome reduction, attribute codes,
// paging, the line capture and the abort flag.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "console_capture.h"
#include "platform/console.h"
#include "startup/host_session.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

// Each test runs between capture_begin() and capture_end(). out() hands over what was sent since
// the previous out(), so a bare call discards the bytes of the setup steps.
class Output : public ::testing::Test {
  protected:
    console_capture c;
    void SetUp() override { capture_begin(&c); }
    void TearDown() override { capture_end(&c); }
    std::string out() { return capture_output(&c); }
    // This reads the capture as a C string, so it stops at the first zero byte. A test whose
    // capture holds a colour pair of attribute 0 has to use capture_index for the length instead.
    std::string capture() {
        return std::string(reinterpret_cast<const char*>(gw_term.line_capture));
    }
};

struct color_case {
    uint8_t from, to;
    const char* expected;
};

class SetColor : public Output, public ::testing::WithParamInterface<color_case> {};

TEST_P(SetColor, SendsOnlyWhatChanged) {
    const color_case& t = GetParam();
    // The starting attribute is stored directly, so no bytes for it reach the output being
    // compared.
    gw_term.current_attr = t.from;
    set_color(t.to);
    EXPECT_EQ(out(), t.expected);
    EXPECT_EQ(gw_term.current_attr, t.to);
}

// Bright (0x08) and blink (0x80) can be switched off only by a full reset, after which the colours
// start again from 0x07. From 0x1E to 0x06 bright goes, so the reset is sent, then 33 for the
// foreground, and the background is black already. From 0x0F to 0x0C only the foreground differs,
// so 31 is enough. A change to 0x07 is always the bare reset. New parts go out in the order
// bright, blink, foreground, background.
INSTANTIATE_TEST_SUITE_P(
    Table, SetColor,
    ::testing::Values(
        color_case{0x07, 0x07, ""}, color_case{0x1E, 0x1E, ""}, color_case{0x07, 0x0F, "\x1b[1m"},
        color_case{0x0F, 0x0C, "\x1b[31m"}, color_case{0x0F, 0x04, "\x1b[0m\x1b[31m"},
        color_case{0x07, 0x1E, "\x1b[1m\x1b[33m\x1b[44m"}, color_case{0x8F, 0x0F, "\x1b[0m\x1b[1m"},
        color_case{0x8F, 0x07, "\x1b[0m"}, color_case{0x07, 0x87, "\x1b[5m"},
        color_case{0x07, 0x8E, "\x1b[1m\x1b[5m\x1b[33m"}, color_case{0x00, 0x07, "\x1b[0m"},
        color_case{0x1E, 0x07, "\x1b[0m"}, color_case{0x1E, 0x0E, "\x1b[40m"},
        color_case{0x1E, 0x06, "\x1b[0m\x1b[33m"}, color_case{0x07, 0x01, "\x1b[34m"},
        color_case{0x07, 0x00, "\x1b[30m"}, color_case{0x07, 0x70, "\x1b[30m\x1b[47m"},
        color_case{0x17, 0x27, "\x1b[42m"}, color_case{0x02, 0x0A, "\x1b[1m"}));

struct mono_case {
    uint8_t to, shown;
};

class Monochrome : public Output, public ::testing::WithParamInterface<mono_case> {};

TEST_P(Monochrome, ReducesToBlackAndWhite) {
    gw_session.color_enabled = false;
    gw_term.current_attr = 0x07;
    set_color(GetParam().to);
    EXPECT_EQ(gw_term.current_attr, GetParam().shown);
}

// A background other than black becomes white with black text and loses bright, so 0x1E gives
// 0x70. Without a background, a coloured or bright foreground becomes white and keeps bright, so
// 0x0C gives 0x0F. Blink survives both ways: 0x9A gives 0x80 + 0x70 = 0xF0. Black on black stays
// 0x00.
INSTANTIATE_TEST_SUITE_P(Table, Monochrome,
                         ::testing::Values(mono_case{0x1E, 0x70}, mono_case{0x0C, 0x0F},
                                           mono_case{0x04, 0x07}, mono_case{0x8C, 0x8F},
                                           mono_case{0x00, 0x00}, mono_case{0x10, 0x70},
                                           mono_case{0x08, 0x0F}, mono_case{0x9A, 0xF0}));

TEST_F(Output, MonochromeSendsTheReducedColour) {
    gw_session.color_enabled = false;
    gw_term.current_attr = 0x07;
    set_color(0x1E);
    EXPECT_EQ(out(), "\x1b[30m\x1b[47m");
}

// The colour in force must stay at 0x07, since the terminal was told nothing. The capture still
// records the wish: bytes 0 and 1 are the pair that heads the line, and bytes 2 and 3 are 0xFF and
// the attribute asked for.
TEST_F(Output, WithoutAnsiNothingIsSentButTheCaptureKeepsThePair) {
    gw_session.ansi_enabled = false;
    gw_term.current_attr = 0x07;
    set_color(0x1E);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(gw_term.current_attr, 0x07);
    EXPECT_EQ(gw_term.line_capture[2], 0xFF);
    EXPECT_EQ(gw_term.line_capture[3], 0x1E);
    EXPECT_EQ(gw_term.capture_index, 4);
}

struct code_case {
    uint8_t from;
    const char* text;
    uint8_t to;
    const char* shown; // bytes written, colour sequences included
};

class AttributeCodes : public Output, public ::testing::WithParamInterface<code_case> {};

// Both the stored attribute and the bytes are checked, because a code can change nothing and still
// must not be printed.
TEST_P(AttributeCodes, Apply) {
    const code_case& t = GetParam();
    gw_term.current_attr = t.from;
    emit_text(t.text);
    EXPECT_EQ(gw_term.current_attr, t.to) << t.text;
    EXPECT_EQ(out(), t.shown) << t.text;
}

// Literals are split after \x01 where a digit, B or C follows, since the compiler would take that
// character into the hex escape. Digits choose the background in ANSI order, so "1" is red:
// attribute 0x47, sent as 41. "-" resets when bright or blink is on, "_" when blink or a
// background is on, so 0x0F passes "_" unchanged. Letters that aren't codes, and \x01 at the end,
// are printed as they stand. 0xFF takes the next byte as a whole attribute and is dropped when
// none follows.
INSTANTIATE_TEST_SUITE_P(
    Table, AttributeCodes,
    ::testing::Values(
        code_case{0x07, "\x01H\x01R", 0x0C, "\x1b[1m\x1b[31m"},
        code_case{0x07, "\x01h\x01r", 0x0C, "\x1b[1m\x1b[31m"},
        code_case{0x07, "\x01X!", 0x07, "\x01X!"}, code_case{0x07, "\x01x", 0x07, "\x01x"},
        code_case{0x07, "ab\x01", 0x07, "ab\x01"},
        code_case{0x07,
                  "\x01"
                  "8",
                  0x07,
                  "\x01"
                  "8"},
        code_case{0x07, "\x01H\x01-", 0x07, "\x1b[1m\x1b[0m"}, code_case{0x07, "\x01-", 0x07, ""},
        code_case{0x03, "\x01-", 0x03, ""}, code_case{0x0F, "\x01_", 0x0F, ""},
        code_case{0x1F, "\x01_", 0x07, "\x1b[0m"}, code_case{0x87, "\x01_", 0x07, "\x1b[0m"},
        code_case{0x87, "\x01-", 0x07, "\x1b[0m"},
        code_case{0x0E,
                  "\x01"
                  "4",
                  0x1E, "\x1b[44m"},
        code_case{0x0E,
                  "\x01"
                  "4\x01"
                  "0",
                  0x0E, "\x1b[44m\x1b[40m"},
        code_case{0x07,
                  "\x01"
                  "1",
                  0x47, "\x1b[41m"},
        code_case{0x07,
                  "\x01"
                  "2",
                  0x27, "\x1b[42m"},
        code_case{0x07,
                  "\x01"
                  "3",
                  0x67, "\x1b[43m"},
        code_case{0x07,
                  "\x01"
                  "5",
                  0x57, "\x1b[45m"},
        code_case{0x07,
                  "\x01"
                  "6",
                  0x37, "\x1b[46m"},
        code_case{0x07,
                  "\x01"
                  "7",
                  0x77, "\x1b[47m"},
        code_case{0x9F, "\x01K", 0x98, "\x1b[30m"},
        code_case{0x0F,
                  "\x01"
                  "B",
                  0x09, "\x1b[34m"},
        code_case{0x0F, "\x01G", 0x0A, "\x1b[32m"},
        code_case{0x0F,
                  "\x01"
                  "C",
                  0x0B, "\x1b[36m"},
        code_case{0x0F, "\x01M", 0x0D, "\x1b[35m"}, code_case{0x0F, "\x01Y", 0x0E, "\x1b[33m"},
        code_case{0x08, "\x01W", 0x0F, "\x1b[37m"}, code_case{0x07, "\x01I", 0x87, "\x1b[5m"},
        code_case{0x1E, "\x01N", 0x07, "\x1b[0m"}, code_case{0x07, "\x01L", 0x07, "\x1b[2J\x1b[H"},
        code_case{0x07, "ab\xFF", 0x07, "ab"},
        code_case{0x07, "\xFF\x1Ex", 0x1E, "\x1b[1m\x1b[33m\x1b[44mx"}));

// The result is the number of bytes used up: 2 for \x01 and its letter, 1 when the letter is no
// code and \x01 is treated as an ordinary character.
TEST_F(Output, AttributeCodeResults) {
    gw_term.current_attr = 0x07;
    for (const char* letter = "KBGCRMYWHINkbgcrmywhin-_01234567LP"; *letter; ++letter) {
        if (*letter == 'P') continue; // would wait for a key
        EXPECT_EQ(do_attribute_code(uint8_t(*letter)), 2) << *letter;
    }
    for (const char* letter = "XZ89!~ "; *letter; ++letter)
        EXPECT_EQ(do_attribute_code(uint8_t(*letter)), 1);
}

// One key is queued for 30 lines, so a single pause uses it up and the count ends at 30 - 23 = 7.
TEST_F(Output, PagesOnceAfterTheTwentyThirdLine) {
    capture_keys(&c, "x");
    std::string expected;
    for (int i = 1; i <= 30; ++i) {
        emit_fmt_line("line %d", i);
        expected += "line " + std::to_string(i) + "\r\n";
    }
    std::string shown = out();
    size_t prompt = shown.find("[Press any key]");
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_EQ(shown.find("[Press any key]", prompt + 1), std::string::npos);
    EXPECT_EQ(shown.substr(0, shown.find('\x1b')), expected.substr(0, expected.find("line 24")));
    EXPECT_NE(shown.find("line 30\r\n"), std::string::npos);
    EXPECT_EQ(gw_term.line_count, 7);
    EXPECT_FALSE(console_key_waiting());
}

// Lines are counted by their ends and not by wrapping, although 200 characters would fill three
// rows of an 80-column screen.
TEST_F(Output, ALineWiderThanTheScreenCountsOnce) {
    emit_line(std::string(200, 'w').c_str());
    EXPECT_EQ(gw_term.line_count, 1);
    EXPECT_TRUE(lines_pending());
    clear_screen();
    EXPECT_FALSE(lines_pending());
}

TEST_F(Output, FewerThanTwoRowsCountAsTwentyFour) {
    capture_keys(&c, "x");
    for (int rows : {0, 1}) {
        gw_session.screen_rows = uint8_t(rows);
        // Without this, the 22 lines of the first round would carry over and the second round
        // would pause at its first line.
        gw_term.line_count = 0;
        for (int i = 0; i < 22; ++i) emit_crlf();
        EXPECT_EQ(out().find("[Press"), std::string::npos) << int(rows);
    }
    // The key is still waiting after both rounds, so no prompt took it. The next line end is the
    // twenty-third and brings the prompt.
    EXPECT_TRUE(console_key_waiting());
    emit_crlf();
    EXPECT_NE(out().find("[Press any key]"), std::string::npos);
}

TEST_F(Output, FormFeedStartsANewPage) {
    for (int i = 0; i < 20; ++i) emit_crlf();
    emit_char('\f');
    EXPECT_EQ(gw_term.line_count, 0);
}

// After the line end the capture holds the pair FF 07. \x01N sends nothing at 0x07 but still
// records its pair, and \x01H records FF 0F followed by the escape sequence it sent. A replay
// therefore sends bright twice, once from the pair and once from the stored sequence, which does
// no harm.
TEST_F(Output, CaptureHoldsThePromptWithItsColoursAndReplays) {
    set_color(7);
    emit_crlf();
    out();
    emit_text("\x01NEnter your guess: \x01H");
    EXPECT_EQ(capture(), "\xFF\x07\xFF\x07"
                         "Enter your guess: \xFF\x0F\x1b[1m");
    std::string saved = capture();
    // The capture is switched off so that the replay doesn't add itself to the buffer.
    gw_term.capture_enabled = false;
    gw_term.current_attr = 0x0C;
    out();
    emit_text(saved.c_str());
    EXPECT_EQ(out(), "\x1b[0mEnter your guess: \x1b[1m\x1b[1m");
    EXPECT_EQ(gw_term.current_attr, 0x0F);
}

// The pair FF 00 contains a zero byte, so the replay has to go by length and not stop as a C
// string would. Each colour is sent twice, first from its pair and then from the stored sequence,
// as in 30, 30, 0, 0.
TEST_F(Output, ReplayGoesPastAColourPairOfAttributeZero) {
    gw_term.current_attr = 0x07;
    emit_crlf();
    set_color(0);
    set_color(7);
    emit_text("Prompt: ");
    out();
    gw_term.capture_enabled = false;
    emit_line_capture();
    EXPECT_EQ(out(), "\x1b[30m\x1b[30m\x1b[0m\x1b[0mPrompt: ");
}

TEST_F(Output, ReplayWithTheCaptureOnCapturesTheLineOnce) {
    emit_text("abc");
    emit_line_capture();
    std::string held(reinterpret_cast<const char*>(gw_term.line_capture), gw_term.capture_index);
    // The expected text has zero bytes, so its length is given: two copies of a 2-byte pair and
    // "abc", 10 in all. The replay must stop at the end of the line as it stood at the start and
    // not run on into the copy it is adding.
    EXPECT_EQ(held, std::string("\xFF\x00"
                                "abc\xFF\x00"
                                "abc",
                                10));
}

TEST_F(Output, CaptureRestartsAtLineEndsAndAfterFiveHundredTwelveBytes) {
    gw_term.current_attr = 0x0E;
    emit_text("old line\r\nnew");
    EXPECT_EQ(capture(), "\xFF\x0E"
                         "new");
    emit_char('\f');
    EXPECT_EQ(capture(), "\xFF\x0E");
    emit_repeat('a', 600);
    // The pair and 510 letters make 512 bytes, and the capture then restarts with a new pair. The
    // remaining 600 - 510 = 90 letters follow it, so the index is 92.
    EXPECT_EQ(gw_term.capture_index, 2 + 600 - 510);
    EXPECT_EQ(capture(), "\xFF\x0E" + std::string(90, 'a'));
}

TEST_F(Output, BackspaceRemovesTheLastCapturedByteButNotTheHeader) {
    gw_term.current_attr = 0x0E;
    emit_crlf();
    emit_text("ab\b");
    EXPECT_EQ(capture(), "\xFF\x0E"
                         "a");
    // One letter is left, so four of the five backspaces find nothing to remove and must stop at
    // index 2, behind the pair that gives the line its colour.
    emit_repeat('\b', 5);
    EXPECT_EQ(gw_term.capture_index, 2);
    emit_text("z");
    EXPECT_EQ(capture(), "\xFF\x0E"
                         "z");
}

TEST_F(Output, ColourRunsWithoutTextStayInsideTheCapture) {
    emit_repeat('a', 511);
    // Each change stores a pair and a 4-byte sequence, about 6000 bytes in all with no text
    // between them. The size limit must therefore hold when colours are stored too, and the
    // closing zero must stay inside the buffer.
    for (int i = 0; i < 1000; ++i) set_color(uint8_t(i & 1 ? 0x07 : 0x0F));
    EXPECT_LT(gw_term.capture_index, LINE_CAPTURE_SIZE);
    EXPECT_EQ(gw_term.line_capture[gw_term.capture_index], 0);
}

// Unlike a form feed, clear_screen() doesn't restart the capture but adds its sequence to it, so a
// replay clears the screen before showing the prompt.
TEST_F(Output, ClearScreenIsCapturedWithThePromptAfterIt) {
    gw_term.current_attr = 0x07;
    emit_crlf();
    clear_screen();
    emit_text("Guess: ");
    EXPECT_EQ(capture(), "\xFF\x07\x1b[2J\x1b[HGuess: ");
}

TEST_F(Output, AbortStopsTextButNotSingleCharacters) {
    output_aborted = 1;
    emit_text("dropped");
    emit_line("dropped");
    emit_raw("dropped");
    emit_char('x');
    emit_raw_line("gone");
    // The x and the line end of emit_raw_line() get through, while emit_line() loses both its text
    // and its line end.
    EXPECT_EQ(out(), "x\r\n");
}

TEST_F(Output, CtrlCAtAPagingPromptDropsTheRestOfTheText) {
    gw_term.current_attr = 0x07;
    // The key is queued first so that the pause finds it at once. The abort flag is then set in
    // the middle of the string, and the rest of that same string must be dropped.
    capture_keys(&c, "\x03");
    emit_text("before\x01Pafter");
    std::string shown = out();
    EXPECT_EQ(shown.find("after"), std::string::npos);
    EXPECT_EQ(shown.substr(0, 6), "before");
    EXPECT_NE(shown.find("[Press any key]"), std::string::npos);
    EXPECT_TRUE(output_aborted);
}

TEST_F(Output, EmitBufferWritesLikeEmitTextWhileNoKeyWaits) {
    gw_term.current_attr = 0x07;
    std::string text;
    // Each bright code is followed by a reset, so the first run ends at 0x07 again and the second
    // starts from the same colour. There are no line ends, so no paging prompt can take part.
    for (int i = 0; i < 300; ++i) text += i % 7 ? "ab" : "\x01H\x01N";
    emit_text(text.c_str());
    std::string expected = out();
    emit_buffer(text.c_str());
    EXPECT_EQ(out(), expected);
}

TEST_F(Output, EmitBufferStopsBeforeItsFirstByteWhileAKeyWaits) {
    capture_keys(&c, "k");
    emit_buffer("not shown");
    EXPECT_EQ(out(), "");
    // The waiting key is only looked at, so it is still there for whoever reads input next.
    EXPECT_EQ(poll_key(), 'k');
}

// A key typed while the paging prompt waits, behind the one that answers
// it, stops the text before the byte after the prompt.
TEST_F(Output, EmitBufferStopsRightAfterAPauseWhenAnotherKeyWaits) {
    gw_term.current_attr = 0x07;
    // The keys come from a second thread after a delay, because a key waiting at the start would
    // stop the text before its first byte. x then answers the prompt and y is left to stop the
    // rest.
    std::thread typist([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        capture_keys(&c, "xy");
    });
    emit_buffer(("before\x01P" + std::string(100, 'q')).c_str());
    typist.join();
    std::string shown = out();
    EXPECT_EQ(shown.substr(0, 6), "before");
    EXPECT_EQ(shown.find('q'), std::string::npos) << shown;
    EXPECT_EQ(poll_key(), 'y');
}

// The text runs in green, "~" makes the next letter bright white, and the colour from before the
// call is restored at the end. A "~" with nothing after it is printed, and so is \x01H, because
// attribute codes aren't read in menu text.
TEST_F(Output, MenuTextHighlightsTheMarkedLetters) {
    gw_term.current_attr = 0x07;
    emit_menu_text("e~Xpert");
    EXPECT_EQ(out(), "\x1b[32me\x1b[1m\x1b[37mX\x1b[0m\x1b[32mpert\x1b[0m");
    EXPECT_EQ(gw_term.current_attr, 0x07);
    emit_menu_line("A~");
    EXPECT_EQ(out(), "\x1b[32mA~\x1b[0m\r\n");
    emit_menu_text("\x01H");
    EXPECT_EQ(out(), "\x1b[32m\x01H\x1b[0m");
}

TEST_F(Output, MenuColoursAreSettable) {
    gw_term.current_attr = 0x07;
    // The first colour is for the marked letter and the second for the text around it: 0x03 sends
    // 36 at the start, and 0x0C sends 1 and 31 before the Q.
    set_menu_colors(0x0C, 0x03);
    emit_menu_text("~Q");
    EXPECT_EQ(out(), "\x1b[36m\x1b[1m\x1b[31mQ\x1b[0m\x1b[36m\x1b[0m");
    set_prompt_color(0x0E);
    EXPECT_EQ(gw_term.prompt_attr, 0x0E);
}

TEST_F(Output, CursorAndEscapeSequences) {
    // The arguments are column, then row, while the ANSI sequence has the row first, so (1, 15)
    // becomes 15;1.
    cursor_to(1, 15);
    EXPECT_EQ(out(), "\x1b[15;1H");
    emit_csi("K");
    emit_csi("0m");
    clear_screen();
    EXPECT_EQ(out(), "\x1b[K\x1b[0m\x1b[2J\x1b[H");
}

TEST_F(Output, FormattedTextIsCutAtTheBuffer) {
    std::string longer(2000, 'q');
    emit_fmt("%s", longer.c_str());
    // One byte of the buffer goes to the closing zero, so the text is cut one short of its size.
    EXPECT_EQ(out(), std::string(FORMAT_BUFFER_SIZE - 1, 'q'));
    // Codes are read after formatting, so \x01H works even when it comes from an argument.
    emit_fmt_line("%d-%s", 42, "\x01Hx");
    EXPECT_EQ(out(), "42-\x1b[1mx\r\n");
}

TEST_F(Output, RawOutputIsNeitherCountedNorCaptured) {
    gw_term.current_attr = 0x07;
    emit_crlf();
    // The line end above was counted, so the count is cleared to show that the newlines in raw
    // output add nothing. The capture likewise stays at index 2, holding just the pair that opened
    // the line.
    gw_term.line_count = 0;
    out();
    emit_raw("a\nb\x01H");
    emit_raw_line("c");
    EXPECT_EQ(out(), "a\nb\x01Hc\r\n");
    EXPECT_EQ(gw_term.line_count, 0);
    EXPECT_EQ(gw_term.capture_index, 2);
}

TEST_F(Output, RepeatOfZeroWritesNothing) {
    emit_repeat('x', 0);
    emit_repeat('y', 3);
    EXPECT_EQ(out(), "yyy");
}

} // namespace

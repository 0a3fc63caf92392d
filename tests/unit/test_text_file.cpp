// Showing text and screen files: the whole-file path from memory and the
// byte path for long files, keys that stop the display, truncation.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "capture_fixture.h"
#include "platform/console.h"
#include "platform/files.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/text_file.h"

namespace {

constexpr size_t WHOLE_MAX = 32766;
// set_color(0) then set_color(7) from normal: black, then the reset.
const std::string RESET_BEFORE = "\x1b[30m\x1b[0m";
const std::string RESET_AFTER = RESET_BEFORE;

class TextFile : public CaptureTest {
  protected:
    void write(const char* name, const std::string& data) {
        std::ofstream f(name, std::ios::binary);
        f << data;
    }
    long size_of(const char* name) {
        struct stat st;
        return stat(name, &st) == 0 ? long(st.st_size) : -1;
    }
    // A file of exactly length bytes: head, then filler letters.
    std::string sized(const std::string& head, size_t length) {
        return head + std::string(length - head.size(), 'a');
    }
};

TEST_F(TextFile, AColourPairIsAColourFromMemoryAndABlankByteByByte) {
    std::string data = sized("\xFF\x1E", WHOLE_MAX);
    write("SHORT.SCR", data);
    show_text_file("SHORT.SCR", false);
    EXPECT_EQ(out(), RESET_BEFORE + "\x1b[1m\x1b[33m\x1b[44m" + std::string(WHOLE_MAX - 2, 'a') +
                         "\x1b[0m\x1b[30m\x1b[0m");

    data = sized("\xFF\x1E", WHOLE_MAX + 1);
    write("LONG.SCR", data);
    show_text_file("LONG.SCR", false);
    EXPECT_EQ(out(), RESET_BEFORE + " \x1E" + std::string(WHOLE_MAX - 1, 'a') + RESET_AFTER);
    EXPECT_EQ(gw_term.current_attr, 0x07);
}

TEST_F(TextFile, ANulEndsTheDisplayFromMemoryButIsWrittenByteByByte) {
    write("SHORT.SCR", std::string("ab\0cd", 5));
    show_text_file("SHORT.SCR", false);
    EXPECT_EQ(out(), RESET_BEFORE + "ab" + RESET_AFTER);

    write("LONG.SCR", sized(std::string("ab\0cd", 5), WHOLE_MAX + 1));
    show_text_file("LONG.SCR", false);
    std::string shown = out();
    EXPECT_EQ(shown.substr(0, RESET_BEFORE.size() + 5), RESET_BEFORE + std::string("ab\0cd", 5));
    EXPECT_EQ(shown.size(), RESET_BEFORE.size() + WHOLE_MAX + 1 + RESET_AFTER.size());
}

TEST_F(TextFile, AttributeCodesWorkOnBothPaths) {
    const std::string head = "\x01H!\x01X?";
    write("SHORT.SCR", head);
    show_text_file("SHORT.SCR", false);
    EXPECT_EQ(out(), RESET_BEFORE + "\x1b[1m!\x01X?" + "\x1b[0m\x1b[30m\x1b[0m");

    // Byte by byte, a character that is no code is dropped after its 0x01.
    write("LONG.SCR", sized(head, WHOLE_MAX + 1));
    show_text_file("LONG.SCR", false);
    std::string shown = out();
    EXPECT_EQ(shown.substr(0, RESET_BEFORE.size() + 8), RESET_BEFORE + "\x1b[1m!\x01?a");
}

TEST_F(TextFile, ATrailingLeadByteEndsTheFile) {
    write("SHORT.SCR", "x\xFF");
    show_text_file("SHORT.SCR", false);
    EXPECT_EQ(out(), RESET_BEFORE + "x" + RESET_AFTER);

    write("LONG.SCR", std::string(WHOLE_MAX, 'a') + "\x01");
    show_text_file("LONG.SCR", false);
    EXPECT_EQ(out(), RESET_BEFORE + std::string(WHOLE_MAX, 'a') + RESET_AFTER);
}

TEST_F(TextFile, AnEmptyFileWritesOnlyTheResetsAndStaysEmpty) {
    write("EMPTY.SCR", "");
    show_text_file("EMPTY.SCR", true);
    EXPECT_EQ(out(), RESET_BEFORE + RESET_AFTER);
    EXPECT_EQ(size_of("EMPTY.SCR"), 0);
}

TEST_F(TextFile, TruncatesWhenAskedOnBothPaths) {
    for (size_t length : {size_t(40), WHOLE_MAX + 1}) {
        write("MSG.TXT", std::string(length, 'm'));
        show_text_file("MSG.TXT", false);
        EXPECT_EQ(size_of("MSG.TXT"), long(length));
        show_text_file("MSG.TXT", true);
        EXPECT_EQ(size_of("MSG.TXT"), 0) << length;
        out();
    }
}

TEST_F(TextFile, AWaitingKeyStopsTheDisplayFromMemoryAndIsLeftForThePrompt) {
    write("SHORT.SCR", "shown only if no key");
    capture_keys(&c, "k");
    show_text_file("SHORT.SCR", true);
    EXPECT_EQ(out(), RESET_BEFORE + RESET_AFTER);
    EXPECT_TRUE(console_key_waiting());
    EXPECT_EQ(poll_key(), 'k');
    EXPECT_EQ(size_of("SHORT.SCR"), 0);
}

TEST_F(TextFile, AKeyStopsTheByteByByteDisplayAndIsUsedUp) {
    write("LONG.SCR", std::string(WHOLE_MAX + 1, 'a'));
    capture_keys(&c, "k");
    show_text_file("LONG.SCR", false);
    EXPECT_EQ(out(), RESET_BEFORE + RESET_AFTER);
    EXPECT_FALSE(console_key_waiting());
}

TEST_F(TextFile, CtrlCAtAPageDropsTheRestAndLaterOutputIsWhole) {
    std::string data;
    for (int i = 1; i <= 40; ++i) data += "line " + std::to_string(i) + "\r\n";
    for (bool long_file : {false, true}) {
        std::string file = long_file ? sized(data, WHOLE_MAX + 1) : data;
        write("HELP.HLP", file);
        // Ctrl-C arrives once the display waits at its first page end.
        std::thread typist([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            capture_keys(&c, "\x03");
        });
        show_text_file("HELP.HLP", false);
        typist.join();
        EXPECT_FALSE(output_aborted);
        emit_text("after");
        std::string shown = out();
        EXPECT_NE(shown.find("line 23\r\n"), std::string::npos) << long_file;
        EXPECT_NE(shown.find("[Press any key]"), std::string::npos) << long_file;
        EXPECT_EQ(shown.find("line 24"), std::string::npos) << long_file;
        // The closing reset still goes out, so the colour is normal again.
        EXPECT_EQ(shown.substr(shown.size() - 5 - RESET_AFTER.size()), RESET_AFTER + "after")
            << long_file;
    }
}

// Keys typed ahead while the display waits at a page end: the first answers
// the pause, the next stops the display before the following byte. From
// memory it is left for the prompt after the display; byte by byte it is
// used up.
TEST_F(TextFile, AKeyTypedAheadAtAPageStopsTheDisplayRightAfterIt) {
    std::string data;
    for (int i = 1; i <= 40; ++i) data += "line " + std::to_string(i) + "\r\n";
    const std::string erase = std::string(15, '\b') + std::string(15, ' ') + std::string(15, '\b');
    for (bool long_file : {false, true}) {
        write("HELP.HLP", long_file ? sized(data, WHOLE_MAX + 1) : data);
        std::thread typist([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            capture_keys(&c, "xy");
        });
        show_text_file("HELP.HLP", false);
        typist.join();
        std::string shown = out();
        size_t pause = shown.find("[Press any key]");
        ASSERT_NE(pause, std::string::npos) << long_file;
        EXPECT_NE(shown.find("line 23\r\n"), std::string::npos) << long_file;
        EXPECT_EQ(shown.substr(shown.size() - erase.size() - RESET_AFTER.size()),
                  erase + RESET_AFTER)
            << long_file;
        EXPECT_EQ(console_key_waiting(), !long_file);
        if (!long_file) {
            EXPECT_EQ(poll_key(), 'y');
        }
    }
}

TEST_F(TextFile, AMissingFileShowsOnlyTheOpenMessage) {
    show_text_file("NOPE.TXT", true);
    EXPECT_EQ(out(), "Error opening file NOPE.TXT.\r\n");
    EXPECT_EQ(size_of("NOPE.TXT"), -1);
}

TEST_F(TextFile, ASpanShowsItsBytesAndLeavesTheHandleWhereItStopped) {
    std::string data;
    for (size_t i = 0; i < 40000; ++i) data += char('a' + i % 26);
    write("MSG.TXT", data);
    int h = pf_open("MSG.TXT", PF_RDWR);
    ASSERT_GE(h, 0);
    show_text_span(h, 33000);
    EXPECT_EQ(out(), data.substr(0, 33000));
    EXPECT_EQ(pf_seek(h, 0, 1), 33000);

    pf_seek(h, 100, 0);
    capture_keys(&c, "k");
    show_text_span(h, 33000);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(pf_seek(h, 0, 1), 100);

    pf_seek(h, 5, 0);
    show_text_span(h, 10);
    EXPECT_EQ(out(), data.substr(5, 10));
    pf_close(h);
}

} // namespace

namespace {

// Linux editors end lines with LF alone: each such LF goes out as CR LF, on
// both paths, while CR LF pairs stay as they are. An attribute code between
// a CR and its LF leaves the cursor at the line's start: no CR is added.
TEST_F(TextFile, ALoneLfGoesOutAsCrLfOnBothPaths) {
    struct lf_case {
        std::string file, shown;
    } cases[] = {
        {"one\ntwo\n", "one\r\ntwo\r\n"},  {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"\n\nend", "\r\n\r\nend"},        {"mixed\n\r\nends\r", "mixed\r\n\r\nends\r"},
        {"a\r\x01Y\nb", "a\r\x1b[33m\nb"}, {"a\x01Y\nb", "a\x1b[33m\r\nb"},
    };
    for (const lf_case& lc : cases) {
        for (bool long_file : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(lc.file) + (long_file ? " byte by byte" : ""));
            write("LF.TXT", long_file ? sized(lc.file, WHOLE_MAX + 1) : lc.file);
            show_text_file("LF.TXT", false);
            gw_term.current_attr = 0x07;
            EXPECT_EQ(out().substr(0, RESET_BEFORE.size() + lc.shown.size()),
                      RESET_BEFORE + lc.shown);
        }
    }
}

// A SAUCE record of 128 bytes as ANSI editors write it: the id, the
// version, blank-padded text fields and the comment count at offset 104.
std::string sauce_record(int comments) {
    std::string r = "SAUCE00" + std::string(121, ' ');
    r[104] = char(comments);
    r[105] = 0;
    return r;
}

std::string comment_block(int lines) {
    return "COMNT" + std::string(size_t(64 * lines), 'c');
}

// The record, its comment block and the Ctrl-Z before them are never shown,
// from memory or byte by byte; a file without a record at its very end is
// shown whole.
TEST_F(TextFile, ASauceRecordAtTheEndIsNeverShown) {
    const std::string art = "\xc9\xcd\xbb Art\r\n";
    struct sauce_case {
        const char* name;
        std::string tail;  // what follows the art
        std::string shown; // of the tail
    } cases[] = {
        {"record", "\x1a" + sauce_record(0), ""},
        {"no Ctrl-Z", sauce_record(0), ""},
        {"comments", "\x1a" + comment_block(2) + sauce_record(2), ""},
        {"comment count without its block", "\x1a" + sauce_record(3), ""},
        {"comment block that does not fit", "X\x1a" + sauce_record(200), "X"},
        {"no record", "\x1a" + std::string("SAUCE01") + std::string(121, ' '),
         "\x1a" + std::string("SAUCE01") + std::string(121, ' ')},
        {"record not at the end", sauce_record(0) + "more\r\n", sauce_record(0).substr(0, 104)},
    };
    for (const sauce_case& sc : cases) {
        for (bool long_file : {false, true}) {
            SCOPED_TRACE(std::string(sc.name) + (long_file ? " byte by byte" : ""));
            std::string head = long_file ? sized(art, WHOLE_MAX + 1) : art;
            write("ART.SCR", head + sc.tail);
            show_text_file("ART.SCR", false);
            std::string shown = out();
            if (long_file && std::string(sc.name) == "record not at the end") {
                // Byte by byte a NUL is written and the display goes on.
                EXPECT_EQ(shown, RESET_BEFORE + head + sauce_record(0) + "more\r\n" + RESET_AFTER);
                continue;
            }
            EXPECT_EQ(shown, RESET_BEFORE + head + sc.shown + RESET_AFTER);
        }
    }
    write("SHORT.SCR", "SAUCE00 is a word\r\n");
    show_text_file("SHORT.SCR", false);
    EXPECT_EQ(out(), RESET_BEFORE + "SAUCE00 is a word\r\n" + RESET_AFTER);
}

} // namespace

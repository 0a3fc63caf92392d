// The yes/no questions, the number-or-command prompt and the text line.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "capture_fixture.h"
#include "startup/host_session.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/prompts.h"

namespace {

// The capture c and the out() helper used throughout come from CaptureTest. Tests without a table
// run on this class directly, and the table-driven ones derive from it and add their own case
// type.
class Prompts : public CaptureTest {};

// One row of the yes/no table: the keys fed in, the value returned, and the word written after the
// question. Ignored keys leave no echo, so "x?n" must produce just "No".
struct confirm_case {
    const char* keys;
    bool answer;
    const char* word;
};

class Confirm : public Prompts, public ::testing::WithParamInterface<confirm_case> {};

TEST_P(Confirm, Answers) {
    const confirm_case& t = GetParam();
    capture_keys(&c, t.keys);
    bool answer = confirm_yes("Replay same phrase");
    EXPECT_EQ(answer, t.answer) << t.keys;
    // The whole output is compared, so colour codes count too: bold and cyan come before the
    // question, and the reset must come before the answer word, not after it.
    EXPECT_EQ(out(),
              std::string("\x1b[1m\x1b[36mReplay same phrase (Y/n)? \x1b[0m") + t.word + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Confirm,
    ::testing::Values(confirm_case{"y", true, "Yes"}, confirm_case{"Y", true, "Yes"},
                      confirm_case{"\r", true, "Yes"}, confirm_case{"n", false, "No"},
                      confirm_case{"x?n", false, "No"}, confirm_case{"\x03", false, "No"}));

TEST_F(Prompts, ConfirmAfterTheSessionEndedWritesNoAnswer) {
    gw_session.time_left = 0;
    EXPECT_FALSE(confirm_yes("Go on"));
    std::string shown = out();
    EXPECT_EQ(shown.find("Yes"), std::string::npos);
    // The line end is part of the search, so other text that merely contains "No" does not fail
    // the test.
    EXPECT_EQ(shown.find("No\r\n"), std::string::npos);
    // A second question after the end must also return false, with no key supplied for it.
    EXPECT_FALSE(confirm_yes("Go on"));
}

// Attribute 0x0E is already bright, so the question needs just the change to cyan, with no bold
// code. The answer then switches back to yellow (33), and the attribute in force is the same as
// before the call.
TEST_F(Prompts, ConfirmAnswersInTheColourInForce) {
    gw_term.current_attr = 0x0E;
    capture_keys(&c, "y");
    EXPECT_TRUE(confirm_yes("Q"));
    EXPECT_EQ(out(), "\x1b[36mQ (Y/n)? \x1b[33mYes\r\n");
    EXPECT_EQ(gw_term.current_attr, 0x0E);
}

// The result packs three outcomes into one integer: a typed number is returned as itself, a
// command as its negated upper-case character code ('H' is 72, so "h" gives -72), and -1 means no
// answer. Enter on an empty line gives 0.
struct choice_case {
    const char* keys_set;
    int32_t max;
    const char* typed;
    int32_t result;
    const char* echo; // everything written, the closing CR LF included
};

class Choice : public Prompts, public ::testing::WithParamInterface<choice_case> {};

TEST_P(Choice, Reads) {
    const choice_case& t = GetParam();
    capture_keys(&c, t.typed);
    EXPECT_EQ(read_choice(false, t.keys_set, t.max), t.result);
    EXPECT_EQ(out(), t.echo);
}

const char* const MENU = "?CHLDSPNRXQM";

// A digit that would push the value above max is dropped without echo, and typing goes on. With
// max 15, "16" stays at 1. With INT32_MAX, "21474836480" reaches 214748364, refuses the 8
// (2147483648 is one too many) and takes the 0, giving 2147483640. A leading zero is not echoed
// either. Commands count only while no digit stands: "3h" ignores the h, but "3\bh" accepts it
// once the 3 is erased.
INSTANTIATE_TEST_SUITE_P(
    Table, Choice,
    ::testing::Values(
        choice_case{MENU, 15, "16\r", 1, "1\r\n"}, choice_case{MENU, 15, "15\r", 15, "15\r\n"},
        choice_case{MENU, 15, "015\r", 15, "15\r\n"}, choice_case{MENU, 15, "\r", 0, "\r\n"},
        choice_case{MENU, 15, "h", -72, "H\r\n"}, choice_case{MENU, 15, "?", -63, "?\r\n"},
        choice_case{MENU, 15, "3\bh", -72, "3\b \bH\r\n"},
        choice_case{MENU, 15, "3h\r", 3, "3\r\n"}, choice_case{MENU, 15, "\b\b7\r", 7, "7\r\n"},
        choice_case{MENU, 15, "z!5\r", 5, "5\r\n"}, choice_case{MENU, 15, "\x03", -1, "\r\n"},
        choice_case{MENU, INT32_MAX, "12345678901\r", 1234567890, "1234567890\r\n"},
        choice_case{MENU, INT32_MAX, "2147483647\r", INT32_MAX, "2147483647\r\n"},
        choice_case{MENU, INT32_MAX, "21474836480\r", 2147483640, "2147483640\r\n"},
        choice_case{MENU, INT32_MAX, "99999999999\r", 999999999, "999999999\r\n"},
        choice_case{MENU, 0, "5\r", 0, "\r\n"}, choice_case{MENU, 0, "0q", -81, "Q\r\n"},
        choice_case{"QA", 4, "a", -65, "A\r\n"}, choice_case{"QA", 4, "x4\r", 4, "4\r\n"}));

TEST_F(Prompts, ChoiceEndsWithNoAnswerWhenTheSessionEnds) {
    gw_session.time_left = 0;
    EXPECT_EQ(read_choice(false, MENU, 15), -1);
    std::string shown = out();
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\n\r\n");
}

// The Z sits behind 300 other keys and falls outside the part that is kept, so "z" is ignored
// without echo. The A at the front still works, as the second read shows with -65.
TEST_F(Prompts, ChoiceCutsAKeySetThatIsTooLong) {
    std::string keys(300, 'A');
    keys += 'Z';
    capture_keys(&c, "z6\b5\r");
    EXPECT_EQ(read_choice(false, keys.c_str(), 9), 5);
    EXPECT_EQ(out(), "6\b \b5\r\n");
    capture_keys(&c, "a");
    EXPECT_EQ(read_choice(false, keys.c_str(), 9), -65);
}

TEST_F(Prompts, ChoiceServesHotKeysWhenAsked) {
    emit_text("Your choice: ");
    // The literal is split because a hex escape takes every hex digit that follows, so "\x152"
    // would be read as one character.
    capture_keys(&c, "1\x15"
                     "2\r");
    // Drops the prompt text written so far. What is found below can then come only from the redraw
    // after the hot key, not from the first emit_text.
    out();
    EXPECT_EQ(read_choice(true, MENU, 50), 12);
    std::string shown = out();
    // The prompt line comes back with the digit typed before the hot key.
    EXPECT_NE(shown.find("Your choice: 1"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 3), "2\r\n");
}

// accepted is the return value and after is the buffer's content afterwards. When accepted is
// false, after must equal before, since a cancelled edit may not leave half-typed text behind.
struct line_case {
    const char* before;
    int max_len;
    std::string typed;
    bool accepted;
    std::string after;
};

class TextLine : public Prompts, public ::testing::WithParamInterface<line_case> {};

TEST_P(TextLine, Edits) {
    const line_case& t = GetParam();
    // Large enough for the row that asks for 300 characters, where the input stops at 255.
    char buffer[300] = {};
    std::strcpy(buffer, t.before);
    capture_keys(&c, t.typed);
    EXPECT_EQ(read_text_line(buffer, t.max_len, 0x1F), t.accepted) << t.typed;
    EXPECT_EQ(std::string(buffer), t.after);
}

// Typing continues at the end of the old text, so "abc" plus one Backspace gives "ab", and surplus
// Backspaces at the start do nothing. Characters past the limit and control bytes such as 0x02 and
// Tab are dropped, while bytes from 0x80 up are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, TextLine,
    ::testing::Values(line_case{"", 70, "abcde\r", true, "abcde"},
                      line_case{"", 70, "\x1b", false, ""}, line_case{"", 70, "abc\x1b", false, ""},
                      line_case{"", 70, std::string(71, 'x') + "\r", true, std::string(70, 'x')},
                      line_case{"abc", 70, "\b\r", true, "ab"},
                      line_case{"abc", 70, "de\x1b", false, "abc"},
                      line_case{"abc", 70, "\b\b\b\b\bz\r", true, "z"},
                      line_case{"", 70,
                                "\x02"
                                "a\t\r",
                                true, "a"},
                      line_case{"", 70, "\xe9\x80\r", true, "\xe9\x80"},
                      line_case{"keep", 70, "xy\x03", false, "keep"},
                      line_case{"", 300, std::string(260, 'y') + "\r", true,
                                std::string(255, 'y')}));

// Delete erases as Backspace does; 0xFF is kept as the blank it shows, never
// as the lead byte of a colour pair that would eat the next character.
INSTANTIATE_TEST_SUITE_P(DeleteAndBlank, TextLine,
                         ::testing::Values(line_case{"", 70, "abc\x1b[3~\r", true, "ab"},
                                           line_case{"ab", 70, "\x1b[3~\x1b[3~\x1b[3~x\r", true,
                                                     "x"},
                                           line_case{"", 70, "a\xff!\r", true, "a !"}));

TEST_F(Prompts, TextLineDrawsTheFieldAndRedrawsItInTheSurroundingColour) {
    char buffer[16] = "abc";
    capture_keys(&c, "\b\r");
    EXPECT_TRUE(read_text_line(buffer, 5, 0x1F));
    // In order: the field colour, five blanks for the width, five steps back, the old text, and
    // the erased "c". After the reset the cursor steps back over the two remaining letters and
    // "ab" is written again, padded to five columns, so that no coloured cells remain.
    EXPECT_EQ(out(), "\x1b[1m\x1b[44m     \b\b\b\b\babc\b \b\x1b[0m\b\bab   \r\n");
    EXPECT_EQ(gw_term.current_attr, 0x07);
}

TEST_F(Prompts, TextLineCancelledByTheSessionEndKeepsTheOldText) {
    char buffer[16] = "old";
    gw_session.time_left = 0;
    EXPECT_FALSE(read_text_line(buffer, 10, 0x1F));
    EXPECT_STREQ(buffer, "old");
}

// What has reached the caller so far, without flushing the console first.
std::string sent_so_far(console_capture* c) {
    std::string got;
    char buf[4096];
    // In non-blocking mode read fails once nothing more is waiting, which ends the loop; in
    // blocking mode it would hang there. The old flags are put back afterwards for later readers
    // of the same descriptor.
    int flags = fcntl(c->screen_read, F_GETFL);
    fcntl(c->screen_read, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = read(c->screen_read, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    fcntl(c->screen_read, F_SETFL, flags);
    return got;
}

// The prompts take different arguments, so each row wraps its call in a function without
// parameters. The name also becomes the test's name, so it may hold only letters, digits and
// underscores.
struct answer_goes_out_case {
    const char* name;
    const char* keys;
    std::function<void()> prompt;
    const char* last_bytes; // what the caller must have seen as the prompt returns
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failure would print the struct as raw bytes.
void PrintTo(const answer_goes_out_case& t, std::ostream* os) {
    *os << t.name;
}

class AnswerGoesOut : public Prompts, public ::testing::WithParamInterface<answer_goes_out_case> {};

// Whatever the answer starts next may take a while (locks, file calls): the
// keys typed and the end of the prompt line are on the caller's screen by
// the time the prompt hands its answer back, not only at the next wait.
TEST_P(AnswerGoesOut, BeforeThePromptReturns) {
    const answer_goes_out_case& t = GetParam();
    capture_keys(&c, t.keys);
    t.prompt();
    // Must run before out(), which flushes the console and would hide output still held back.
    std::string sent = sent_so_far(&c);
    std::string tail = t.last_bytes;
    // An assertion that stops the test, because with less output than tail the subtraction below
    // would wrap around and substr would throw.
    ASSERT_GE(sent.size(), tail.size()) << sent;
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail) << sent;
    // Nothing may turn up after the flush: the prompt has already sent all it wrote.
    EXPECT_EQ(out(), "");
}

// For the pause, the last bytes are the erasing of its own text: back to the start, blanks over
// it, and back again. The text row checks just the line end, which follows the redrawn field.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerGoesOut,
    ::testing::Values(
        answer_goes_out_case{"number", "12\r", [] { read_choice(false, "NQ", 99); }, "12\r\n"},
        answer_goes_out_case{"command", "n", [] { read_choice(false, "NQ", 99); }, "N\r\n"},
        answer_goes_out_case{"yes", "y", [] { confirm_yes("Replay"); }, "Yes\r\n"},
        answer_goes_out_case{"text", "Hi\r",
                             [] {
                                 char line[16] = "";
                                 read_text_line(line, 10, 0x07);
                             },
                             "\r\n"},
        answer_goes_out_case{"pause", " ", [] { press_any_key(); },
                             "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b               "
                             "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"}),
    [](const testing::TestParamInfo<answer_goes_out_case>& i) { return i.param.name; });

} // namespace

// Keys, time left, inactivity, Ctrl-C, key translation and the hot keys.
#include <gtest/gtest.h>

#include <string>

#include "console_capture.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "startup/host_session.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

// Three line ends, then bright red text, then a reset and two more line ends. The tests compare
// whole output, so an extra colour change would show.
const char* const OUT_OF_TIME =
    "\r\n\r\n\r\n\x1b[1m\x1b[31mSorry, but you've run out of time.\x1b[0m\r\n\r\n";
const char* const ASLEEP =
    "\r\n\r\n\r\n\x1b[1m\x1b[31mSorry, but you seem to be asleep.\x1b[0m\r\n\r\n";

class Input : public ::testing::Test {
  protected:
    console_capture c;
    void SetUp() override {
        capture_begin(&c);
        // Plain grey on black is the known starting colour; the sequences expected in the tests
        // depend on what was in force before.
        gw_term.current_attr = 0x07;
    }
    // The clock offset is global, so a test that moved the clock must not pass its time on to the
    // next one.
    void TearDown() override {
        pf_set_clock_offset(0);
        capture_end(&c);
    }
    std::string out() { return capture_output(&c); }
    // Moves the clock to this many seconds after the session start.
    void at(int64_t seconds) { pf_set_clock_offset(seconds); }
    // Keys written to the pipe are there at once, but a polled read may need
    // a second look while an escape sequence is completed.
    int next_key() {
        for (int i = 0; i < 50; ++i) {
            int k = poll_key();
            if (k != 0) return k;
        }
        // After 50 empty polls the result is 0, so a key that never arrives makes a test fail
        // instead of hang.
        return 0;
    }
};

TEST_F(Input, SysopIsSecurityNinetyOrMore) {
    // 89 and 90 stand on either side of the limit, and 255 is the largest value the byte can hold.
    for (auto [level, sysop] : {std::pair{0, false}, {89, false}, {90, true}, {255, true}}) {
        gw_session.security_level = uint8_t(level);
        EXPECT_EQ(is_sysop(), sysop) << level;
    }
}

// The time left counts from the session start, not from the last key.
TEST_F(Input, TimeLeftCountsFromTheSessionStartAndStopsAtZero) {
    gw_session.time_left = 100;
    at(99);
    // Renewing the last key time keeps the idle check out of the way, so the result depends on the
    // time left alone. At 99 one second of the 100 remains; at 4000 the time is long past.
    gw_session.last_key_time = pf_now_seconds();
    EXPECT_TRUE(check_time());
    at(4000);
    gw_session.last_key_time = pf_now_seconds();
    EXPECT_FALSE(check_time());
    EXPECT_EQ(out(), OUT_OF_TIME);
}

TEST_F(Input, IdleBellsAtTwoHundredFortySecondsOnceUntilTheNextKey) {
    at(239);
    EXPECT_TRUE(check_time());
    EXPECT_EQ(out(), "");
    capture_keys(&c, "a");
    EXPECT_EQ(next_key(), 'a');
    // The key at 239 s starts the idle count again.
    at(239 + 239);
    EXPECT_TRUE(check_time());
    EXPECT_EQ(out(), "");
    // The last key came at 239, so the clock must reach 479 for 240 idle seconds. One second
    // earlier there was no bell.
    at(239 + 240);
    EXPECT_TRUE(check_time());
    EXPECT_EQ(out(), "\a\a\a\a\a");
    EXPECT_TRUE(gw_input.idle_warned);
    // The warned flag keeps a second check at the same moment from ringing again; the next key
    // clears it.
    EXPECT_TRUE(check_time());
    EXPECT_EQ(out(), "");
    capture_keys(&c, "b");
    EXPECT_EQ(next_key(), 'b');
    EXPECT_FALSE(gw_input.idle_warned);
    at(239 + 240 + 240);
    EXPECT_TRUE(check_time());
    EXPECT_EQ(out(), "\a\a\a\a\a");
}

TEST_F(Input, AsleepAtThreeHundredSecondsAlwaysAfterTheBells) {
    // 400 is past both limits, yet the first check just rings. The session ends at the check after
    // that, so a caller gets the warning even when nobody looked at the clock in between.
    at(400);
    EXPECT_TRUE(check_time());
    EXPECT_EQ(out(), "\a\a\a\a\a");
    EXPECT_FALSE(check_time());
    EXPECT_EQ(out(), ASLEEP);
    EXPECT_TRUE(gw_input.session_over);
    EXPECT_FALSE(check_time());
    EXPECT_EQ(out(), "");
    EXPECT_EQ(poll_key(), 0);
}

TEST_F(Input, BetweenBellsAndAsleepTheSessionGoesOn) {
    at(240);
    EXPECT_TRUE(check_time());
    // 299 is the last second before the end, and no second set of bells may sound there, as the
    // single string below confirms.
    at(299);
    EXPECT_TRUE(check_time());
    at(300);
    EXPECT_FALSE(check_time());
    EXPECT_EQ(out(), std::string("\a\a\a\a\a") + ASLEEP);
}

TEST_F(Input, AClockThatWentBackIsNotIdle) {
    // The idle time comes out as -1000 and must count as below the limits, not as a huge unsigned
    // number.
    at(-1000);
    EXPECT_TRUE(check_time());
    EXPECT_EQ(out(), "");
}

TEST_F(Input, OutOfTimeEndsTheSessionOnce) {
    gw_session.time_left = 0;
    gw_term.line_count = 5;
    EXPECT_FALSE(check_time());
    EXPECT_EQ(out(), OUT_OF_TIME);
    EXPECT_FALSE(check_time());
    EXPECT_EQ(out(), "");
    // Once the session is over, waiting for a key returns 0 at once instead of blocking.
    EXPECT_EQ(await_key(false), 0);
}

TEST_F(Input, TimeRunsOutDuringTheSession) {
    // The test sets no time of its own: the session it starts with has 3600 seconds, so 3599 is
    // the last good one.
    at(3599);
    gw_session.last_key_time = pf_now_seconds();
    EXPECT_TRUE(check_time());
    at(3600);
    EXPECT_FALSE(check_time());
    EXPECT_EQ(out(), OUT_OF_TIME);
}

TEST_F(Input, ASysopNeverRunsOutOfTimeButFallsAsleep) {
    gw_session.security_level = 90;
    // Zero time left would end the session of any caller below level 90. The exemption covers the
    // time limit and not the idle limit, as the rest shows.
    gw_session.time_left = 0;
    EXPECT_TRUE(check_time());
    at(300);
    EXPECT_TRUE(check_time());
    EXPECT_FALSE(check_time());
    EXPECT_EQ(out(), std::string("\a\a\a\a\a") + ASLEEP);
}

TEST_F(Input, ALostConnectionEndsTheSessionSilently) {
    close(c.keys_write);
    c.keys_write = -1;
    // End of input is seen on the next look at the keys.
    for (int i = 0; i < 50 && !gw_input.session_over; ++i) poll_key();
    EXPECT_TRUE(gw_input.session_over);
    EXPECT_FALSE(check_time());
    EXPECT_EQ(out(), "");
}

TEST_F(Input, AKeyRenewsTheLastKeyTime) {
    at(100);
    capture_keys(&c, "k");
    EXPECT_EQ(next_key(), 'k');
    // The stored time is the shifted clock's, so idle and key times are measured on the same
    // clock.
    EXPECT_EQ(gw_session.last_key_time, pf_now_seconds());
}

TEST_F(Input, CtrlCSetsTheAbortAndEveryPollReturnsThreeWhileItStays) {
    capture_keys(&c, "\x03");
    EXPECT_EQ(next_key(), 3);
    EXPECT_TRUE(output_aborted);
    // Nothing is in the pipe now; the abort flag alone produces the 3. It goes on until a caller
    // clears the flag.
    EXPECT_EQ(poll_key(), 3);
    // A key typed meanwhile is taken and reads as 3 too.
    capture_keys(&c, "z");
    EXPECT_EQ(poll_key(), 3);
    EXPECT_FALSE(console_key_waiting());
    output_aborted = 0;
    EXPECT_EQ(poll_key(), 0);
}

TEST_F(Input, CtrlCAtAwaitKeyIsTheKeyThreeAndCancelsASetWait) {
    capture_keys(&c, "\x03");
    EXPECT_EQ(await_key(false), 3);
    EXPECT_TRUE(output_aborted);
    capture_keys(&c, "\x03");
    // The set wait turns the 3 into 0, so its caller must look at output_aborted to tell an abort
    // from a session that ended.
    EXPECT_EQ(await_key_in_set(false, "AB"), 0);
    EXPECT_TRUE(output_aborted);
}

TEST_F(Input, AwaitKeyClearsAPendingAbort) {
    // Left set, the flag would turn the 'q' into a 3, so it has to be cleared before the wait
    // begins.
    output_aborted = 1;
    capture_keys(&c, "q");
    EXPECT_EQ(await_key(false), 'q');
    EXPECT_FALSE(output_aborted);
}

TEST_F(Input, AwaitKeyInSetUpperCasesAndSkipsOtherKeys) {
    // 'x' and '1' are read and dropped without an echo, and 'b' matches as 'B'.
    capture_keys(&c, "x1b");
    EXPECT_EQ(await_key_in_set(false, "AB"), 'B');
    EXPECT_EQ(out(), "");
    capture_keys(&c, "\r");
    EXPECT_EQ(await_key_in_set(false, "Q\r"), 13);
}

// A value of 0 marks a sequence that must produce no key.
struct key_case {
    const char* typed;
    int value;
};

// Input is already a test fixture, so the parameter comes in through the interface class;
// TestWithParam would add a second Test base.
class KeyTranslation : public Input, public ::testing::WithParamInterface<key_case> {};

TEST_P(KeyTranslation, ScanCodesBecomeKeyValues) {
    // The "!" behind the sequence is a marker: it must come next, which shows that the sequence
    // was consumed whole and left no stray bytes.
    capture_keys(&c, std::string(GetParam().typed) + "!");
    int first = next_key();
    if (GetParam().value == 0) {
        EXPECT_EQ(first, '!') << "a key without meaning is ignored";
    } else {
        EXPECT_EQ(first, GetParam().value);
        EXPECT_EQ(next_key(), '!');
    }
}

// Some values coincide with ordinary keys: Down gives 13 like Enter, and the DEL byte gives 8,
// while the Delete key gives 127.
INSTANTIATE_TEST_SUITE_P(Table, KeyTranslation,
                         ::testing::Values(key_case{"\x1b[H", 2}, key_case{"\x1b[A", 30},
                                           key_case{"\x1b[D", 29}, key_case{"\x1b[C", 6},
                                           key_case{"\x1b[F", 5}, key_case{"\x1b[B", 13},
                                           key_case{"\x1b[2~", 31}, key_case{"\x1b[3~", 127},
                                           key_case{"\x1b[5~", 0}, key_case{"\x1bOA", 30},
                                           key_case{"\x7f", 8}));

TEST_F(Input, WithoutHotKeysCtrlPCtrlUAndUpAreOrdinaryKeys) {
    capture_keys(&c, "\x10\x15\x1b[A");
    std::vector<int> keys;
    for (int i = 0; i < 3; ++i) keys.push_back(await_key(false));
    EXPECT_EQ(keys, (std::vector<int>{16, 21, 30}));
    EXPECT_EQ(out(), "");
}

TEST_F(Input, ReadKeyStartsANewPage) {
    gw_term.line_count = 9;
    // No key is waiting here, so the line count is reset even when nothing is read.
    read_key(false);
    EXPECT_EQ(gw_term.line_count, 0);
}

TEST_F(Input, CtrlURedrawsThePromptLineAfterTheNodeList) {
    // A new line empties the line capture, so it holds just the prompt that follows.
    emit_crlf();
    emit_text("\x01HChoice: 12");
    // Copied before the hot key runs, because serving it writes other lines; the capture must be
    // the same again afterwards.
    std::string prompt_capture(reinterpret_cast<const char*>(gw_term.line_capture));
    out();
    capture_keys(&c, "\x15");
    int k = read_key(true);
    EXPECT_FALSE(console_key_waiting());
    EXPECT_EQ(k, 0) << "a served hot key reads as no key";
    std::string shown = out();
    EXPECT_NE(shown.find("No other active nodes."), std::string::npos) << shown;
    ASSERT_GE(shown.size(), 6u);
    EXPECT_EQ(shown.substr(0, 4), "\r\n\r\n");
    // The prompt again, in its colours: the captured bright change and the
    // literal sequence that followed it, then the text with its digits.
    const std::string tail = "\x1b[1m\x1b[1mChoice: 12";
    ASSERT_GE(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
    EXPECT_NE(shown.rfind("\r\n", shown.size() - tail.size()), std::string::npos);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gw_term.line_capture)), prompt_capture);
    EXPECT_TRUE(gw_term.capture_enabled);
    EXPECT_EQ(gw_term.line_count, 0);
    // The bright bit 08h added to the starting 07h gives 0Fh, the colour the prompt left.
    EXPECT_EQ(gw_term.current_attr, 0x0F);
}

// Ctrl-P and the Up key both open the message dialogue (here it finds no
// other node to write to) and then write the prompt line again.
TEST_F(Input, CtrlPAndUpAreTheMessageHotKey) {
    for (const char* key : {"\x10", "\x1b[A"}) {
        emit_crlf();
        emit_text("Choice: 7");
        out();
        capture_keys(&c, key);
        EXPECT_EQ(read_key(true), 0) << key;
        EXPECT_FALSE(console_key_waiting()) << key;
        std::string shown = out();
        EXPECT_EQ(shown.substr(0, 4), "\r\n\r\n") << key;
        EXPECT_NE(shown.find("No other active nodes."), std::string::npos) << shown;
        // Eleven characters are the line end and the nine of "Choice: 7", so the prompt must stand
        // on a line of its own at the very end.
        EXPECT_EQ(shown.substr(shown.size() - 11), "\r\nChoice: 7") << key;
        EXPECT_FALSE(gw_input.hot_key_busy);
        EXPECT_TRUE(gw_term.capture_enabled);
    }
}

TEST_F(Input, MessageHotKeyIsDroppedWhileItIsBeingServed) {
    // Set by hand to act as a dialogue in progress. The key is taken without output, and the flag
    // must stay set because the outer dialogue still owns it.
    gw_input.hot_key_busy = true;
    capture_keys(&c, "\x10");
    EXPECT_EQ(read_key(true), 0);
    EXPECT_FALSE(console_key_waiting());
    EXPECT_EQ(out(), "");
    EXPECT_TRUE(gw_input.hot_key_busy);
}

TEST_F(Input, PressAnyKeyPromptsAndErasesItself) {
    gw_term.line_count = 12;
    capture_keys(&c, "x");
    press_any_key();
    // "[Press any key]" has 15 characters: 15 backspaces return to its start, 15 spaces blank it
    // and 15 more backspaces put the cursor back.
    EXPECT_EQ(out(), "\x1b[1m\x1b[31m[Press any key]\x1b[0m" + std::string(15, '\b') +
                         std::string(15, ' ') + std::string(15, '\b'));
    EXPECT_EQ(gw_term.line_count, 0);
    EXPECT_EQ(gw_term.current_attr, 0x07);
    EXPECT_FALSE(console_key_waiting());
}

TEST_F(Input, PressAnyKeyRestoresTheColourInForce) {
    // 1Eh is bright yellow on blue. The prompt is on black and needs a reset first; afterwards
    // bright is still on, so yellow and blue are enough to restore the colour.
    gw_term.current_attr = 0x1E;
    capture_keys(&c, "x");
    press_any_key();
    std::string shown = out();
    EXPECT_EQ(shown.substr(0, 4), "\x1b[0m");
    EXPECT_NE(shown.find("[Press any key]\x1b[33m\x1b[44m\b"), std::string::npos);
    EXPECT_EQ(gw_term.current_attr, 0x1E);
}

TEST_F(Input, PressAnyKeyReturnsWhenTheSessionEnds) {
    // No key is ever sent, so the pause can return only because the time check ends the session.
    gw_session.time_left = 0;
    press_any_key();
    EXPECT_TRUE(gw_input.session_over);
    EXPECT_NE(out().find("run out of time"), std::string::npos);
}

TEST_F(Input, CtrlCEndsThePauseAndStaysSet) {
    capture_keys(&c, "\x03");
    press_any_key();
    // The flag outlives the pause, so the caller can still see that the output was to be stopped.
    EXPECT_TRUE(output_aborted);
}

} // namespace

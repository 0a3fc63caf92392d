// The key-sequence parser on its own: terminal sequences as PC keys, the
// Enter pairs, DEL, UTF-8 characters, the pending lone ESC, and the same
// keys however the bytes are split between reads.
#include "platform/key_parser.h"
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct key_case {
    const char* name;
    std::string bytes;
    std::vector<console_key> keys;
    bool utf8 = false;
};

std::string shown(const std::vector<console_key>& keys) {
    std::string out;
    for (const console_key& k : keys)
        out += "{" + std::to_string(k.ch) + "," + std::to_string(k.scan) + "}";
    return out;
}

console_key ch(int c) {
    return console_key{uint8_t(c), 0};
}
console_key scan(uint8_t s) {
    return console_key{0, s};
}

std::vector<console_key> take_all(key_parser* p) {
    std::vector<console_key> got(p->keys.begin(), p->keys.end());
    p->keys.clear();
    return got;
}

// Every case ends with a complete key, so nothing is left pending.
const std::vector<key_case>& cases() {
    static const std::vector<key_case> table = {
        {"arrows",
         "\x1b[A\x1b[B\x1b[C\x1b[D",
         {scan(SCAN_UP), scan(SCAN_DOWN), scan(SCAN_RIGHT), scan(SCAN_LEFT)}},
        {"esc_o_forms",
         "\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF",
         {scan(SCAN_UP), scan(SCAN_DOWN), scan(SCAN_RIGHT), scan(SCAN_LEFT), scan(SCAN_HOME),
          scan(SCAN_END)}},
        {"home_end_ins_del",
         "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[2~\x1b[3~",
         {scan(SCAN_HOME), scan(SCAN_END), scan(SCAN_HOME), scan(SCAN_END), scan(SCAN_INS),
          scan(SCAN_DEL)}},
        {"unknown_sequences_swallowed_whole",
         "a\x1b[1;5A\x1bOP\x1b[[A\x1b[15~b",
         {ch('a'), ch('b')}},
        {"esc_then_letter_is_esc_key_then_letter", "\x1bx", {ch(KEY_ESC), ch('x')}},
        {"broken_sequence_keeps_the_byte_that_broke_it", "\x1b[1\r", {ch(KEY_ENTER)}},
        {"new_esc_breaks_old_sequence", "\x1b[\x1b[A", {scan(SCAN_UP)}},
        {"cr_lf_is_one_enter", "a\r\nb", {ch('a'), ch(KEY_ENTER), ch('b')}},
        {"cr_nul_is_one_enter", std::string("a\r\0b", 4), {ch('a'), ch(KEY_ENTER), ch('b')}},
        {"lf_alone_is_enter", "\n\n", {ch(KEY_ENTER), ch(KEY_ENTER)}},
        {"cr_cr_is_two_enters", "\r\r\n", {ch(KEY_ENTER), ch(KEY_ENTER)}},
        {"stray_nul_is_no_key", std::string("a\0b", 3), {ch('a'), ch('b')}},
        {"del_is_backspace", "ab\x7f", {ch('a'), ch('b'), ch(KEY_BACKSPACE)}},
        {"cp437_byte_passes_without_utf8", "\x82\xdb", {ch(0x82), ch(0xDB)}},
        {"utf8_letter_becomes_its_cp437_byte",
         "caf\xc3\xa9",
         {ch('c'), ch('a'), ch('f'), ch(0x82)},
         true},
        {"utf8_block_becomes_its_cp437_byte", "\xe2\x96\x88!", {ch(0xDB), ch('!')}, true},
        {"utf8_without_cp437_form_is_no_key", "\xe2\x82\xac!", {ch('!')}, true},
        {"ascii_breaks_off_a_utf8_character", "\xc3z\xc3\xa9", {ch('z'), ch(0x82)}, true},
        {"del_stays_backspace_under_utf8", "\x7f", {ch(KEY_BACKSPACE)}, true},
    };
    return table;
}

struct KeyParserCases : ::testing::TestWithParam<key_case> {};

TEST_P(KeyParserCases, WholeInput) {
    const key_case& c = GetParam();
    key_parser p;
    key_parser_set_utf8(&p, c.utf8);
    key_parser_feed(&p, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(shown(take_all(&p)), shown(c.keys));
    EXPECT_TRUE(p.raw.empty());
    EXPECT_FALSE(p.escape_pending);
}

// A read may end anywhere: inside a sequence, between CR and LF, in the
// middle of a UTF-8 character. The keys must not depend on where.
TEST_P(KeyParserCases, SplitAtEveryBoundary) {
    const key_case& c = GetParam();
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
        key_parser p;
        key_parser_set_utf8(&p, c.utf8);
        key_parser_feed(&p, c.bytes.data(), cut);
        key_parser_feed(&p, c.bytes.data() + cut, c.bytes.size() - cut);
        EXPECT_EQ(shown(take_all(&p)), shown(c.keys)) << "cut after byte " << cut;
    }
}

TEST_P(KeyParserCases, OneByteAtATime) {
    const key_case& c = GetParam();
    key_parser p;
    key_parser_set_utf8(&p, c.utf8);
    for (char b : c.bytes) key_parser_feed(&p, &b, 1);
    EXPECT_EQ(shown(take_all(&p)), shown(c.keys));
}

INSTANTIATE_TEST_SUITE_P(Table, KeyParserCases, ::testing::ValuesIn(cases()),
                         [](const auto& test) { return std::string(test.param.name); });

// The caller decides when a pending ESC has waited long enough; the parser
// only says when that wait begins.
TEST(KeyParserEscape, LoneEscIsTheEscKeyOnlyWhenSettled) {
    key_parser p;
    EXPECT_TRUE(key_parser_feed(&p, "\x1b", 1));
    EXPECT_TRUE(p.keys.empty());
    EXPECT_TRUE(p.escape_pending);
    key_parser_settle_escape(&p);
    EXPECT_EQ(shown(take_all(&p)), shown({ch(KEY_ESC)}));
    EXPECT_FALSE(p.escape_pending);
    EXPECT_TRUE(p.raw.empty());
}

TEST(KeyParserEscape, SequenceCutShortIsDroppedWhenSettled) {
    key_parser p;
    key_parser_feed(&p, "\x1b[1", 3);
    key_parser_settle_escape(&p);
    EXPECT_TRUE(p.keys.empty());
    EXPECT_TRUE(p.raw.empty());
    key_parser_feed(&p, "~", 1);
    EXPECT_EQ(shown(take_all(&p)), shown({ch('~')}));
}

TEST(KeyParserEscape, SettlingWithNothingPendingAddsNothing) {
    key_parser p;
    key_parser_feed(&p, "a", 1);
    key_parser_settle_escape(&p);
    EXPECT_EQ(shown(take_all(&p)), shown({ch('a')}));
}

// The wait runs from when the sequence began: more of the same sequence
// does not restart it, a new sequence after a finished key does.
TEST(KeyParserEscape, WaitRestartsOnlyForANewSequence) {
    key_parser p;
    EXPECT_TRUE(key_parser_feed(&p, "\x1b", 1));
    EXPECT_FALSE(key_parser_feed(&p, "[", 1));
    EXPECT_FALSE(key_parser_feed(&p, "1", 1));
    EXPECT_TRUE(key_parser_feed(&p, "~\x1b", 2)); // a finished key, then a new ESC
    EXPECT_TRUE(p.escape_pending);
    EXPECT_EQ(shown(take_all(&p)), shown({scan(SCAN_HOME)}));
    EXPECT_FALSE(key_parser_feed(&p, "A", 1)); // ESC A: Esc key, 'A', nothing pending
    EXPECT_FALSE(p.escape_pending);
    EXPECT_EQ(shown(take_all(&p)), shown({ch(KEY_ESC), ch('A')}));
}

TEST(KeyParserState, ResetDropsTheLineButKeepsUtf8) {
    key_parser p;
    key_parser_set_utf8(&p, true);
    key_parser_feed(&p, "a\r\xc3\x1b[", 6);
    key_parser_reset(&p);
    EXPECT_TRUE(p.keys.empty());
    EXPECT_TRUE(p.raw.empty());
    EXPECT_FALSE(p.escape_pending);
    key_parser_feed(&p, "\n\xa9\xc3\xa9", 4); // no CR before, no half character
    EXPECT_EQ(shown(take_all(&p)), shown({ch(KEY_ENTER), ch(0x82)}));
}

} // namespace

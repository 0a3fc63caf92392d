// The phrase table: record layout, draws and replacement, wrapping, the
// listings and choice checks, bad files, and several nodes (processes)
// drawing, stamping and rebuilding at once.
#include "capture_fixture.h"
#include "game/phrase_lists.h"
#include "game/phrase_table.h"
#include "game/sentences.h"
#include "platform/clock.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "players/players.h"
#include "startup/host_session.h"
#include "startup/rng.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_bytes.h"
#include "game_records.h"
#include "other_node.h"
#include "range_locks.h"

namespace {

phrase_rec make_rec(int sentence, const char* text, int shown, int total, int last_player,
                    int32_t seq, int being_played) {
    phrase_rec r;
    memset(&r, 0, sizeof r);
    r.sentence_number = int16_t(sentence);
    r.letters_shown = int16_t(shown);
    r.letters_total = int16_t(total);
    r.last_player = int16_t(last_player);
    r.solve_seq = seq;
    r.being_played = int16_t(being_played);
    snprintf(r.phrase_text, sizeof r.phrase_text, "%s", text);
    for (size_t i = 0; text[i]; ++i)
        r.shown_text[i] = is_letter(text[i]) && int(i) >= shown ? '_' : text[i];
    return r;
}

std::string table_bytes(int count, int32_t next_seq, const std::vector<phrase_rec>& recs) {
    return phrase_table_bytes({int16_t(count), next_seq}, recs);
}

sentence_index_rec index_record(int n) {
    std::string idx = read_bytes(INDEX_FILE);
    sentence_index_rec r = {0, 0};
    size_t at = INDEX_HEADER_SIZE + size_t(n - 1) * INDEX_RECORD_SIZE;
    if (at + INDEX_RECORD_SIZE <= idx.size())
        r = decode_index_rec(reinterpret_cast<const uint8_t*>(idx.data() + at));
    return r;
}

int in_use_count() {
    std::string idx = read_bytes(INDEX_FILE);
    int n = 0;
    for (size_t at = INDEX_HEADER_SIZE; at + INDEX_RECORD_SIZE <= idx.size();
         at += INDEX_RECORD_SIZE)
        if (decode_index_rec(reinterpret_cast<const uint8_t*>(idx.data() + at)).in_use != 0) ++n;
    return n;
}

phrase_header file_header() {
    std::string t = read_bytes(PHRASE_TABLE_FILE);
    t.resize(std::max<size_t>(t.size(), PHRASE_HEADER_SIZE), '\0');
    return decode_phrase_header(reinterpret_cast<const uint8_t*>(t.data()));
}

// True when another handle holds a lock anywhere in the table.
bool table_locked() {
    return held_elsewhere(PHRASE_TABLE_FILE, F_WRLCK, 0, 1 << 20);
}

// The text of a screen without its ANSI colour sequences.
std::string without_colour(const std::string& screen) {
    std::string out;
    for (size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] != '\x1b') {
            out += screen[i];
            continue;
        }
        if (i + 1 < screen.size() && screen[i + 1] == '[') ++i;
        while (i + 1 < screen.size() && !isalpha(static_cast<unsigned char>(screen[i + 1]))) ++i;
        ++i;
    }
    return out;
}

class PhraseTable : public ExpectedOutputTest {
  protected:
    void SetUp() override {
        ExpectedOutputTest::SetUp();
        rng_seed(4242);
    }
    void TearDown() override {
        close_game_data();
        if (gw_player_file >= 0) pf_close(gw_player_file);
        gw_player_file = -1;
        ExpectedOutputTest::TearDown();
    }
    // A board of sentences, the index built and the table empty.
    void open_with(const std::string& source, int capacity) {
        write_bytes(SENTENCE_FILE, source);
        write_bytes(PHRASE_TABLE_FILE, table_bytes(0, 0, {}));
        ASSERT_TRUE(open_game_data(capacity));
    }
    void players(const std::vector<const char*>& names) {
        player_file_header h = {};
        h.player_count = uint16_t(names.size());
        std::vector<player_rec> recs;
        for (size_t i = 0; i < names.size(); ++i) {
            player_rec p = {};
            p.user_number = int16_t(i + 1);
            p.record_number = int16_t(i + 1);
            snprintf(p.name, sizeof p.name, "%s", names[i]);
            recs.push_back(p);
        }
        write_bytes(PLAYER_FILE, player_file_bytes(h, recs));
        gw_player_file = pf_open(PLAYER_FILE, PF_RDWR);
        ASSERT_GE(gw_player_file, 0);
    }
    // Solves slot n the way a play does: stamp, then the locked write.
    void solve(int n) {
        phrase_rec rec;
        ASSERT_EQ(read_phrase(n, &rec, false), PHRASE_RECORD_SIZE);
        rec.letters_shown = rec.letters_total;
        rec.last_player = 1;
        stamp_solved(&rec);
        phrase_rec scratch;
        read_phrase(n, &scratch, true);
        write_phrase(n, &rec);
    }
};

TEST(PhraseRecords, DecodeAndEncodeAHandWrittenImage) {
    uint8_t header[PHRASE_HEADER_SIZE] = {0x03, 0x00, 0x15, 0xCD, 0x5B, 0x07};
    phrase_header h = decode_phrase_header(header);
    EXPECT_EQ(h.phrase_count, 3);
    EXPECT_EQ(h.next_solve_seq, 123456789);
    uint8_t hout[PHRASE_HEADER_SIZE];
    encode_phrase_header(h, hout);
    EXPECT_EQ(0, memcmp(hout, header, PHRASE_HEADER_SIZE));

    uint8_t image[PHRASE_RECORD_SIZE] = {};
    const uint8_t fields[14] = {0x2A, 0x01, 0x02, 0x00, 0x05, 0x00, 0x07,
                                0x00, 0xFF, 0xC9, 0x9A, 0x3B, 0xFF, 0xFF};
    memcpy(image, fields, sizeof fields);
    memcpy(image + 14, "Hello", 5);
    memcpy(image + 270, "He___", 5);
    phrase_rec r = decode_phrase_rec(image);
    EXPECT_EQ(r.sentence_number, 298);
    EXPECT_EQ(r.letters_shown, 2);
    EXPECT_EQ(r.letters_total, 5);
    EXPECT_EQ(r.last_player, 7);
    EXPECT_EQ(r.solve_seq, 999999999);
    EXPECT_EQ(r.being_played, -1);
    EXPECT_STREQ(r.phrase_text, "Hello");
    EXPECT_STREQ(r.shown_text, "He___");
    uint8_t out[PHRASE_RECORD_SIZE];
    encode_phrase_rec(r, out);
    EXPECT_EQ(0, memcmp(out, image, PHRASE_RECORD_SIZE));
}

TEST(PhraseRecords, TextsWithoutTerminatorAreCutAt255) {
    uint8_t image[PHRASE_RECORD_SIZE];
    memset(image, 'Q', sizeof image);
    phrase_rec r = decode_phrase_rec(image);
    EXPECT_EQ(strlen(r.phrase_text), 255u);
    EXPECT_EQ(strlen(r.shown_text), 255u);
}

TEST(PhraseRecords, LettersAreAsciiOnly) {
    for (char ch : std::string("AZaz")) EXPECT_TRUE(is_letter(ch)) << ch;
    for (char ch : std::string("_@[`{09 \x7f")) EXPECT_FALSE(is_letter(ch)) << ch;
    EXPECT_FALSE(is_letter(char(0xE9)));
}

// --- wrapping ---------------------------------------------------------

// The board's word wrap without any length bound, on std::string.
std::string unbounded_wrap(std::string t) {
    for (size_t b = 39; b + 1 < t.size(); b += 40) {
        if (t[b] == ' ' || t[b + 1] == ' ') continue;
        for (size_t s = b - 1; s + 20 >= b; --s) {
            if (t[s] == ' ') {
                t.insert(s + 1, b - s, ' ');
                break;
            }
        }
    }
    return t;
}

phrase_rec wrapped(const std::string& text) {
    phrase_rec r = make_rec(1, "", 0, 0, 0, 0, 0);
    for (size_t i = 0; i < text.size() && i < 255; ++i) {
        r.phrase_text[i] = text[i];
        r.shown_text[i] = is_letter(text[i]) ? '_' : text[i];
        if (is_letter(text[i])) ++r.letters_total;
    }
    wrap_rows(&r);
    return r;
}

TEST(WrapRows, DesignExamples) {
    struct example {
        const char* what;
        std::string in;
        std::string out;
    };
    const std::string x36(36, 'x');
    const std::string a39(39, 'a'), b36(36, 'b');
    const std::string long_word(31, 'w');
    const example cases[] = {
        {"45 chars, 6-letter word at 37", x36 + " ABCDEF y", x36 + "    ABCDEF y"},
        {"word over 20 chars stays split", std::string(14, 'x') + " " + long_word + " end",
         std::string(14, 'x') + " " + long_word + " end"},
        {"boundary on a blank, next one still examined", a39 + " " + b36 + " cdefgh z",
         a39 + " " + b36 + "    cdefgh z"},
        {"short text untouched", "Hello there", "Hello there"},
        {"exactly 40 chars", std::string(40, 'k'), std::string(40, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phrase_rec r = wrapped(c.in);
        EXPECT_EQ(std::string(r.phrase_text), c.out);
        EXPECT_EQ(std::string(r.phrase_text), unbounded_wrap(c.in));
        ASSERT_EQ(strlen(r.shown_text), strlen(r.phrase_text));
        for (size_t i = 0; r.phrase_text[i]; ++i)
            EXPECT_EQ(r.shown_text[i], is_letter(r.phrase_text[i]) ? '_' : r.phrase_text[i]);
    }
    phrase_rec ex = wrapped(x36 + " ABCDEF y");
    EXPECT_EQ(std::string(ex.phrase_text).find("ABCDEF"), 40u);
}

int letters_in(const std::string& text) {
    return int(std::count_if(text.begin(), text.end(), [](char c) { return is_letter(c); }));
}

TEST(WrapRows, LongTextIsCutAt255WithLettersRecounted) {
    std::string words;
    while (words.size() < 255) words += "abcdefg ";
    words.resize(255);
    // Words of six letters and a blank fall across every row boundary, so
    // each row moves a word on and the last rows' letters are pushed past
    // 255 and cut: the letters left must be counted again.
    std::string moving;
    while (moving.size() < 255) moving += "abcdef ";
    moving.resize(255);
    const std::string variants[] = {words, std::string(200, 'x') + " " + std::string(54, 'y'),
                                    "a_b " + words.substr(4), moving, "a_b " + moving.substr(4)};
    for (const auto& in : variants) {
        phrase_rec r = wrapped(in);
        std::string out = r.phrase_text;
        ASSERT_LE(out.size(), 255u);
        EXPECT_EQ(out, unbounded_wrap(in).substr(0, 255));
        ASSERT_EQ(strlen(r.shown_text), out.size());
        int letters = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (is_letter(out[i])) ++letters;
            EXPECT_EQ(r.shown_text[i], is_letter(out[i]) ? '_' : out[i]);
        }
        EXPECT_EQ(r.letters_total, letters);
    }
    phrase_rec cut = wrapped(moving);
    EXPECT_NE(std::string(cut.phrase_text), moving) << "no word moved";
    EXPECT_LT(cut.letters_total, letters_in(moving)) << "nothing was cut";
}

// --- drawing ----------------------------------------------------------

TEST_F(PhraseTable, CapacityThreeFillsThenReplacesOnlyASolvedPhrase) {
    open_with(numbered_sentences(50), 3);
    EXPECT_EQ(draw_new_phrase(), 1);
    EXPECT_EQ(draw_new_phrase(), 2);
    EXPECT_EQ(draw_new_phrase(), 3);
    EXPECT_EQ(draw_new_phrase(), 0);
    EXPECT_EQ(phrase_count(), 3);
    EXPECT_EQ(in_use_count(), 3);

    phrase_rec old;
    ASSERT_EQ(read_phrase(2, &old, false), PHRASE_RECORD_SIZE);
    solve(2);
    EXPECT_EQ(draw_new_phrase(), 2);
    EXPECT_EQ(phrase_count(), 3);
    phrase_rec now;
    ASSERT_EQ(read_phrase(2, &now, false), PHRASE_RECORD_SIZE);
    EXPECT_EQ(now.letters_shown, 0);
    EXPECT_EQ(now.solve_seq, 0);
    EXPECT_EQ(index_record(now.sentence_number).in_use, -1);
    if (now.sentence_number != old.sentence_number) {
        EXPECT_EQ(index_record(old.sentence_number).in_use, 0);
    }
    EXPECT_EQ(in_use_count(), 3);
}

TEST_F(PhraseTable, DrawnRecordHoldsTheSentenceWithLettersHidden) {
    open_with("A_b c!\r\n", 5);
    ASSERT_EQ(draw_new_phrase(), 1);
    phrase_rec r;
    ASSERT_EQ(read_phrase(1, &r, false), PHRASE_RECORD_SIZE);
    EXPECT_EQ(r.sentence_number, 1);
    EXPECT_STREQ(r.phrase_text, "A_b c!");
    EXPECT_STREQ(r.shown_text, "___ _!");
    EXPECT_EQ(r.letters_total, 3) << "an underscore is no letter";
    EXPECT_EQ(r.letters_shown, 0);
    EXPECT_EQ(r.last_player, 0);
    EXPECT_EQ(r.being_played, 0);
    std::string t = read_bytes(PHRASE_TABLE_FILE);
    ASSERT_EQ(t.size(), size_t(PHRASE_HEADER_SIZE + PHRASE_RECORD_SIZE));
    // Every byte after the texts is zero.
    EXPECT_EQ(t.find_first_not_of('\0', PHRASE_HEADER_SIZE + 14 + 6), size_t(270 + 6));
    EXPECT_EQ(t.find_first_not_of('\0', PHRASE_HEADER_SIZE + 270 + 6), std::string::npos);
}

TEST_F(PhraseTable, SentenceWithoutLettersHasNoLettersToFind) {
    open_with("123 ?!\r\n", 5);
    ASSERT_EQ(draw_new_phrase(), 1);
    phrase_rec r;
    ASSERT_EQ(read_phrase(1, &r, false), PHRASE_RECORD_SIZE);
    EXPECT_EQ(r.letters_total, 0);
    EXPECT_STREQ(r.shown_text, "123 ?!");
}

TEST_F(PhraseTable, LongSentenceIsCutToFitTheRecord) {
    std::string line;
    while (line.size() < 300) line += "abcdefg ";
    open_with(line + "\r\n", 5);
    ASSERT_EQ(draw_new_phrase(), 1);
    phrase_rec r;
    ASSERT_EQ(read_phrase(1, &r, false), PHRASE_RECORD_SIZE);
    std::string text = r.phrase_text;
    EXPECT_EQ(text, unbounded_wrap(line.substr(0, 255)).substr(0, 255));
    ASSERT_EQ(strlen(r.shown_text), text.size());
    EXPECT_EQ(r.letters_total, int(std::count(r.shown_text, r.shown_text + 255, '_')));
}

TEST_F(PhraseTable, EverySentenceInUseMeansNoRoomAndNoEmptySlot) {
    open_with("One\r\nTwo\r\nThree\r\n", 5);
    std::set<int> sentences;
    for (int slot = 1; slot <= 3; ++slot) {
        ASSERT_EQ(draw_new_phrase(), slot);
        phrase_rec r;
        ASSERT_EQ(read_phrase(slot, &r, false), PHRASE_RECORD_SIZE);
        sentences.insert(r.sentence_number);
    }
    EXPECT_EQ(sentences, (std::set<int>{1, 2, 3}));
    EXPECT_EQ(draw_new_phrase(), 0);
    EXPECT_EQ(phrase_count(), 3);
    EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE).size(),
              size_t(PHRASE_HEADER_SIZE + 3 * PHRASE_RECORD_SIZE));
}

TEST_F(PhraseTable, ReplacementPicksTheOldestFreeSolvedPhrase) {
    struct slot {
        int32_t seq;
        bool solved;
        int being_played;
        bool blank = false; // no sentence at all: a draw that was cut short
    };
    struct replace_case {
        const char* what;
        std::vector<slot> slots;
        int capacity;
        int expected;
    };
    const replace_case cases[] = {
        {"smallest stamp", {{5, true, 0}, {2, true, 0}, {1, false, 0}}, 3, 2},
        {"equal stamps, lower slot", {{4, true, 0}, {4, true, 0}, {9, true, 0}}, 3, 1},
        {"being played is never replaced", {{1, true, -1}, {3, true, 0}}, 2, 2},
        {"999,999,999 is kept", {{999999999, true, 0}, {1000000000, true, 0}}, 2, 0},
        {"negative stamps compare signed", {{3, true, 0}, {-5, true, 0}}, 2, 2},
        {"only slots up to the capacity", {{8, true, 0}, {6, true, 0}, {1, true, 0}}, 2, 2},
        {"nothing solved", {{0, false, 0}, {0, false, 0}}, 2, 0},
        {"a slot left blank is filled first", {{3, true, 0}, {0, false, 0, true}}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<phrase_rec> recs;
        for (size_t i = 0; i < c.slots.size(); ++i) {
            const slot& s = c.slots[i];
            recs.push_back(s.blank ? make_rec(0, "", 0, 0, 0, 0, 0)
                                   : make_rec(int(i) + 1, "Sentence", s.solved ? 7 : 1, 7, 1, s.seq,
                                              s.being_played));
        }
        write_bytes(SENTENCE_FILE, numbered_sentences(20));
        write_bytes(PHRASE_TABLE_FILE, table_bytes(int(recs.size()), 50, recs));
        unlink(INDEX_FILE);
        ASSERT_TRUE(open_game_data(c.capacity));
        std::string before_draw = read_bytes(PHRASE_TABLE_FILE);
        int got = draw_new_phrase();
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(phrase_count(), int(recs.size()));
        if (got == 0) {
            EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE), before_draw);
        }
        close_game_data();
    }
}

TEST_F(PhraseTable, DrawSeesASlotAddedByAnotherNode) {
    open_with(numbered_sentences(30), 10);
    ASSERT_EQ(draw_new_phrase(), 1);
    // Another node draws slot 2 behind this node's back.
    phrase_rec theirs = make_rec(7, "Sentence number 7", 0, 14, 0, 0, 0);
    ASSERT_NO_FATAL_FAILURE(put_bytes_at(PHRASE_TABLE_FILE, PHRASE_HEADER_SIZE + PHRASE_RECORD_SIZE,
                                         phrase_record_bytes(theirs)));
    ASSERT_NO_FATAL_FAILURE(put_bytes_at(PHRASE_TABLE_FILE, 0, phrase_header_bytes({2, 0})));

    EXPECT_EQ(phrase_count(), 2);
    EXPECT_EQ(draw_new_phrase(), 3);
    phrase_rec r;
    ASSERT_EQ(read_phrase(2, &r, false), PHRASE_RECORD_SIZE);
    EXPECT_STREQ(r.phrase_text, "Sentence number 7");
    EXPECT_EQ(file_header().phrase_count, 3);
}

TEST_F(PhraseTable, StampTakesTheSequenceAsTheFileHasIt) {
    open_with(numbered_sentences(5), 5);
    ASSERT_EQ(draw_new_phrase(), 1);
    ASSERT_NO_FATAL_FAILURE(put_bytes_at(PHRASE_TABLE_FILE, 0, phrase_header_bytes({1, 40})));
    phrase_rec r;
    ASSERT_EQ(read_phrase(1, &r, false), PHRASE_RECORD_SIZE);
    stamp_solved(&r);
    EXPECT_EQ(r.solve_seq, 40);
    EXPECT_EQ(file_header().next_solve_seq, 41);
    EXPECT_EQ(file_header().phrase_count, 1);
    EXPECT_FALSE(table_locked()) << "the stamp releases the lock it took";
}

TEST_F(PhraseTable, AFailedReadNeverEmptiesAFilledSlot) {
    open_with(numbered_sentences(5), 5);
    ASSERT_EQ(draw_new_phrase(), 1);
    std::string before_write = read_bytes(PHRASE_TABLE_FILE);
    phrase_rec garbage;
    EXPECT_EQ(read_phrase(7, &garbage, true), -1);
    EXPECT_EQ(garbage.sentence_number, 0);
    write_phrase(1, &garbage);
    EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE), before_write);
}

// --- opening, clearing and rebuilding ---------------------------------

// A missing table is no error: it is created (once, under its lock) as a
// new empty table, and the index is built once, for it. So is a table of 1
// to 5 bytes, which holds no slot (what a clearing on a full disk leaves):
// it is made a new board under its lock, and the marks of the index go with
// the old board.
TEST_F(PhraseTable, MissingOrShortTableIsANewBoardAndTheIndexBuiltAgain) {
    for (size_t length = 0; length < size_t(PHRASE_HEADER_SIZE); ++length) {
        SCOPED_TRACE(length);
        unlink(PHRASE_TABLE_FILE);
        unlink(INDEX_FILE);
        write_bytes(SENTENCE_FILE, numbered_sentences(3));
        if (length > 0) {
            open_with(numbered_sentences(3), 5);
            ASSERT_EQ(draw_new_phrase(), 1);
            close_game_data();
            write_bytes(PHRASE_TABLE_FILE, std::string("\x01\x00\x07\x00\x00", length));
        }
        gw_term.line_count = 0; // no "[More]" between the cases
        mark_point();
        ASSERT_TRUE(open_game_data(5));
        EXPECT_OUTPUT(expected([] {
            emit_line("\x01NClearing Game Data!");
            emit_line("\x01NCreating Sentence Index File...");
            emit_text(".");
            emit_crlf();
        }));
        EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE), std::string(PHRASE_HEADER_SIZE, '\0'));
        EXPECT_EQ(sentence_count(), 3);
        EXPECT_EQ(in_use_count(), 0);
        EXPECT_EQ(draw_new_phrase(), 1);
        close_game_data();
    }
}

TEST_F(PhraseTable, ClearEmptiesBothFilesInPlace) {
    open_with(numbered_sentences(10), 5);
    ASSERT_EQ(draw_new_phrase(), 1);
    ASSERT_EQ(draw_new_phrase(), 2);
    close_game_data();
    int other_table = open(PHRASE_TABLE_FILE, O_RDONLY);
    int other_index = open(INDEX_FILE, O_RDONLY);
    ASSERT_GE(other_table, 0);
    ASSERT_GE(other_index, 0);
    struct stat t_before, i_before, t_after, i_after;
    fstat(other_table, &t_before);
    fstat(other_index, &i_before);

    mark_point();
    clear_game_data();
    EXPECT_OUTPUT(expected([] { emit_line("\x01NClearing Game Data!"); }));
    ASSERT_EQ(stat(PHRASE_TABLE_FILE, &t_after), 0);
    ASSERT_EQ(stat(INDEX_FILE, &i_after), 0);
    EXPECT_EQ(t_after.st_ino, t_before.st_ino);
    EXPECT_EQ(i_after.st_ino, i_before.st_ino);
    EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE), std::string(PHRASE_HEADER_SIZE, '\0'));
    EXPECT_EQ(i_after.st_size, 0);

    mark_point();
    ASSERT_TRUE(open_game_data(5));
    EXPECT_OUTPUT(expected([] {
        emit_line("\x01NCreating Sentence Index File...");
        emit_text(".");
        emit_crlf();
    }));
    EXPECT_EQ(in_use_count(), 0);
    EXPECT_EQ(phrase_count(), 0);
    struct stat seen;
    fstat(other_index, &seen);
    EXPECT_GT(seen.st_size, 0) << "the other node's handle sees the rebuilt index";
    close(other_table);
    close(other_index);
}

TEST_F(PhraseTable, RebuildMarksEveryFilledSlotAgain) {
    open_with(numbered_sentences(40), 10);
    std::vector<int> held;
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(draw_new_phrase(), i);
        phrase_rec r;
        read_phrase(i, &r, false);
        held.push_back(r.sentence_number);
    }
    solve(3);
    close_game_data();
    append_bytes(SENTENCE_FILE, "One more\r\n");
    mark_point();
    ASSERT_TRUE(open_game_data(10));
    EXPECT_TRUE(index_rebuilt);
    EXPECT_EQ(sentence_count(), 41);
    for (int s : held) EXPECT_EQ(index_record(s).in_use, -1) << s;
    EXPECT_EQ(in_use_count(), 4);
}

// --- a draw cut short --------------------------------------------------

// The marks of the index, as the set of sentences marked in use.
std::set<int> marked_sentences() {
    std::set<int> out;
    std::string idx = read_bytes(INDEX_FILE);
    for (size_t at = INDEX_HEADER_SIZE, n = 1; at + INDEX_RECORD_SIZE <= idx.size();
         at += INDEX_RECORD_SIZE, ++n)
        if (decode_index_rec(reinterpret_cast<const uint8_t*>(idx.data() + at)).in_use != 0)
            out.insert(int(n));
    return out;
}

void put_index_mark(int n, int16_t value) {
    char v[2] = {char(value & 0xFF), char((value >> 8) & 0xFF)};
    put_bytes_at(INDEX_FILE, INDEX_HEADER_SIZE + (n - 1) * INDEX_RECORD_SIZE + IN_USE_AT,
                 std::string(v, 2));
}

void put_slot(int n, const phrase_rec& rec) {
    put_bytes_at(PHRASE_TABLE_FILE, PHRASE_HEADER_SIZE + off_t(n - 1) * PHRASE_RECORD_SIZE,
                 phrase_record_bytes(rec));
}

/* What a draw leaves when it is cut after each of its writes: the new record
   past the last slot, then the new sentence's mark, then (a full table) the
   record in the replaced slot, then the replaced sentence set free. The next
   opening finds the table longer than its count, sets the marks to what the
   board holds and cuts the table back, whatever step the cut came after. */
TEST_F(PhraseTable, TheOpeningAfterACutDrawMendsTheMarksAndTheTable) {
    struct cut_draw {
        const char* after;
        bool full; // a full table: slot 2 (solved) is being replaced
        int steps; // the draw's writes done before the cut
    };
    const cut_draw cases[] = {
        {"growing: the record past the last slot", false, 1},
        {"growing: and the new mark", false, 2},
        {"full: the record past the last slot", true, 1},
        {"full: and the new mark", true, 2},
        {"full: and the replaced slot", true, 3},
        {"full: and the old sentence set free", true, 4},
    };
    for (const cut_draw& c : cases) {
        SCOPED_TRACE(c.after);
        unlink(INDEX_FILE);
        open_with(numbered_sentences(10), 3);
        int slots = c.full ? 3 : 2;
        for (int i = 1; i <= slots; ++i) ASSERT_EQ(draw_new_phrase(), i);
        solve(2);
        phrase_rec old;
        ASSERT_EQ(read_phrase(2, &old, false), PHRASE_RECORD_SIZE);
        close_game_data();
        std::set<int> board = marked_sentences();
        ASSERT_EQ(board.size(), size_t(slots));
        int fresh = 1;
        while (board.count(fresh)) ++fresh;
        phrase_rec rec{};
        fill_phrase(&rec, fresh, "Sentence drawn", 14);

        append_bytes(PHRASE_TABLE_FILE, table_bytes(0, 0, {rec}).substr(PHRASE_HEADER_SIZE));
        if (c.steps >= 2) put_index_mark(fresh, -1);
        if (c.steps >= 3) put_slot(2, rec);
        if (c.steps >= 4) put_index_mark(old.sentence_number, 0);
        std::set<int> held = board;
        if (c.steps >= 3) {
            held.erase(old.sentence_number);
            held.insert(fresh);
        }

        mark_point();
        ASSERT_TRUE(open_game_data(3)) << output();
        EXPECT_OUTPUT("");
        EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE).size(),
                  size_t(PHRASE_HEADER_SIZE + slots * PHRASE_RECORD_SIZE));
        EXPECT_EQ(marked_sentences(), held);
        EXPECT_EQ(file_header().phrase_count, slots);
        close_game_data();
    }
}

int g_opening_slept_ms = 0;
void count_opening_sleep(int ms) {
    g_opening_slept_ms += ms;
}

// The usual opening, of a board and an index at rest, only reads, so it
// takes neither lock: a node that is reading the board or the index (and
// so holds a read lock over it) does not hold it up, and it leaves no lock
// behind. With 255 nodes logging in at once, an opening that took the
// table's lock lined every log-in up behind the others.
TEST_F(PhraseTable, TheUsualOpeningWaitsForNobodyReadingTheBoard) {
    open_with(numbered_sentences(10), 3);
    ASSERT_EQ(draw_new_phrase(), 1);
    ASSERT_EQ(draw_new_phrase(), 2);
    close_game_data();
    std::string table = read_bytes(PHRASE_TABLE_FILE);
    std::string index = read_bytes(INDEX_FILE);
    int reading_table = outside_lock(PHRASE_TABLE_FILE, F_RDLCK, 0, 0);
    int reading_index = outside_lock(INDEX_FILE, F_RDLCK, 0, 0);
    ASSERT_GE(reading_table, 0);
    ASSERT_GE(reading_index, 0);
    // A wait would show here, and, with nobody waiting on, end in failure.
    g_opening_slept_ms = 0;
    pf_set_sleep_hook(count_opening_sleep);
    int32_t time_left = gw_session.time_left;
    gw_session.time_left = 0;
    mark_point();
    bool opened = open_game_data(3);
    gw_session.time_left = time_left;
    pf_set_sleep_hook(nullptr);
    close(reading_table);
    close(reading_index);
    ASSERT_TRUE(opened) << output();
    EXPECT_OUTPUT("");
    EXPECT_EQ(g_opening_slept_ms, 0);
    EXPECT_EQ(phrase_count(), 2);
    EXPECT_EQ(sentence_count(), 10);
    EXPECT_FALSE(table_locked());
    EXPECT_FALSE(held_elsewhere(INDEX_FILE, F_WRLCK, 0, 1 << 20));
    EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE), table);
    EXPECT_EQ(read_bytes(INDEX_FILE), index);
    // And a draw on it goes as on any opening.
    EXPECT_EQ(draw_new_phrase(), 3);
}

// More than one record past the count is no cut draw: it is left for the
// sysop's check, and the marks are not touched.
TEST_F(PhraseTable, MoreThanARecordPastTheCountIsLeftAlone) {
    open_with(numbered_sentences(10), 5);
    ASSERT_EQ(draw_new_phrase(), 1);
    close_game_data();
    put_index_mark(9, -1);
    append_bytes(PHRASE_TABLE_FILE, std::string(PHRASE_RECORD_SIZE + 1, 'x'));
    std::string table = read_bytes(PHRASE_TABLE_FILE);
    std::string index = read_bytes(INDEX_FILE);
    ASSERT_TRUE(open_game_data(5));
    EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE), table);
    EXPECT_EQ(read_bytes(INDEX_FILE), index);
}

// A draw that went through leaves nothing for the next opening to mend:
// the table is its header and slots, the marks those of the board.
TEST_F(PhraseTable, ADrawLeavesTheTableAtItsLengthAndTheMarksOfTheBoard) {
    open_with(numbered_sentences(12), 3);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(draw_new_phrase(), i);
    for (int round = 0; round < 4; ++round) {
        solve(1 + round % 3);
        ASSERT_EQ(draw_new_phrase(), 1 + round % 3);
        EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE).size(),
                  size_t(PHRASE_HEADER_SIZE + 3 * PHRASE_RECORD_SIZE));
        std::set<int> board;
        for (int n = 1; n <= 3; ++n) {
            phrase_rec r;
            ASSERT_EQ(read_phrase(n, &r, false), PHRASE_RECORD_SIZE);
            board.insert(r.sentence_number);
        }
        EXPECT_EQ(board.size(), 3u);
        EXPECT_EQ(marked_sentences(), board);
    }
}

/* A build marks the board's sentences in the records it writes, so the
   opening that built it has nothing left to mark; and an index that a cut
   left with its records but a count of 0 is built again, with the same
   marks, byte for byte. */
TEST_F(PhraseTable, ABuiltIndexHoldsTheBoardsMarksAndACutOneIsBuiltAgain) {
    open_with(numbered_sentences(30), 10);
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(draw_new_phrase(), i);
    std::set<int> board = marked_sentences();
    close_game_data();
    append_bytes(SENTENCE_FILE, "One more\r\n");
    ASSERT_TRUE(open_game_data(10));
    ASSERT_TRUE(index_rebuilt);
    EXPECT_EQ(marked_sentences(), board);
    std::string idx = read_bytes(INDEX_FILE);
    sentence_index_header h = decode_index_header(reinterpret_cast<const uint8_t*>(idx.data()));
    EXPECT_EQ(h.sentence_count, 31);
    close_game_data();
    // What a cut before the last write leaves: the records, count 0.
    std::string cut = idx;
    cut[4] = cut[5] = 0;
    write_bytes(INDEX_FILE, cut);
    mark_point();
    ASSERT_TRUE(open_game_data(10));
    EXPECT_TRUE(index_rebuilt);
    EXPECT_EQ(marked_sentences(), board);
    EXPECT_EQ(read_bytes(INDEX_FILE), idx);
}

TEST_F(PhraseTable, ReadWithTheLockLetsItGoWhenThereIsNoSlot) {
    open_with(numbered_sentences(5), 5);
    ASSERT_EQ(draw_new_phrase(), 1);
    for (int n : {0, -1, 2, 7}) {
        SCOPED_TRACE(n);
        phrase_rec r;
        EXPECT_EQ(read_phrase(n, &r, true), -1);
        EXPECT_FALSE(table_locked());
    }
    phrase_rec r;
    ASSERT_EQ(read_phrase(1, &r, true), PHRASE_RECORD_SIZE);
    EXPECT_TRUE(table_locked()) << "a slot read with the lock keeps it until the write";
    write_phrase(1, &r);
    EXPECT_FALSE(table_locked());
}

/* Sentence files from today's editors: lines that end in LF alone, or in CR
   alone, give the same sentences as the CR LF lines of DOS editors, so the
   same draws give the same phrases. */
TEST_F(PhraseTable, LfAndCrOnlySentenceFilesPlayTheSamePhrasesAsCrLf) {
    const char* ends[] = {"\r\n", "\n", "\r"};
    std::vector<std::string> drawn[3];
    for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(e);
        unlink(INDEX_FILE);
        std::string source;
        for (int i = 1; i <= 25; ++i)
            source += "  Line " + std::to_string(i) + " of the file" + ends[e];
        rng_seed(99);
        open_with(source, 12);
        EXPECT_EQ(sentence_count(), 25);
        for (int i = 1; i <= 12; ++i) {
            ASSERT_EQ(draw_new_phrase(), i);
            phrase_rec r;
            ASSERT_EQ(read_phrase(i, &r, false), PHRASE_RECORD_SIZE);
            EXPECT_EQ(std::strchr(r.phrase_text, '\r'), nullptr);
            EXPECT_EQ(std::strchr(r.phrase_text, '\n'), nullptr);
            drawn[e].push_back(r.phrase_text);
        }
        close_game_data();
        gw_term.line_count = 0;
    }
    EXPECT_EQ(drawn[0][0].substr(0, 5), "Line ");
    EXPECT_EQ(drawn[1], drawn[0]);
    EXPECT_EQ(drawn[2], drawn[0]);
}

// --- bad files --------------------------------------------------------

TEST_F(PhraseTable, CountBeyondTheRecordsListsOnlyWholeSlots) {
    write_bytes(SENTENCE_FILE, numbered_sentences(10));
    std::string t = table_bytes(5, 0,
                                {make_rec(1, "Sentence number 1", 0, 14, 0, 0, 0),
                                 make_rec(2, "Sentence number 2", 0, 14, 0, 0, 0)});
    t += std::string(100, 'Z');
    write_bytes(PHRASE_TABLE_FILE, t);
    ASSERT_TRUE(open_game_data(10));
    EXPECT_EQ(phrase_count(), 5);
    EXPECT_EQ(next_playable(2), 0);
    mark_point();
    EXPECT_FALSE(check_phrase_choice(3));
    EXPECT_OUTPUT(expected(
        [] { emit_fmt_line("Phrase number must be greater than 0 and less than %d", 6); }));
    mark_point();
    list_phrases();
    std::string listing = output();
    EXPECT_NE(listing.find("  1"), std::string::npos);
    EXPECT_NE(listing.find("  2"), std::string::npos);
    EXPECT_EQ(listing.find("  3"), std::string::npos);
}

TEST_F(PhraseTable, NegativeCountCountsAsEmpty) {
    write_bytes(SENTENCE_FILE, numbered_sentences(10));
    write_bytes(PHRASE_TABLE_FILE, table_bytes(-4, 0, {}));
    ASSERT_TRUE(open_game_data(10));
    EXPECT_EQ(phrase_count(), 0);
    EXPECT_EQ(next_playable(0), 0);
    mark_point();
    list_phrases();
    EXPECT_OUTPUT(expected([] {
        emit_line("\x01RNo phrases available!  Use the \x01W\x01HN\x01N\x01Gew Phrase\x01R "
                  "command.\x01N");
    }));
    EXPECT_EQ(draw_new_phrase(), 1);
    EXPECT_EQ(file_header().phrase_count, 1);
}

TEST_F(PhraseTable, GarbageRecordsDoNotCrashTheListings) {
    write_bytes(SENTENCE_FILE, numbered_sentences(10));
    std::string t = table_bytes(3, 0, {});
    uint32_t x = 99;
    for (int i = 0; i < 3 * PHRASE_RECORD_SIZE; ++i) {
        x = x * 1103515245u + 12345u;
        t.push_back(char(x >> 24));
    }
    write_bytes(PHRASE_TABLE_FILE, t);
    players({"Alice"});
    ASSERT_TRUE(open_game_data(3));
    list_phrases();
    list_solved();
    next_playable(0);
    for (int n = 0; n <= 4; ++n) check_phrase_choice(n);
    std::string out = output();
    EXPECT_FALSE(out.empty());
}

// --- listings and choices ---------------------------------------------

class PhraseBoard : public PhraseTable {
  protected:
    void SetUp() override {
        PhraseTable::SetUp();
        write_bytes(SENTENCE_FILE, numbered_sentences(10));
        write_bytes(
            PHRASE_TABLE_FILE,
            table_bytes(5, 9,
                        {make_rec(1, "Go on", 1, 4, 0, 0, 0),
                         make_rec(2, "Be here", 2, 6, 1, 0, -1), make_rec(3, "Hi", 2, 2, 2, 4, 0),
                         make_rec(4, "Who", 0, 3, 9, 0, 0), make_rec(5, "Ok", 2, 2, 1, 3, 0)}));
        players({"Alice", "Bob"});
        ASSERT_TRUE(open_game_data(10));
        mark_point();
    }
};

TEST_F(PhraseBoard, ListingShowsEverySlotWithItsState) {
    list_phrases();
    EXPECT_OUTPUT(expected([] {
        emit_line("\x01NPhrases Available for Play:");
        emit_crlf();
        emit_fmt("\x01H%3d\x01N: ", 1);
        emit_fmt("\x01H\x01Y%3d\x01N of \x01H\x01Y%3d\x01N      ", 1, 4);
        emit_text("Last Player: ");
        emit_text(" \x01G");
        emit_text("Nobody");
        emit_line("\x01N");
        emit_fmt("\x01H%3d\x01N: ", 2);
        emit_fmt("\x01H\x01Y%3d\x01N of \x01H\x01Y%3d\x01N      ", 2, 6);
        emit_text("Being Played:");
        emit_text(" \x01G");
        emit_text("Alice");
        emit_line("\x01N");
        emit_fmt("\x01H%3d\x01N: ", 3);
        emit_text(" \x01H\x01W*** Solved ***\x01N          by: ");
        emit_text(" \x01G");
        emit_text("Bob");
        emit_line("\x01N");
        emit_fmt("\x01H%3d\x01N: ", 4);
        emit_fmt("\x01H\x01Y%3d\x01N of \x01H\x01Y%3d\x01N      ", 0, 3);
        emit_text("Last Player: ");
        emit_text(" \x01G");
        emit_line("\x01N");
        emit_fmt("\x01H%3d\x01N: ", 5);
        emit_text(" \x01H\x01W*** Solved ***\x01N          by: ");
        emit_text(" \x01G");
        emit_text("Alice");
        emit_line("\x01N");
    }));
}

TEST_F(PhraseBoard, SolvedListingSpacesTheLetters) {
    list_solved();
    EXPECT_OUTPUT(expected([] {
        emit_line("\x01NPhrases Solved:");
        emit_crlf();
        emit_fmt_line("\x01NPhrase \x01H%d\x01N solved by \x01H%s\x01N", 3, "Bob");
        emit_crlf();
        set_color(2);
        emit_text("H i ");
        emit_crlf();
        set_color(7);
        emit_fmt_line("\x01NPhrase \x01H%d\x01N solved by \x01H%s\x01N", 5, "Alice");
        emit_crlf();
        set_color(2);
        emit_text("O k ");
        emit_crlf();
        set_color(7);
    }));
}

TEST_F(PhraseTable, EmptyListingsSayNothingIsThere) {
    open_with(numbered_sentences(3), 3);
    mark_point();
    list_phrases();
    // What the caller reads, colours aside: the highlighted N is the first
    // letter of "New Phrase", not a second one.
    EXPECT_EQ(without_colour(output()), "No phrases available!  Use the New Phrase command.\r\n");
    mark_point();
    list_solved();
    EXPECT_OUTPUT(
        expected([] { emit_line("\x01RThere are no solved phrases in the list.\x01N"); }));
}

TEST_F(PhraseBoard, ChoiceChecks) {
    struct choice {
        int n;
        bool ok;
        std::function<void()> message;
    };
    const choice cases[] = {
        {0, false,
         [] { emit_fmt_line("Phrase number must be greater than 0 and less than %d", 6); }},
        {6, false,
         [] { emit_fmt_line("Phrase number must be greater than 0 and less than %d", 6); }},
        {-3, false,
         [] { emit_fmt_line("Phrase number must be greater than 0 and less than %d", 6); }},
        {2, false, [] { emit_line("That phrase is being played by another user."); }},
        {3, false,
         [] {
             emit_line("That is a solved phrase:\x01G");
             emit_crlf();
             emit_text("H i ");
             set_color(7);
         }},
        {1, true, [] {}},
        {4, true, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        mark_point();
        EXPECT_EQ(check_phrase_choice(c.n), c.ok);
        EXPECT_OUTPUT(expected(c.message));
    }
}

TEST_F(PhraseBoard, NextPlayableSkipsSolvedAndPlayedAndDoesNotWrap) {
    const int cases[][2] = {{0, 1}, {1, 4}, {2, 4}, {4, 0}, {5, 0}, {-1, 1}};
    for (const auto& c : cases) EXPECT_EQ(next_playable(c[0]), c[1]) << c[0];
}

// On a network mount every read and every lock is a round trip: a listing
// reads the table once and each player it names once, however many slots
// that player fills.
TEST_F(PhraseBoard, ListingsReadTheBoardOnceAndEachNameOnce) {
    const std::function<void()> listings[] = {list_phrases, list_solved, [] { next_playable(0); }};
    // Alice, Bob and the record 9 that is not there (asked once per slot
    // of it, since a failed read is not kept); no names for the choice.
    const uint64_t names_read[] = {3, 2, 0};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        pf_reset_call_counts();
        listings[k]();
        EXPECT_EQ(pf_call_count(PF_CALL_PREAD) + pf_call_count(PF_CALL_READ), 1 + names_read[k]);
        EXPECT_LE(pf_call_count(PF_CALL_LOCK), 2 * (1 + names_read[k]));
    }
}

// Slots drawn by another node since this door last read the header are
// listed too: the second read fetches what the first could not know of.
TEST_F(PhraseBoard, ListingShowsSlotsDrawnElsewhereSinceTheLastLook) {
    std::vector<phrase_rec> recs;
    for (int n = 1; n <= 8; ++n) recs.push_back(make_rec(n, "Go on", 1, 4, 0, 0, 0));
    recs[7] = make_rec(8, "Last one", 0, 7, 2, 0, 0);
    write_bytes(PHRASE_TABLE_FILE, table_bytes(8, 9, recs));
    pf_reset_call_counts();
    list_phrases();
    std::string listing = output();
    EXPECT_NE(listing.find("  8"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Bob"), std::string::npos) << listing;
    // Two reads of the table (the slots it knew of, then the new ones) and Bob.
    EXPECT_EQ(pf_call_count(PF_CALL_PREAD) + pf_call_count(PF_CALL_READ), 3u);
    pf_reset_call_counts();
    EXPECT_EQ(next_playable(7), 8);
    EXPECT_EQ(pf_call_count(PF_CALL_PREAD) + pf_call_count(PF_CALL_READ), 1u);
}

// A board that cannot be read is said to be so, and is not shown as an
// empty board or as one without a playable phrase.
TEST_F(PhraseBoard, ABoardThatCannotBeReadIsNotAnEmptyBoard) {
    pf_fault f;
    f.calls = pf_call_bit(PF_CALL_PREAD) | pf_call_bit(PF_CALL_READ);
    f.times = 0;
    f.err = EIO;
    pf_set_fault(f);
    list_phrases();
    list_solved();
    int next = next_playable(0);
    pf_clear_fault();
    std::string out = output();
    EXPECT_EQ(next, 0);
    EXPECT_NE(out.find("Error reading file."), std::string::npos) << out;
    EXPECT_EQ(out.find("No phrases available!"), std::string::npos) << out;
    EXPECT_EQ(out.find("There are no solved phrases"), std::string::npos) << out;
}

// --- several nodes at once --------------------------------------------

// Nodes of tests/rig/other_node that start together: each runs prepare,
// says it is ready and waits for its go (open_gate), then runs work and
// reports numbers that collect gathers.
constexpr int NODE_READY = 1;

// Returns once the node has run prepare, so every node is ready before the
// gate opens.
other_node spawn_node(const std::function<void()>& prepare, const std::function<void()>& work) {
    other_node n = start_other_node([&prepare, &work] {
        prepare();
        node_report(NODE_READY);
        node_await_go();
        work();
        close_game_data();
    });
    int ready = 0;
    if (!node_next_report(n, &ready) || ready != NODE_READY)
        ADD_FAILURE() << "node did not get ready";
    return n;
}

void open_gate(std::initializer_list<const other_node*> nodes) {
    for (const other_node* n : nodes) node_go(*n);
}

std::vector<int> collect(other_node n) {
    std::vector<int> out;
    int v;
    while (node_next_report(n, &v)) out.push_back(v);
    EXPECT_TRUE(finish_other_node(&n));
    return out;
}

TEST_F(PhraseTable, TwoNodesDrawingAtOnceGetDistinctSlotsAndSentences) {
    open_with(numbered_sentences(400), 60);
    close_game_data();
    output();
    // Both nodes open the game before either draws, so each starts from
    // the same header in memory.
    auto opener = [] {
        if (!open_game_data(60)) _exit(2);
    };
    auto drawer = [] {
        for (int i = 0; i < 20; ++i) node_report(draw_new_phrase());
    };
    other_node a = spawn_node(opener, drawer);
    other_node b = spawn_node(opener, drawer);
    open_gate({&a, &b});
    std::vector<int> slots = collect(a);
    std::vector<int> b_slots = collect(b);
    slots.insert(slots.end(), b_slots.begin(), b_slots.end());
    output();

    ASSERT_EQ(slots.size(), 40u);
    std::set<int> distinct(slots.begin(), slots.end());
    EXPECT_EQ(distinct.size(), 40u);
    EXPECT_EQ(*distinct.begin(), 1);
    EXPECT_EQ(*distinct.rbegin(), 40);

    ASSERT_TRUE(open_game_data(60));
    EXPECT_EQ(phrase_count(), 40);
    std::set<int> sentences;
    for (int n = 1; n <= 40; ++n) {
        phrase_rec r;
        ASSERT_EQ(read_phrase(n, &r, false), PHRASE_RECORD_SIZE);
        sentences.insert(r.sentence_number);
        EXPECT_EQ(index_record(r.sentence_number).in_use, -1);
    }
    EXPECT_EQ(sentences.size(), 40u);
    EXPECT_EQ(in_use_count(), 40);
}

TEST_F(PhraseTable, TwoNodesStampingAtOnceGetDistinctSequenceNumbers) {
    open_with(numbered_sentences(10), 5);
    ASSERT_EQ(draw_new_phrase(), 1);
    close_game_data();
    output();
    auto opener = [] {
        if (!open_game_data(5)) _exit(2);
    };
    auto stamper = [] {
        for (int i = 0; i < 40; ++i) {
            phrase_rec r;
            read_phrase(1, &r, false);
            stamp_solved(&r);
            node_report(r.solve_seq);
        }
    };
    other_node a = spawn_node(opener, stamper);
    other_node b = spawn_node(opener, stamper);
    open_gate({&a, &b});
    std::vector<int> seqs = collect(a);
    std::vector<int> b_seqs = collect(b);
    seqs.insert(seqs.end(), b_seqs.begin(), b_seqs.end());
    output();
    ASSERT_EQ(seqs.size(), 80u);
    std::set<int> distinct(seqs.begin(), seqs.end());
    EXPECT_EQ(distinct.size(), 80u);
    EXPECT_EQ(*distinct.begin(), 0);
    EXPECT_EQ(*distinct.rbegin(), 79);
    EXPECT_EQ(file_header().next_solve_seq, 80);
    EXPECT_EQ(file_header().phrase_count, 1);
}

TEST_F(PhraseTable, RebuildOnOneNodeWhileAnotherDrawsLosesNoMark) {
    open_with(numbered_sentences(3000), 300);
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(draw_new_phrase(), i);
    close_game_data();
    output();

    // Node A opens while the index is still valid and draws on while node B
    // finds the sentence file changed and rebuilds the index.
    other_node a = spawn_node(
        [] {
            if (!open_game_data(300)) _exit(2);
        },
        [] {
            for (int i = 0; i < 60; ++i) node_report(draw_new_phrase());
        });
    append_bytes(SENTENCE_FILE, "The sentence file grew\r\n");
    other_node b = spawn_node([] {},
                              [] {
                                  node_report(open_game_data(300) ? 1 : 0);
                                  node_report(sentence_count());
                              });
    open_gate({&a, &b});
    std::vector<int> drawn = collect(a);
    std::vector<int> opened = collect(b);
    output();
    EXPECT_EQ(drawn.size(), 60u);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 0), 0);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], 1);
    EXPECT_EQ(opened[1], 3001) << "node B rebuilt the index";

    ASSERT_TRUE(open_game_data(300));
    EXPECT_EQ(sentence_count(), 3001);
    ASSERT_EQ(phrase_count(), 80);
    std::set<int> sentences;
    for (int n = 1; n <= 80; ++n) {
        phrase_rec r;
        ASSERT_EQ(read_phrase(n, &r, false), PHRASE_RECORD_SIZE);
        sentences.insert(r.sentence_number);
        EXPECT_EQ(index_record(r.sentence_number).in_use, -1) << "slot " << n;
    }
    EXPECT_EQ(in_use_count(), int(sentences.size()));
}

} // namespace

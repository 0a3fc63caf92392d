// The sentence file and its index: record layout, validation and rebuild
// messages, the build's offsets and dots, fetching, marking, the in-place
// reset and the build lock that keeps a second node out of a build.
#include "capture_fixture.h"
#include "game/sentences.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_bytes.h"
#include "range_locks.h"

namespace {

// Writes the low 16 bits, low byte first. Negative values come out in two's complement, so -3
// becomes FD FF; the test with a negative count depends on this.
void le16(std::string* s, int v) {
    s->push_back(char(v & 0xFF));
    s->push_back(char((v >> 8) & 0xFF));
}
// Takes 64 bits so that a source size and a negative offset both pass without a cast at the call,
// but just the low four bytes are written: -7 becomes F9 FF FF FF.
void le32(std::string* s, int64_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(char((v >> (8 * i)) & 0xFF));
}

// The index exactly as the byte-at-a-time build writes it.
std::string reference_index(const std::string& source) {
    std::string recs;
    int count = 0;
    bool inside = false;
    // The scan stops as soon as the count reaches the limit, so later bytes add no records, while
    // the header still carries the full source length.
    for (size_t i = 0; i < source.size() && count < MAX_SENTENCES; ++i) {
        unsigned char ch = static_cast<unsigned char>(source[i]);
        if (inside) {
            // A blank keeps a sentence going but cannot start one. The byte that ends a sentence
            // lies outside 0x20 to 0x7F, so it can never be the start of the next and need not be
            // looked at again.
            inside = ch >= 0x20 && ch <= 0x7F;
        } else if (ch >= 0x21 && ch <= 0x7F) {
            inside = true;
            ++count;
            // The offset is zero-based and points at the first visible byte, past any leading
            // blanks. The 16-bit zero after it marks the sentence as free.
            le32(&recs, int64_t(i));
            le16(&recs, 0);
        }
    }
    // The header goes in front of the records but is put together last, because the count is known
    // only after the scan. It takes six bytes: four for the length, two for the count.
    std::string out;
    le32(&out, int64_t(source.size()));
    le16(&out, count);
    return out + recs;
}

// Bytes of every value, the same for the same seed.
std::string random_bytes(uint32_t seed, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform. The top byte is taken because the low bits of such a generator repeat after
        // short periods.
        seed = seed * 1103515245u + 12345u;
        out.push_back(char(seed >> 24));
    }
    return out;
}

// Fetches with the limit of 255 and also checks that the returned length agrees with the
// terminator, so each test that goes through here covers both. Numbers out of range come back as
// an empty string.
std::string fetch(int n) {
    char buf[MAX_SENTENCES];
    int len = fetch_sentence(n, buf, 255);
    EXPECT_EQ(len, int(strlen(buf)));
    return buf;
}

class SentenceIndex : public ExpectedOutputTest {
  protected:
    // Runs after a failed ASSERT too, so an index left open by one test does not reach the next.
    // It also runs when the test has already closed the index or never got it open, so closing
    // must tolerate that.
    void TearDown() override {
        close_sentence_index();
        ExpectedOutputTest::TearDown();
    }
};

TEST(IndexRecords, EncodeAndDecodeMatchTheByteLayout) {
    // Low byte first: 78 56 34 12 reads as 0x12345678 and FE 7F as 0x7FFE. Bytes that all differ
    // within a field show up a swapped order.
    const uint8_t header_bytes[INDEX_HEADER_SIZE] = {0x78, 0x56, 0x34, 0x12, 0xFE, 0x7F};
    sentence_index_header h = decode_index_header(header_bytes);
    EXPECT_EQ(h.source_length, 0x12345678);
    EXPECT_EQ(h.sentence_count, 0x7FFE);
    uint8_t out[INDEX_HEADER_SIZE];
    encode_index_header(h, out);
    EXPECT_EQ(0, memcmp(out, header_bytes, INDEX_HEADER_SIZE));

    // The high bit is set in both fields, so decoding must keep the sign: the offset turns
    // negative and FF FF reads as -1, the value of a sentence in use.
    const uint8_t rec_bytes[INDEX_RECORD_SIZE] = {0x10, 0x27, 0x00, 0x80, 0xFF, 0xFF};
    sentence_index_rec r = decode_index_rec(rec_bytes);
    EXPECT_EQ(r.sentence_offset, int32_t(0x80002710u));
    EXPECT_EQ(r.in_use, -1);
    uint8_t rout[INDEX_RECORD_SIZE];
    encode_index_rec(r, rout);
    EXPECT_EQ(0, memcmp(rout, rec_bytes, INDEX_RECORD_SIZE));
}

TEST_F(SentenceIndex, MissingIndexIsCreatedWithOneDotPerStartedHundred) {
    // Pairs of sentence count and expected dots. A dot stands for a hundred begun, so 100
    // sentences give one dot, 101 give two and 250 give three.
    const int cases[][2] = {{1, 1}, {99, 1}, {100, 1}, {101, 2}, {250, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        // Without this the index of the previous round would still be there, and its different
        // source length would bring the message for a modified file instead of the one for a
        // missing index.
        unlink(INDEX_FILE);
        write_bytes(SENTENCE_FILE, numbered_sentences(c[0]));
        mark_point();
        ASSERT_TRUE(open_sentence_index());
        EXPECT_TRUE(index_rebuilt);
        EXPECT_EQ(sentence_count(), c[0]);
        std::string got = output();
        EXPECT_EQ(got, expected([&] {
                      emit_line("\x01NCreating Sentence Index File...");
                      for (int i = 0; i < c[1]; ++i) emit_text(".");
                      emit_crlf();
                  }));
        EXPECT_EQ(read_bytes(INDEX_FILE), reference_index(numbered_sentences(c[0])));
        close_sentence_index();
    }
}

TEST_F(SentenceIndex, ValidIndexIsKeptWhenOnlyALetterChanged) {
    write_bytes(SENTENCE_FILE, "Hello world\r\nSecond one\r\n");
    ASSERT_TRUE(open_sentence_index());
    close_sentence_index();
    // Both versions are 25 bytes long, and the length is what the index records about the source.
    // The offsets still fit, so the fetch shows the new letter through the old index.
    write_bytes(SENTENCE_FILE, "Hello World\r\nSecond one\r\n");
    mark_point();
    ASSERT_TRUE(open_sentence_index());
    EXPECT_FALSE(index_rebuilt);
    EXPECT_OUTPUT("");
    EXPECT_EQ(fetch(1), "Hello World");
}

TEST_F(SentenceIndex, ChangedLengthRebuildsWithTheModifiedMessageOnly) {
    write_bytes(SENTENCE_FILE, "Hello world\r\n");
    ASSERT_TRUE(open_sentence_index());
    // Leaves a mark in the old index, so that the check for a zero further down proves the rebuild
    // cleared it.
    mark_sentence_in_use(1);
    close_sentence_index();
    write_bytes(SENTENCE_FILE, "Hello world\r\nAnother\r\n");
    mark_point();
    ASSERT_TRUE(open_sentence_index());
    EXPECT_TRUE(index_rebuilt);
    EXPECT_OUTPUT(expected([] {
        emit_line("\x01NSentence File has been modified, must re-create Index File...");
        emit_text(".");
        emit_crlf();
    }));
    EXPECT_EQ(sentence_count(), 2);
    sentence_index_rec rec;
    ASSERT_TRUE(read_sentence_record(1, &rec));
    EXPECT_EQ(rec.in_use, 0) << "a rebuild frees every sentence";
}

TEST_F(SentenceIndex, IndexShorterThanItsHeaderIsRebuiltAsModified) {
    write_bytes(SENTENCE_FILE, "Hello world\r\n");
    // The explicit length keeps the two zero bytes; a plain literal would end at the first. Three
    // bytes are half a header, so no length can be read from them.
    write_bytes(INDEX_FILE, std::string("\x05\x00\x00", 3));
    mark_point();
    ASSERT_TRUE(open_sentence_index());
    EXPECT_OUTPUT(expected([] {
        emit_line("\x01NSentence File has been modified, must re-create Index File...");
        emit_text(".");
        emit_crlf();
    }));
    EXPECT_EQ(read_bytes(INDEX_FILE), reference_index("Hello world\r\n"));
}

TEST_F(SentenceIndex, InconsistentIndexWithMatchingLengthIsRebuilt) {
    const std::string source = "One\r\nTwo\r\n";
    write_bytes(SENTENCE_FILE, source);
    // The count goes into the header as it stands, while records says how many zeroed records
    // really follow it.
    struct garbage {
        const char* what;
        int count;
        int records;
    };
    // All three carry the right source length, so the damage must be found from the count and the
    // file size. A count of 500 would need 3006 bytes where 18 exist; the last case has one whole
    // record and a fragment of the second.
    const garbage cases[] = {
        {"count beyond the file", 500, 2}, {"negative count", -3, 2}, {"record cut in half", 2, 1}};
    for (const auto& g : cases) {
        SCOPED_TRACE(g.what);
        std::string idx;
        le32(&idx, int64_t(source.size()));
        le16(&idx, g.count);
        for (int i = 0; i < g.records; ++i) {
            le32(&idx, 0);
            le16(&idx, 0);
        }
        if (g.count == 2 && g.records == 1) idx += "\x05\x00";
        write_bytes(INDEX_FILE, idx);
        mark_point();
        ASSERT_TRUE(open_sentence_index());
        EXPECT_TRUE(index_rebuilt);
        EXPECT_OUTPUT(expected([] {
            emit_line("\x01NError reading Index File, must re-create...");
            emit_text(".");
            emit_crlf();
        }));
        EXPECT_EQ(read_bytes(INDEX_FILE), reference_index(source));
        close_sentence_index();
    }
}

// A node stopped in the middle of a build leaves the header it starts with:
// the right length and a count of 0. Beside a sentence file that has
// sentences that count is damage, and the next opening builds the index
// again instead of refusing every game from then on.
TEST_F(SentenceIndex, BuildCutShortIsBuiltAgain) {
    const std::string source = numbered_sentences(150);
    write_bytes(SENTENCE_FILE, source);
    std::string cut;
    le32(&cut, int64_t(source.size()));
    le16(&cut, 0);
    // Two leftovers are tried: the bare header, and the header followed by the first ten records,
    // since 60 bytes from position 6 are ten records of six. The count of 0 makes both damaged.
    for (const std::string& left : {cut, cut + reference_index(source).substr(6, 60)}) {
        write_bytes(INDEX_FILE, left);
        mark_point();
        ASSERT_TRUE(open_sentence_index());
        EXPECT_TRUE(index_rebuilt);
        EXPECT_OUTPUT(expected([] {
            emit_line("\x01NError reading Index File, must re-create...");
            // 150 sentences begin two hundreds, hence two dots.
            emit_text("..");
            emit_crlf();
        }));
        EXPECT_EQ(read_bytes(INDEX_FILE), reference_index(source));
        close_sentence_index();
    }
}

TEST_F(SentenceIndex, MissingSentenceFileRefusesTheGame) {
    mark_point();
    EXPECT_FALSE(open_sentence_index());
    EXPECT_OUTPUT(expected([] {
        emit_line("Error opening file GWSOURCE.TXT for read.");
        emit_line("\x01NCan't open sentence file!");
    }));
}

TEST_F(SentenceIndex, IndexThatCannotBeCreatedRefusesTheGame) {
    write_bytes(SENTENCE_FILE, numbered_sentences(3));
    // A name that leads nowhere: the create fails whoever runs the test.
    ASSERT_EQ(symlink("no-such-dir/GWINDEX.GAM", INDEX_FILE), 0);
    mark_point();
    EXPECT_FALSE(open_sentence_index());
    EXPECT_OUTPUT(expected([] {
        emit_line("\x01NCreating Sentence Index File...");
        emit_line("Error creating file GWINDEX.GAM.");
        emit_line("\x01NCannot create Index File!");
    }));
}

TEST_F(SentenceIndex, SentenceFileWithoutSentencesRefusesTheGame) {
    // Blanks, tabs, control bytes and 0xFF all lie outside 0x21 to 0x7F, so none starts a
    // sentence. The index is still written, with a count of 0 and no dots.
    write_bytes(SENTENCE_FILE, "  \r\n\t\r\n\x01\x02\xff\r\n");
    mark_point();
    EXPECT_FALSE(open_sentence_index());
    EXPECT_OUTPUT(expected([] {
        emit_line("\x01NCreating Sentence Index File...");
        emit_crlf();
        emit_line("\x01NThe sentence file holds no sentences!");
    }));
    // The next opening finds the index valid and still refuses, with no rebuild.
    mark_point();
    // A count of 0 is accepted here because the source really has no sentences. Beside a source
    // that has some, the same count means a build cut short and forces a rebuild.
    EXPECT_FALSE(open_sentence_index());
    EXPECT_OUTPUT(expected([] { emit_line("\x01NThe sentence file holds no sentences!"); }));
}

TEST_F(SentenceIndex, TabInsideALineStartsASecondSentenceButTheFetchRunsToTheCr) {
    // The tab at offset 2 ends the first sentence for the scan, so Y at offset 3 starts another.
    // The fetch just drops the tab and reads on to the CR, which is why the first text includes
    // the second.
    write_bytes(SENTENCE_FILE, "WX\tYZ\r\n");
    ASSERT_TRUE(open_sentence_index());
    ASSERT_EQ(sentence_count(), 2);
    sentence_index_rec a, b;
    ASSERT_TRUE(read_sentence_record(1, &a));
    ASSERT_TRUE(read_sentence_record(2, &b));
    EXPECT_EQ(a.sentence_offset, 0);
    EXPECT_EQ(b.sentence_offset, 3);
    EXPECT_EQ(fetch(1), "WXYZ");
    EXPECT_EQ(fetch(2), "YZ");
}

TEST_F(SentenceIndex, FetchEdgeCases) {
    // Two blanks, a tab and a blank come before the L, so the first offset is 4. The last line has
    // no line end, so its fetch has to stop at the end of the file.
    write_bytes(SENTENCE_FILE, "  \t Lead blanks go\r\nLF only\nnext line\r\nLast one, no CR");
    ASSERT_TRUE(open_sentence_index());
    ASSERT_EQ(sentence_count(), 4);
    sentence_index_rec rec;
    ASSERT_TRUE(read_sentence_record(1, &rec));
    EXPECT_EQ(rec.sentence_offset, 4);
    EXPECT_EQ(fetch(1), "Lead blanks go");
    EXPECT_EQ(fetch(2), "LF only") << "a lone LF ends a fetch as a CR does";
    EXPECT_EQ(fetch(3), "next line");
    EXPECT_EQ(fetch(4), "Last one, no CR");
    // Sentences are numbered from 1, so 0 and 5 lie just outside the four that exist.
    EXPECT_EQ(fetch(0), "");
    EXPECT_EQ(fetch(5), "");
}

TEST_F(SentenceIndex, FetchStopsAtTheLimit) {
    write_bytes(SENTENCE_FILE, std::string(300, 'a') + "\r\nshort\r\n");
    ASSERT_TRUE(open_sentence_index());
    char buf[300];
    // The limit counts characters without the terminator: 255 are returned and the zero follows
    // them, so a caller's buffer needs one byte more than the limit it passes.
    EXPECT_EQ(fetch_sentence(1, buf, 255), 255);
    EXPECT_EQ(std::string(buf), std::string(255, 'a'));
    EXPECT_EQ(fetch_sentence(2, buf, 3), 3);
    EXPECT_STREQ(buf, "sho");
}

TEST_F(SentenceIndex, OffsetOutsideTheSourceFetchesNothing) {
    const std::string source = "Alpha\r\nBeta\r\n";
    write_bytes(SENTENCE_FILE, source);
    std::string idx;
    le32(&idx, int64_t(source.size()));
    le16(&idx, 3);
    // The source is 13 bytes long, so 5000 lies past its end and -7 before its start. Length and
    // count are consistent, so opening accepts the index and the fetch itself has to refuse these
    // offsets.
    for (int64_t off : {int64_t(0), int64_t(5000), int64_t(-7)}) {
        le32(&idx, off);
        le16(&idx, 0);
    }
    write_bytes(INDEX_FILE, idx);
    ASSERT_TRUE(open_sentence_index());
    EXPECT_FALSE(index_rebuilt);
    EXPECT_EQ(fetch(1), "Alpha");
    EXPECT_EQ(fetch(2), "");
    EXPECT_EQ(fetch(3), "");
}

TEST_F(SentenceIndex, BinarySourceIndexesLikeTheByteScan) {
    std::string source = random_bytes(12345, 200000);
    write_bytes(SENTENCE_FILE, source);
    ASSERT_TRUE(open_sentence_index());
    EXPECT_EQ(read_bytes(INDEX_FILE), reference_index(source));
    char buf[256];
    // A step of 97 samples the whole range of sentences without fetching every one.
    for (int n = 1; n <= sentence_count(); n += 97) {
        int len = fetch_sentence(n, buf, 255);
        ASSERT_LE(len, 255);
        for (int i = 0; i < len; ++i) {
            // The cast matters where char is signed: a byte of 0x80 or more would otherwise
            // compare as a negative number.
            ASSERT_GE(uint8_t(buf[i]), 0x20);
            ASSERT_LE(uint8_t(buf[i]), 0x7F);
        }
    }
}

// The pure scanner and text reader that the sysop tool uses give what the
// door's index build and fetch give, over a binary file and past the limit.
TEST_F(SentenceIndex, PureScannerAndTextReaderAgreeWithTheBuildAndTheFetch) {
    std::string binary = random_bytes(777, 100000);
    std::string many;
    // 33000 lines are more than the 32767 an index can hold, so the scanner has to stop at the
    // same sentence as the build.
    for (int i = 0; i < 33000; ++i) many += "s" + std::to_string(i) + "\r\n";
    // The short source starts sentences at offsets 0, 2, 7, 9 and 11. Its literal is split after
    // \x80 because D is a hex digit and would be read as part of the escape.
    for (const std::string& source : {binary, many,
                                      std::string("A\tB\r\n  C\x80"
                                                  "D\rE")}) {
        write_bytes(SENTENCE_FILE, source);
        remove(INDEX_FILE);
        ASSERT_TRUE(open_sentence_index());
        const uint8_t* data = reinterpret_cast<const uint8_t*>(source.data());
        std::vector<int32_t> offsets = sentence_offsets(data, source.size());
        ASSERT_EQ(int(offsets.size()), sentence_count());
        // The first fifty sentences are compared one by one, the rest in steps of 211 to keep the
        // run short.
        for (int n = 1; n <= sentence_count(); n += n < 50 ? 1 : 211) {
            sentence_index_rec rec;
            ASSERT_TRUE(read_sentence_record(n, &rec));
            ASSERT_EQ(offsets[size_t(n - 1)], rec.sentence_offset) << n;
            char text[256];
            sentence_text_at(data, source.size(), rec.sentence_offset, text, 255);
            ASSERT_EQ(std::string(text), fetch(n)) << n;
        }
        close_sentence_index();
    }
}

TEST_F(SentenceIndex, MoreThanTheLimitIndexesTheFirst32767) {
    std::string source;
    for (int i = 0; i < 40000; ++i) source += "s" + std::to_string(i) + "\r\n";
    write_bytes(SENTENCE_FILE, source);
    mark_point();
    ASSERT_TRUE(open_sentence_index());
    EXPECT_EQ(sentence_count(), MAX_SENTENCES);
    std::string got = output();
    EXPECT_EQ(got, expected([] {
                  emit_line("\x01NCreating Sentence Index File...");
                  // 32767 sentences are 327 full hundreds and 67 more, so 328 dots. The lines
                  // beyond the limit add none.
                  for (int i = 0; i < 328; ++i) emit_text(".");
                  emit_crlf();
              }));
    EXPECT_EQ(read_bytes(INDEX_FILE), reference_index(source));
    // The lines are numbered from 0, so the last sentence kept, number 32767, reads s32766.
    EXPECT_EQ(fetch(MAX_SENTENCES), "s32766");
}

TEST_F(SentenceIndex, MarkAndReleaseChangeOnlyTheirRecord) {
    write_bytes(SENTENCE_FILE, numbered_sentences(5));
    ASSERT_TRUE(open_sentence_index());
    mark_sentence_in_use(2);
    mark_sentence_in_use(5);
    release_sentence(5);
    // 0 and 6 are just outside the five records. The comparison of the whole file below proves
    // that neither call wrote anything, to the header or past the end.
    mark_sentence_in_use(0);
    mark_sentence_in_use(6);
    std::string expect = reference_index(numbered_sentences(5));
    // Record 2 starts at byte 12, after the header and one record, and its mark is at bytes 16 and
    // 17 as FF FF. Record 5 was marked and released, so it is back to zero.
    expect[INDEX_HEADER_SIZE + INDEX_RECORD_SIZE + 4] = char(0xFF);
    expect[INDEX_HEADER_SIZE + INDEX_RECORD_SIZE + 5] = char(0xFF);
    EXPECT_EQ(read_bytes(INDEX_FILE), expect);
}

TEST_F(SentenceIndex, DiscardResetsTheSameFileInPlace) {
    write_bytes(SENTENCE_FILE, numbered_sentences(3));
    ASSERT_TRUE(open_sentence_index());
    close_sentence_index();
    // Another node's handle on the index stays on the file the game uses.
    int other = open(INDEX_FILE, O_RDONLY);
    ASSERT_GE(other, 0);
    struct stat st_before;
    ASSERT_EQ(fstat(other, &st_before), 0);

    discard_sentence_index();
    struct stat st_path;
    ASSERT_EQ(stat(INDEX_FILE, &st_path), 0);
    // The same inode means the file was emptied, not deleted and made anew. A new file would leave
    // the other node's handle on one that nobody uses any more.
    EXPECT_EQ(st_path.st_ino, st_before.st_ino);
    EXPECT_EQ(st_path.st_size, 0);

    mark_point();
    ASSERT_TRUE(open_sentence_index());
    EXPECT_TRUE(index_rebuilt);
    EXPECT_OUTPUT(expected([] {
        // An empty index gives the same message as a missing one, unlike the three-byte index
        // above, which counts as modified.
        emit_line("\x01NCreating Sentence Index File...");
        emit_text(".");
        emit_crlf();
    }));
    struct stat st_after;
    ASSERT_EQ(fstat(other, &st_after), 0);
    // The rebuild must write into the same file as well: the old handle sees the new size, six
    // bytes of header and three records, 24 in all.
    EXPECT_EQ(st_after.st_size, off_t(reference_index(numbered_sentences(3)).size()));
    close(other);
}

TEST_F(SentenceIndex, DiscardWhileOpenLeavesNoStaleRecords) {
    write_bytes(SENTENCE_FILE, numbered_sentences(3));
    ASSERT_TRUE(open_sentence_index());
    discard_sentence_index();
    // Discarding also resets the count this node holds in memory, so reads by number are refused
    // at once instead of going to an emptied file.
    EXPECT_EQ(sentence_count(), 0);
    sentence_index_rec rec;
    EXPECT_FALSE(read_sentence_record(1, &rec));
    EXPECT_EQ(fetch(1), "");
}

// A second node holding the index's bytes (a build or a mark in progress)
// keeps this node from validating until it lets go.
int waits_seen = 0;
// Kept outside the test because the sleep hook is a plain function that receives nothing but the
// time to sleep.
int holder_fd = -1;
void release_after_three_waits(int) {
    // Testing for exactly 3 releases the lock once; later sleeps just add to the count. The range
    // is the six header bytes that the test locked.
    if (++waits_seen == 3) outside_unlock(holder_fd, 0, 6);
}

TEST_F(SentenceIndex, ValidationWaitsForAnotherNodesLock) {
    write_bytes(SENTENCE_FILE, numbered_sentences(3));
    ASSERT_TRUE(open_sentence_index());
    close_sentence_index();
    // Taken after the first opening is closed, so that the setup is not held up and a valid index
    // is already there. Once the lock is gone, the second opening has nothing to rebuild.
    holder_fd = outside_lock(INDEX_FILE, F_WRLCK, 0, 6);
    ASSERT_GE(holder_fd, 0);
    waits_seen = 0;
    pf_set_sleep_hook(release_after_three_waits);
    mark_point();
    bool ok = open_sentence_index();
    // The hook is global and would otherwise stay in force for the tests that follow.
    pf_set_sleep_hook(nullptr);
    EXPECT_TRUE(ok);
    EXPECT_GE(waits_seen, 3);
    EXPECT_FALSE(index_rebuilt);
    EXPECT_EQ(sentence_count(), 3);
    EXPECT_OUTPUT("");
    close(holder_fd);
}

} // namespace

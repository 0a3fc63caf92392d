// GWSOURCE.TXT, the operator's sentences, and GWINDEX.GAM, the index that
// fetches any sentence with one seek and marks the ones on the board.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr const char* SENTENCE_FILE = "GWSOURCE.TXT";
constexpr const char* INDEX_FILE = "GWINDEX.GAM";
constexpr int INDEX_HEADER_SIZE = 6;
constexpr int INDEX_RECORD_SIZE = 6;
constexpr int MAX_SENTENCES = 32767;
// Where each field lies in the header and in a record.
constexpr int SOURCE_LENGTH_AT = 0;   // int32
constexpr int SENTENCE_COUNT_AT = 4;  // int16
constexpr int SENTENCE_OFFSET_AT = 0; // int32
constexpr int IN_USE_AT = 4;          // int16
static_assert(SENTENCE_COUNT_AT + 2 == INDEX_HEADER_SIZE);
static_assert(IN_USE_AT + 2 == INDEX_RECORD_SIZE);
// The build lock covers every byte an index of any size can have (see
// sentences.cpp); whoever reads the index whole waits for a build with it.
constexpr int64_t INDEX_BUILD_LOCK_LENGTH =
    INDEX_HEADER_SIZE + int64_t(INDEX_RECORD_SIZE) * MAX_SENTENCES;

/* Where the sentences of the sentence file start, as the index build finds
   them: a sentence starts at a byte from 21h to 7Fh that is not inside one,
   and runs while the bytes are from 20h to 7Fh (a line end, a TAB or a byte
   from 80h on ends it). One step per byte of the file, in order; true when a
   sentence starts at this byte. */
inline bool sentence_starts_at(uint8_t ch, bool* inside) {
    if (*inside) {
        *inside = ch >= 0x20 && ch <= 0x7F;
        return false;
    }
    if (ch < 0x21 || ch > 0x7F) return false;
    *inside = true;
    return true;
}

// The text of a sentence as a fetch takes it: from its offset up to the CR
// of its line, keeping only the bytes from 20h to 7Fh.
inline bool ends_sentence_text(uint8_t ch) {
    return ch == 0x0D;
}
inline bool kept_in_sentence_text(uint8_t ch) {
    return ch >= 0x20 && ch <= 0x7F;
}

struct sentence_index_header {
    int32_t source_length;
    int16_t sentence_count;
};
struct sentence_index_rec {
    int32_t sentence_offset;
    int16_t in_use; // -1 while a phrase holds the sentence
};

void encode_index_header(const sentence_index_header& h, uint8_t out[INDEX_HEADER_SIZE]);
sentence_index_header decode_index_header(const uint8_t in[INDEX_HEADER_SIZE]);
void encode_index_rec(const sentence_index_rec& r, uint8_t out[INDEX_RECORD_SIZE]);
sentence_index_rec decode_index_rec(const uint8_t in[INDEX_RECORD_SIZE]);

// The offsets of the sentences in a whole sentence file held in memory, at
// most MAX_SENTENCES of them: what an index built from it holds.
std::vector<int32_t> sentence_offsets(const uint8_t* data, size_t size);
// The text of the sentence at offset in a sentence file held in memory, as a
// fetch of at most max characters gives it (out holds max + 1 bytes).
int sentence_text_at(const uint8_t* data, size_t size, int32_t offset, char* out, int max);

extern bool index_rebuilt;

bool open_sentence_index();
void close_sentence_index();
int sentence_count();
// Reads index record n without the lock; false when it cannot be read.
bool read_sentence_record(int n, sentence_index_rec* rec);
void mark_sentence_in_use(int n);
void release_sentence(int n);
// The printable characters of sentence n up to its line's CR, at most max
// characters, NUL-terminated in out (max + 1 bytes). Returns the length.
int fetch_sentence(int n, char* out, int max);
// Resets the index so the next opening rebuilds it (the game data clearing).
void discard_sentence_index();
// Reads up to count records from record first on in one read, without the
// lock, into out (count * INDEX_RECORD_SIZE bytes). Returns the whole records
// read.
int read_sentence_records(uint8_t* out, int first, int count);

// GWSOURCE.TXT, the operator's sentences, and GWINDEX.GAM, the index that
// fetches any sentence with one seek and marks the ones in the phrase table.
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
inline bool is_sentence_start(uint8_t ch) {
    return ch >= 0x21 && ch <= 0x7F;
}
inline bool sentence_starts_at(uint8_t ch, bool* inside) {
    if (*inside) {
        *inside = ch >= 0x20 && ch <= 0x7F;
        return false;
    }
    if (!is_sentence_start(ch)) return false;
    *inside = true;
    return true;
}

/* The text of a sentence as a fetch takes it: from its offset up to the end
   of its line, keeping only the bytes from 20h to 7Fh. A line ends at a CR
   or at an LF, so a sentence file whose lines end in CR LF (as DOS editors
   wrote them), in LF alone (as Linux editors write them) or in CR alone gives
   the same sentences; the CR of a CR LF ends the text before its LF is met,
   so a CR LF file is fetched as it always was. Neither byte is ever part of
   a sentence. */
inline bool ends_sentence_text(uint8_t ch) {
    return ch == 0x0D || ch == 0x0A;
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

// State of the sentence index, owned by sentences.cpp.
// index_rebuilt: set here by a build, cleared by the next opening of the
// files; it tells that this opening (or a draw since) built a new index.
extern bool index_rebuilt;

/* The sentences the phrase table holds, for a build to write their records
   marked in use from the start: the marks are in the records before the
   header that counts them is written, so no moment exists in which the new
   index is valid but a phrase's sentence free. False when the table cannot
   be read (a message has been shown); the build then does not start, and
   the old index stays as it was. */
using held_sentences_fn = bool (*)(std::vector<int>* sentences);

// Opens the sentence file and the index and validates the index, building
// it when it does not fit the sentence file. False when the game cannot go
// on (a message has been shown).
bool open_sentence_index();
// The same in two steps, so that the phrase table can take its lock between
// them: the files opened (the index created empty when missing), then the
// index validated or built under its lock, a build marking what held says
// the table holds (nothing without it). Validation reads the header and the
// file's length, never the whole index.
bool open_sentence_index_files();
bool validate_sentence_index(held_sentences_fn held = nullptr);
// The same question asked quietly and without the build lock: true when
// the index is there, fits the sentence file as it is now and holds
// sentences, so that validating it under the lock would change nothing.
// False for anything else (an index to build or mend, a range another node
// holds right now, a failed read); the caller then validates as usual.
bool index_at_rest();
void close_sentence_index();
int sentence_count();
// Reads index record n without the lock; false when it cannot be read.
bool read_sentence_record(int n, sentence_index_rec* rec);
// Read-modify-write of one record's in_use under the index's lock.
void mark_sentence_in_use(int n);
void release_sentence(int n);
// The printable characters of sentence n up to its line's CR, at most max
// characters, NUL-terminated in out (max + 1 bytes). Returns the length.
int fetch_sentence(int n, char* out, int max);
// Resets the index to length 0 under its lock, so that the next use
// rebuilds it with every sentence free (the clearing of the phrase table).
// False when it could not be reset (a message has been shown): its marks
// are then as they were.
bool discard_sentence_index();
// The same in steps, for a clearing that must hold the index's lock across
// other work: take the lock (opening the index, created when missing, if
// this node has none open), reset under it, let it go.
void index_lock();
bool reset_held_index();
void index_unlock();

// The whole index as one draw (or a mending of the marks) sees it, read in
// one go under the index's lock, which stays held until index_use_unlock. The
// phrase table's lock is taken before it, never after. The records live
// only as long as the use: a door keeps no copy of the index between draws.
struct index_use {
    bool held = false;
    held_sentences_fn held_sentences = nullptr; // what a build within the use marks
    std::vector<sentence_index_rec> recs;       // recs[n - 1] is sentence n
};
// Checks first that GWSOURCE.TXT is still the file the index was built from
// (the same file by device and inode, and of the indexed length), reopening
// it when it was replaced and rebuilding the index when it no longer fits.
// False when there is no usable index (a message has been shown).
bool index_use_lock(index_use* use);
// Rebuilds the index within the use, whatever it holds (a fetched sentence
// showed that the index no longer fits the file).
bool rebuild_within_use(index_use* use);
// Sets sentence n's in_use within the use, in the file and in recs. False
// when the write failed (a message has been shown; recs keeps the old value).
bool set_mark_within_use(index_use* use, int n, int16_t value);
void index_use_unlock(index_use* use);
// What a fetch within a use gives besides a length.
constexpr int FETCH_NOT_A_SENTENCE = -1; // the offset is not where a sentence starts now
constexpr int FETCH_FAILED = -2;         // the sentence file could not be read (said so)
// Fetches sentence n of the use as fetch_sentence does, or one of the two
// results above.
int fetch_sentence_within_use(const index_use& use, int n, char* out, int max);

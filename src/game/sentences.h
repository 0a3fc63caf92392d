// GWSOURCE.TXT, the operator's sentences, and GWINDEX.GAM, the index that
// fetches any sentence with one seek and marks the ones on the board.
#pragma once
#include <cstdint>

constexpr const char* SENTENCE_FILE = "GWSOURCE.TXT";
constexpr const char* INDEX_FILE = "GWINDEX.GAM";
constexpr int INDEX_HEADER_SIZE = 6;
constexpr int INDEX_RECORD_SIZE = 6;
constexpr int MAX_SENTENCES = 32767;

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

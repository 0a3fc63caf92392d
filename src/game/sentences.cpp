// GWSOURCE.TXT and its index GWINDEX.GAM: validating, building, marking and
// fetching sentences.
#include "game/sentences.h"

bool index_rebuilt = false;

void encode_index_header(const sentence_index_header&, uint8_t out[INDEX_HEADER_SIZE]) {
    for (int i = 0; i < INDEX_HEADER_SIZE; ++i) out[i] = 0;
}
sentence_index_header decode_index_header(const uint8_t*) {
    return {0, 0};
}
void encode_index_rec(const sentence_index_rec&, uint8_t out[INDEX_RECORD_SIZE]) {
    for (int i = 0; i < INDEX_RECORD_SIZE; ++i) out[i] = 0;
}
sentence_index_rec decode_index_rec(const uint8_t*) {
    return {0, 0};
}
bool open_sentence_index() {
    return false;
}
void close_sentence_index() {}
int sentence_count() {
    return 0;
}
bool read_sentence_record(int, sentence_index_rec*) {
    return false;
}
void mark_sentence_in_use(int) {}
void release_sentence(int) {}
int fetch_sentence(int, char* out, int) {
    out[0] = 0;
    return 0;
}
void discard_sentence_index() {}

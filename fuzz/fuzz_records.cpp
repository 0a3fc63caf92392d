// Decoding every record of the game files and NODE.DAB from any bytes: no
// read outside the record, texts always terminated, and a decoded record
// encodes back to bytes that decode to the same record.
#include <cstdlib>
#include <cstring>

#include "game/phrase_table.h"
#include "game/sentences.h"
#include "nodes/node_records.h"
#include "players/players.h"

namespace {

// N, the encoded size in bytes, and Rec are named by the caller, while Dec and Enc are deduced
// from the functions passed.
template <int N, typename Rec, typename Dec, typename Enc>
void round_trip(const uint8_t* data, size_t size, Dec decode, Enc encode) {
    if (size < size_t(N)) return;
    // A copy of exactly N bytes makes a decoder's overrun leave this array, where a sanitizer can
    // see it, instead of quietly reading the rest of a longer input.
    uint8_t in[N];
    std::memcpy(in, data, N);
    Rec first = decode(in);
    uint8_t once[N], twice[N];
    encode(first, once);
    Rec second = decode(once);
    encode(second, twice);
    // The input itself is not compared, as arbitrary bytes need not survive the first decode; what
    // has to hold is that encoding settles after one pass. The encoder must also fill all N bytes,
    // since both buffers start uninitialised.
    if (std::memcmp(once, twice, N) != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every call reads from the start of the same input, so one input is tried as each record type
    // it is long enough for.
    round_trip<INDEX_HEADER_SIZE, sentence_index_header>(data, size, decode_index_header,
                                                         encode_index_header);
    round_trip<INDEX_RECORD_SIZE, sentence_index_rec>(data, size, decode_index_rec,
                                                      encode_index_rec);
    round_trip<PHRASE_HEADER_SIZE, phrase_header>(data, size, decode_phrase_header,
                                                  encode_phrase_header);
    round_trip<PHRASE_RECORD_SIZE, phrase_rec>(data, size, decode_phrase_rec, encode_phrase_rec);
    round_trip<PLAYER_HEADER_SIZE, player_file_header>(data, size, decode_player_header,
                                                       encode_player_header);
    round_trip<PLAYER_RECORD_SIZE, player_rec>(data, size, decode_player_rec, encode_player_rec);
    round_trip<NODE_RECORD_SIZE, node_rec>(data, size, decode_node_rec, encode_node_rec);
    if (size >= size_t(PHRASE_RECORD_SIZE)) {
        uint8_t in[PHRASE_RECORD_SIZE];
        std::memcpy(in, data, sizeof in);
        phrase_rec r = decode_phrase_rec(in);
        // The round trip compares only encoded bytes, so the decoded text lengths are checked
        // here: 255 characters pass, 256 abort.
        if (std::strlen(r.phrase_text) > 255 || std::strlen(r.shown_text) > 255) std::abort();
    }
    if (size >= size_t(PLAYER_RECORD_SIZE)) {
        uint8_t in[PLAYER_RECORD_SIZE];
        std::memcpy(in, data, sizeof in);
        player_rec p = decode_player_rec(in);
        if (std::strlen(p.name) > 79 || std::strlen(p.last_on) > 9) std::abort();
    }
    return 0;
}

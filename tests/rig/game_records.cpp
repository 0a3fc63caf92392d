// Encoding and decoding of the game's files for tests, with the codecs the
// game itself uses, so a test writes and reads the exact bytes on disk.
#include "game_records.h"

#include "host_rig.h"

phrase_rec phrase_as_drawn(const std::string& text, const std::string& shown) {
    phrase_rec r;
    fill_phrase(&r, 1, text.data(), int(text.size()));
    for (size_t i = 0; i < shown.size() && i < text.size(); ++i) {
        r.shown_text[i] = shown[i];
        if (is_letter(text[i]) && shown[i] != '_') ++r.letters_shown;
    }
    return r;
}

namespace {

// The bytes a codec of the game writes for value, as a string.
template <size_t size, typename T>
std::string encoded(const T& value, void (*encode)(const T&, uint8_t*)) {
    uint8_t raw[size];
    encode(value, raw);
    return std::string(reinterpret_cast<char*>(raw), size);
}

// A header and its records, one after the other as a file holds them.
template <typename H, typename R>
std::string file_of(const H& h, const std::vector<R>& recs, std::string (*header_bytes)(const H&),
                    std::string (*record_bytes)(const R&)) {
    std::string bytes = header_bytes(h);
    for (const R& r : recs) bytes += record_bytes(r);
    return bytes;
}

} // namespace

std::string phrase_header_bytes(const phrase_header& h) {
    return encoded<PHRASE_HEADER_SIZE>(h, encode_phrase_header);
}

std::string phrase_record_bytes(const phrase_rec& r) {
    return encoded<PHRASE_RECORD_SIZE>(r, encode_phrase_rec);
}

std::string phrase_table_bytes(const phrase_header& h, const std::vector<phrase_rec>& recs) {
    return file_of(h, recs, phrase_header_bytes, phrase_record_bytes);
}

std::string player_header_bytes(const player_file_header& h) {
    return encoded<PLAYER_HEADER_SIZE>(h, encode_player_header);
}

std::string player_record_bytes(const player_rec& r) {
    return encoded<PLAYER_RECORD_SIZE>(r, encode_player_rec);
}

std::string player_file_bytes(const player_file_header& h, const std::vector<player_rec>& recs) {
    return file_of(h, recs, player_header_bytes, player_record_bytes);
}

phrase_header stored_phrase_header(const std::string& path) {
    std::string bytes = read_file(path);
    bytes.resize(PHRASE_HEADER_SIZE);
    return decode_phrase_header(reinterpret_cast<const uint8_t*>(bytes.data()));
}

player_file_header stored_player_header(const std::string& path) {
    std::string bytes = read_file(path);
    bytes.resize(PLAYER_HEADER_SIZE);
    return decode_player_header(reinterpret_cast<const uint8_t*>(bytes.data()));
}

std::string record_bytes_at(const std::string& path, size_t header_size, size_t record_size, int n,
                            bool* whole) {
    std::string bytes = read_file(path);
    size_t at = header_size + size_t(n - 1) * record_size;
    *whole = bytes.size() >= at + record_size;
    bytes.resize(at + record_size);
    return bytes.substr(at);
}

// The game's own files as tests see them: the phrase table and the player
// file built as bytes from records, and their headers and records read back
// from disk.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/phrase_table.h"
#include "players/players.h"

// Sentence 1 with the given text as a draw puts it in a slot (fill_phrase),
// then shown as given: shown is the board's text, '_' where a letter is
// still hidden ("" for every letter hidden), and letters_shown counts the
// letters it shows.
phrase_rec phrase_as_drawn(const std::string& text, const std::string& shown = "");

std::string phrase_header_bytes(const phrase_header& h);
std::string phrase_record_bytes(const phrase_rec& r);
std::string phrase_table_bytes(const phrase_header& h, const std::vector<phrase_rec>& recs);
std::string player_header_bytes(const player_file_header& h);
std::string player_record_bytes(const player_rec& r);
std::string player_file_bytes(const player_file_header& h, const std::vector<player_rec>& recs);

// The header at the start of the file (zeros where the file is shorter).
phrase_header stored_phrase_header(const std::string& path);
player_file_header stored_player_header(const std::string& path);

// The bytes of record n (from 1) of a file: a record that lies past the end
// fails the test and reads as zeros where the file is short.
std::string record_bytes_at(const std::string& path, size_t header_size, size_t record_size, int n,
                            bool* whole);

inline phrase_rec stored_phrase(const std::string& path, int n) {
    bool whole = false;
    std::string bytes = record_bytes_at(path, PHRASE_HEADER_SIZE, PHRASE_RECORD_SIZE, n, &whole);
    EXPECT_TRUE(whole) << "phrase " << n << " lies past the end of " << path;
    return decode_phrase_rec(reinterpret_cast<const uint8_t*>(bytes.data()));
}

inline player_rec stored_player(const std::string& path, int n) {
    bool whole = false;
    std::string bytes = record_bytes_at(path, PLAYER_HEADER_SIZE, PLAYER_RECORD_SIZE, n, &whole);
    EXPECT_TRUE(whole) << "player " << n << " lies past the end of " << path;
    return decode_player_rec(reinterpret_cast<const uint8_t*>(bytes.data()));
}

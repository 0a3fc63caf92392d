// The caller's key sequences read as PC keys: terminal escape sequences as
// scan codes, the Enter pairs as one Enter, DEL as Backspace, and a UTF-8
// character as its CP437 byte. Pure: bytes in, keys out, no system call and
// no clock. How long a lone ESC may wait for the rest of a sequence is the
// caller's to decide (key_parser_settle_escape).
#pragma once
#include "platform/cp437.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// One key as the PC keyboard would report it: a character code, or 0 with a
// scan code for keys that have no character (arrows, Home, End, Ins, Del).
struct console_key {
    uint8_t ch;
    uint8_t scan;
};

struct key_parser {
    std::string raw;              // bytes read but not yet made into keys
    std::deque<console_key> keys; // whole keys ready for the reader
    bool after_cr = false;        // drops the LF or NUL of a CR LF / CR NUL pair
    bool escape_pending = false;  // raw holds an unfinished escape sequence
    bool utf8 = false;            // bytes from 0x80 on are UTF-8, not CP437
    utf8_decoder utf8_in;         // a character whose bytes came in separate reads
};

// A fresh line: nothing half read, no keys. The UTF-8 setting is the
// caller's terminal, not the line's, so it stays.
void key_parser_reset(key_parser* p);
// Reads bytes from 0x80 on as UTF-8 (true) or as CP437 keys; drops a
// character half read.
void key_parser_set_utf8(key_parser* p, bool utf8);

// Turns as many bytes of p->raw as possible into keys. What is left is
// always an unfinished escape sequence at the front. Returns true when the
// caller must start the lone-ESC clock now: a sequence has just become the
// one pending (none was, or the one before was used up in this call).
bool key_parser_parse(key_parser* p);
// Appends bytes to p->raw and parses them; returns as key_parser_parse.
bool key_parser_feed(key_parser* p, const void* bytes, size_t len);

// The pending sequence has waited long enough: a lone ESC becomes the Esc
// key, a sequence cut short is dropped. Nothing happens when none pends.
void key_parser_settle_escape(key_parser* p);

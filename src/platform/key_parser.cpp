// The key-sequence parser: escape sequences, Enter pairs, DEL and UTF-8
// characters into PC keys, with no system call and no clock.
#include "platform/key_parser.h"
#include "platform/keys.h"

namespace {

constexpr uint8_t BYTE_DEL = 0x7F;

void add_key(key_parser* p, uint8_t ch, uint8_t scan) {
    p->keys.push_back(console_key{ch, scan});
}

// Scan code of a finished sequence; 0 (swallowed) when the table has none.
uint8_t scan_of_sequence(const std::string& seq) {
    for (const raw_key& k : raw_keys)
        if (seq == k.sequence) return k.scan;
    return 0;
}

// How the escape sequence at the start of the raw bytes ends.
struct escape_end {
    enum kind { unfinished, finished, broken } how;
    size_t length; // finished: the whole sequence; broken: the start to drop
};

bool is_final_byte(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

// A byte that cannot be part of a sequence: Enter, another ESC, any other
// control byte, DEL and the bytes above 0x7E.
bool breaks_sequence(uint8_t b) {
    return b < 0x20 || b > 0x7E;
}

/*
 * The sequences the keys of a terminal send: ESC [ with parameter bytes and
 * one final byte (ESC [ A, ESC [ 3 ~, ESC [ 1 ; 5 A), ESC O with one final
 * byte (ESC O A, ESC O P), and the Linux console's F1 to F5, ESC [ [ and one
 * letter. A sequence is read whole, whatever it is: the ones the table does
 * not know are swallowed, so no part of them is typed as text. A byte that
 * cannot be part of a sequence (Enter, a new ESC) ends it there: the broken
 * start is dropped and that byte read as the key it is.
 */
escape_end parse_escape(const std::string& s) {
    if (s.size() < 2) return {escape_end::unfinished, 0};
    size_t i = 2;
    if (s[1] == '[' && s.size() > 2 && s[2] == '[') {
        // ESC [ [ letter: exactly one byte follows the second '['.
        if (s.size() < 4) return {escape_end::unfinished, 0};
        if (breaks_sequence(static_cast<uint8_t>(s[3]))) return {escape_end::broken, 3};
        return {escape_end::finished, 4};
    }
    for (; i < s.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        if (breaks_sequence(b)) return {escape_end::broken, i};
        if (is_final_byte(b)) return {escape_end::finished, i + 1};
    }
    return {escape_end::unfinished, 0};
}

// A byte from 0x80 on from a UTF-8 caller: part of one character, which is
// one key, its CP437 byte, or no key when CP437 has no such character.
void add_utf8_byte(key_parser* p, uint8_t b) {
    p->after_cr = false;
    uint32_t cp = 0;
    if (utf8_feed(&p->utf8_in, b, &cp) != utf8_step::done) return;
    uint8_t key = cp437_from_code_point(cp);
    if (key != 0) add_key(p, key, 0);
}

void add_plain_byte(key_parser* p, uint8_t b) {
    bool after_cr = p->after_cr;
    p->after_cr = false;
    if (b == KEY_ENTER) {
        add_key(p, KEY_ENTER, 0);
        p->after_cr = true;
    } else if (b == KEY_LF) {
        if (!after_cr) add_key(p, KEY_ENTER, 0);
    } else if (b == 0) {
        // The NUL of CR NUL, or a stray NUL: no key either way.
    } else if (b == BYTE_DEL) {
        add_key(p, KEY_BACKSPACE, 0);
    } else {
        add_key(p, b, 0);
    }
}

} // namespace

void key_parser_reset(key_parser* p) {
    bool utf8 = p->utf8;
    *p = key_parser{};
    p->utf8 = utf8;
}

void key_parser_set_utf8(key_parser* p, bool utf8) {
    p->utf8 = utf8;
    p->utf8_in = utf8_decoder{};
}

/*
 * Only an unfinished escape sequence at the front is ever left over, and
 * only then is an escape pending: its wait runs from the moment that
 * sequence began, so the clock restarts only when a new one becomes the
 * pending one. An escape left pending with nothing behind it would cut every
 * later wait of the caller to nothing, and the door would spin.
 */
bool key_parser_parse(key_parser* p) {
    std::string& raw = p->raw;
    bool consumed = false;
    while (!raw.empty()) {
        uint8_t b = static_cast<uint8_t>(raw[0]);
        if (p->utf8 && b >= 0x80) {
            raw.erase(0, 1);
            consumed = true;
            add_utf8_byte(p, b);
            continue;
        }
        // An ASCII byte breaks off a UTF-8 character under way.
        if (p->utf8) p->utf8_in = utf8_decoder{};
        if (b != KEY_ESC) {
            raw.erase(0, 1);
            consumed = true;
            add_plain_byte(p, b);
            continue;
        }
        if (raw.size() >= 2 && raw[1] != '[' && raw[1] != 'O') {
            // ESC followed by an ordinary byte: the Esc key, then that byte.
            add_key(p, KEY_ESC, 0);
            raw.erase(0, 1);
            consumed = true;
            p->after_cr = false;
            continue;
        }
        escape_end end = parse_escape(raw);
        if (end.how == escape_end::unfinished) break;
        if (end.how == escape_end::finished) {
            uint8_t scan = scan_of_sequence(raw.substr(0, end.length));
            if (scan) add_key(p, 0, scan);
        }
        raw.erase(0, end.length);
        consumed = true;
        p->after_cr = false;
    }
    if (raw.empty()) {
        p->escape_pending = false;
        return false;
    }
    if (p->escape_pending && !consumed) return false;
    p->escape_pending = true;
    return true;
}

bool key_parser_feed(key_parser* p, const void* bytes, size_t len) {
    p->raw.append(static_cast<const char*>(bytes), len);
    return key_parser_parse(p);
}

void key_parser_settle_escape(key_parser* p) {
    if (!p->escape_pending) return;
    if (p->raw.size() == 1) add_key(p, KEY_ESC, 0);
    p->raw.clear();
    p->escape_pending = false;
}

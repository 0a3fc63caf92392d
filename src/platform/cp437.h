// The PC character set, CP437, and UTF-8. Every file the nodes share holds
// single CP437 bytes; a caller on a UTF-8 terminal sees and types the same
// characters as UTF-8, and a host on Linux may write names in UTF-8.
#pragma once
#include <cstdint>
#include <string>

// The glyph of every CP437 byte, as a Unicode code point: the picture the
// PC shows for it, the control bytes' smileys, hearts and arrows included.
extern const uint16_t cp437_glyphs[256];

// The control bytes that a terminal of either kind, CP437 or UTF-8, acts on
// rather than shows: NUL, bell, backspace, TAB, LF, form feed, CR and ESC.
// A PC-style terminal draws every other control byte as its picture.
bool cp437_terminal_control(uint8_t b);

// The CP437 byte that shows code point cp, for the characters from 0x80 on
// (ASCII is itself); 0 when CP437 has no such character. The pictures of the
// control bytes are not mapped back: typed, they would be control keys.
uint8_t cp437_from_code_point(uint32_t cp);

// Appends the UTF-8 form of a code point (at most 0x10FFFF).
void append_utf8(uint32_t cp, std::string* out);

// Reads UTF-8 one byte at a time, as keys arrive. A byte that cannot go on
// the sequence under way drops that sequence; the byte then starts afresh.
// Overlong forms, surrogates and code points beyond 0x10FFFF are refused,
// so no control byte can be smuggled in as a long form of itself.
struct utf8_decoder {
    uint32_t cp = 0;
    int need = 0;          // continuation bytes still to come
    int continuations = 0; // of the whole sequence
};
enum class utf8_step { more, done, invalid };
utf8_step utf8_feed(utf8_decoder* d, uint8_t byte, uint32_t* cp);
bool utf8_pending(const utf8_decoder& d);

// A text that is valid UTF-8 holding characters above 0x7F, turned into
// CP437 (a character CP437 lacks becomes '?'). Anything else (plain ASCII,
// or bytes that are not UTF-8, which are taken to be CP437 already) comes
// back unchanged.
std::string utf8_to_cp437(const std::string& text);
// CP437 text as UTF-8: the bytes from 0x80 on become their glyphs; ASCII and
// the control bytes stay as they are.
std::string cp437_to_utf8(const std::string& text);

// The character set of the locale (LC_ALL, LC_CTYPE, LANG) is UTF-8: the
// tools a sysop runs in a terminal write names for it, and start a door
// there for a UTF-8 caller.
bool pf_locale_is_utf8();

// What goes to the caller's screen, gathered into blocks so a screen costs a
// few writes, and turned into UTF-8 glyphs for a UTF-8 caller. Pure: the
// bytes leave through the sink the console gives, which does the writing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Size of one gathered block: more than this is written as it comes.
constexpr size_t CONSOLE_OUTPUT_BLOCK = 8192;

// Takes bytes ready for the wire (the caller's terminal's own form).
using console_output_sink = void (*)(const uint8_t* bytes, size_t len);

struct console_output {
    std::vector<uint8_t> pending; // gathered, not yet given to the sink
    bool utf8 = false;            // the caller's terminal takes UTF-8
};

// True when a CP437 byte goes to a UTF-8 caller as the UTF-8 of its glyph.
bool console_output_shown_as_glyph(uint8_t b);
// Appends the UTF-8 form of len CP437 bytes to out.
void console_output_append_for_terminal(const uint8_t* bytes, size_t len, std::string* out);

// Gathers len CP437 bytes, turned into the caller's form first. A block that
// would overflow is given to the sink first; a piece as large as a block
// goes to the sink at once, ungathered.
void console_output_add(console_output* out, const void* data, size_t len,
                        console_output_sink sink);
// Gives what is gathered to the sink (nothing when empty) and empties it.
void console_output_flush(console_output* out, console_output_sink sink);

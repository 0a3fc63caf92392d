// The output buffer: CP437 bytes gathered into blocks, and shown to a UTF-8
// caller as the glyphs a CP437 terminal would draw.
#include "platform/console_output.h"
#include "platform/cp437.h"

namespace {

void gather(console_output* out, const uint8_t* bytes, size_t len, console_output_sink sink) {
    if (out->pending.size() + len > CONSOLE_OUTPUT_BLOCK) {
        console_output_flush(out, sink);
        if (len >= CONSOLE_OUTPUT_BLOCK) {
            sink(bytes, len);
            return;
        }
    }
    out->pending.insert(out->pending.end(), bytes, bytes + len);
}

} // namespace

/*
 * A UTF-8 caller must see what a CP437 terminal shows, so every byte from
 * 0x80 on goes out as its CP437 glyph, and so do the control bytes that a
 * PC-style terminal draws as pictures (the smileys, hearts and arrows a
 * screen file may hold). The bytes that a terminal of either kind acts on
 * stay themselves (cp437_terminal_control). Escape sequences are printable
 * ASCII after their ESC, so they pass as they are, as every ASCII character
 * does.
 */
bool console_output_shown_as_glyph(uint8_t b) {
    if (b >= 0x7F) return true;
    return b < 0x20 && !cp437_terminal_control(b);
}

void console_output_append_for_terminal(const uint8_t* bytes, size_t len, std::string* out) {
    for (size_t i = 0; i < len; ++i) {
        if (console_output_shown_as_glyph(bytes[i]))
            append_utf8(cp437_glyphs[bytes[i]], out);
        else
            out->push_back(char(bytes[i]));
    }
}

void console_output_add(console_output* out, const void* data, size_t len,
                        console_output_sink sink) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    bool any_glyph = false;
    for (size_t i = 0; out->utf8 && !any_glyph && i < len; ++i)
        any_glyph = console_output_shown_as_glyph(bytes[i]);
    if (!any_glyph) return gather(out, bytes, len, sink);
    std::string text;
    console_output_append_for_terminal(bytes, len, &text);
    gather(out, reinterpret_cast<const uint8_t*>(text.data()), text.size(), sink);
}

void console_output_flush(console_output* out, console_output_sink sink) {
    if (out->pending.empty()) return;
    sink(out->pending.data(), out->pending.size());
    out->pending.clear();
}

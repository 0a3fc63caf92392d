// Everything the caller sees: bytes to standard output, attribute codes
// turned into ANSI colour, paging, and the capture of the current line.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

// Attribute code lead byte and the colour-change pair of the line capture.
constexpr uint8_t ATTR_CODE = 0x01;
constexpr uint8_t CAPTURE_COLOR = 0xFF;
constexpr int LINE_CAPTURE_SIZE = 520;
constexpr int LINE_CAPTURE_LIMIT = 512;
constexpr int FORMAT_BUFFER_SIZE = 1024;

struct terminal_state {
    uint8_t current_attr = 0;
    uint8_t line_count = 0;
    bool capture_enabled = false;
    uint8_t line_capture[LINE_CAPTURE_SIZE] = {};
    uint16_t capture_index = 2;
    uint8_t menu_hot_attr = 0x0F;
    uint8_t menu_text_attr = 0x02;
    uint8_t prompt_attr = 0x0B;
    bool keep_whole = false; // inside emit_whole
};

// State of the screen, owned by output.cpp.
extern terminal_state gw_term;
// output_aborted: set by Ctrl-C and by the Ctrl-Break handler (a signal
// handler, so it is a sig_atomic_t of its own); cleared before something new
// is shown, by the start-up steps, the key input and the text display.
extern volatile sig_atomic_t output_aborted;

// Writes one byte as it is (no attribute codes read) and keeps the books on
// it: the line capture takes it (a backspace takes one back out), LF counts
// a line and FF starts the page again; the line that fills the page asks
// the caller to press a key first.
void emit_char(uint8_t ch);
// Writes a NUL-ended text through emit_char, with attribute codes (0x01
// and a letter) and colour pairs (0xFF and an attribute) turned into
// colour. Stops early once output_aborted is set.
void emit_text(const char* text);
// emit_text, then CR LF.
void emit_line(const char* text);
// printf into a buffer of FORMAT_BUFFER_SIZE (a longer text is cut), then
// emit_text: attribute codes in the result are read as codes.
void emit_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// emit_fmt, then CR LF.
void emit_fmt_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes CR LF (one line counted, so it may pause for the page).
void emit_crlf();
// A message the caller is shown because something failed or was refused:
// written as emit_line and emit_fmt_line write, and put in the sysop's log.
void emit_error_line(const char* text);
void emit_error_fmt_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes ch count times through emit_char (nothing for count <= 0).
void emit_repeat(uint8_t ch, int count);
// Runs draw, whose output must reach the caller whole (the main menu and its
// prompt): Ctrl-C at a paging pause inside it answers the pause and cuts
// nothing off, as it would cut off a listing.
void emit_whole(void (*draw)());
// When a display looks for a key between its bytes (emit_buffer here, the
// byte path of the text display): true when a look is due before the next
// byte; may_wait says that byte may pause for the caller.
struct key_look_throttle {
    int until_look = 0;
    uint64_t writes_seen = 0;
};
bool key_look_due(key_look_throttle* t, bool may_wait);
// emit_text for the text of a file being shown: stops before the next byte
// whenever a key is waiting or the caller has gone, and writes a lone LF as
// CR LF (emit_file_byte). Returns the bytes of text it went through.
size_t emit_buffer(const char* text);
// One byte of a text or screen file's text: a lone LF (none after a CR)
// goes out as CR LF. after_cr carries the last byte from call to call.
void emit_file_byte(uint8_t ch, bool* after_cr);
// Changes the colour to the PC attribute attr: records a colour pair in
// the line capture when it is on, and writes only the ANSI SGR codes that
// differ from current_attr (nothing without ANSI; a monochrome caller gets
// its nearest plain form). Leaving bright or blink goes through SGR 0.
void set_color(uint8_t attr);
// Acts on the attribute code 0x01 followed by letter (either case): a
// colour, bright, blink, normal, a clear screen (L) or a press-a-key pause
// (P). Returns the bytes of the text it consumed: 2 for a code it knows; 1
// for an unknown letter (or none, letter 0), after writing the 0x01 itself,
// so the letter is then written as text.
int do_attribute_code(uint8_t letter);
// Writes ESC [2J ESC [H (clear and home the cursor) and starts the page's
// line count again.
void clear_screen();
// Writes ESC [ row ; column H: moves the cursor (1-based, as ANSI counts).
void cursor_to(int column, int row);
// Writes ESC [ and then text: one ANSI control sequence.
void emit_csi(const char* text);
// Writes a menu text in the menu colour, the character after each '~' in
// the hot-key colour (the '~' itself is not shown), then puts back the
// colour that was current before.
void emit_menu_text(const char* text);
// emit_menu_text, then CR LF.
void emit_menu_line(const char* text);
// Sets the hot-key and text colours of emit_menu_text. Writes nothing.
void set_menu_colors(uint8_t hot_attr, uint8_t text_attr);
// Sets the colour prompts are drawn in (gw_term.prompt_attr). Writes
// nothing.
void set_prompt_color(uint8_t attr);
// True when lines have been written since the page count last started
// again (a clear screen, a form feed, a pause, or the caller asked for a
// key): the next pause would come before a full page.
bool lines_pending();
// Writes text byte for byte straight to the console: no attribute codes,
// no line capture, no line count and so no paging. Stops once
// output_aborted is set.
void emit_raw(const char* text);
// emit_raw, then CR LF, also written raw.
void emit_raw_line(const char* text);
// A refusal or failure before the host session exists: a plain line, and the
// sysop's log.
void emit_raw_error_line(const char* text);

// Writes the line capture again (the current line with its colours). It
// reads up to the capture index rather than to a NUL: a colour pair of
// attribute 0 holds a NUL that would cut a replay with emit_text short.
void emit_line_capture();
// Restarts the line capture: 0xFF, current_attr, NUL.
void capture_restart();
// Resets the whole layer to its program-start state (tests, start-up).
void reset_terminal_state();

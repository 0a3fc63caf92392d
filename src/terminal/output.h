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

void emit_char(uint8_t ch);
void emit_text(const char* text);
void emit_line(const char* text);
void emit_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void emit_fmt_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void emit_crlf();
// A message the caller is shown because something failed or was refused:
// written as emit_line and emit_fmt_line write, and put in the sysop's log.
void emit_error_line(const char* text);
void emit_error_fmt_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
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
void set_color(uint8_t attr);
int do_attribute_code(uint8_t letter);
void clear_screen();
void cursor_to(int column, int row);
void emit_csi(const char* text);
void emit_menu_text(const char* text);
void emit_menu_line(const char* text);
void set_menu_colors(uint8_t hot_attr, uint8_t text_attr);
void set_prompt_color(uint8_t attr);
bool lines_pending();
void emit_raw(const char* text);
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

// Everything the caller sees: attribute codes, ANSI colour, paging, capture.
#include "terminal/output.h"

terminal_state term;
volatile sig_atomic_t output_aborted = 0;

void emit_char(uint8_t) {}
void emit_text(const char*) {}
void emit_line(const char*) {}
void emit_fmt(const char*, ...) {}
void emit_fmt_line(const char*, ...) {}
void emit_crlf() {}
void emit_repeat(uint8_t, int) {}
void emit_buffer(const char*) {}
void set_color(uint8_t) {}
int do_attribute_code(uint8_t) { return 0; }
void clear_screen() {}
void cursor_to(int, int) {}
void emit_csi(const char*) {}
void emit_sgr(const char*) {}
void emit_menu_text(const char*) {}
void emit_menu_line(const char*) {}
void set_menu_colors(uint8_t, uint8_t) {}
void set_prompt_color(uint8_t) {}
bool lines_pending() { return false; }
void emit_raw(const char*) {}
void emit_raw_line(const char*) {}
void capture_restart() {}
void reset_terminal_state() {}

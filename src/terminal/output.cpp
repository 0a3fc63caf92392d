// Everything the caller sees goes through here: bytes to the console, the
// two-byte attribute codes turned into ANSI colour, paging after a screenful,
// and a copy of the current line so a hot key can redraw it.
#include "terminal/output.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"
#include "startup/door_log.h"
#include "startup/host_session.h"
#include "terminal/input.h"

terminal_state gw_term;
volatile sig_atomic_t output_aborted = 0;

namespace {

constexpr uint8_t BLINK = 0x80;
constexpr uint8_t BRIGHT = 0x08;
constexpr uint8_t FOREGROUND = 0x07;
constexpr uint8_t BACKGROUND = 0x70;
constexpr uint8_t NORMAL = 0x07;

// PC colour number (blue in bit 0, red in bit 2) to ANSI colour number (red
// in bit 0, blue in bit 2). Swapping the two bits is its own inverse, so the
// same table turns the ANSI number of a background code into PC colour bits.
constexpr uint8_t pc_ansi_swap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

char format_buffer[FORMAT_BUFFER_SIZE];

void capture_put(uint8_t ch) {
    gw_term.line_capture[gw_term.capture_index++] = ch;
    gw_term.line_capture[gw_term.capture_index] = 0;
}

// A host that reports fewer than two rows would make every byte pause;
// such a value is of no use to anybody, so it is treated as 24.
int page_rows() {
    return gw_session.screen_rows < 2 ? 24 : gw_session.screen_rows;
}

// Colour sequences go out byte by byte through emit_char, also while
// output_aborted is set: current_attr must always match what the terminal
// shows, or the colour resets around an aborted display would be lost.
void send_sgr(int code) {
    char text[16];
    int n = snprintf(text, sizeof text, "\x1b[%dm", code);
    for (int i = 0; i < n; ++i) emit_char(uint8_t(text[i]));
}

uint8_t monochrome(uint8_t attr) {
    if (attr & BRIGHT)
        attr |= BRIGHT | FOREGROUND;
    else if (attr & FOREGROUND)
        attr |= FOREGROUND;
    if (attr & BACKGROUND) attr |= BACKGROUND;
    if ((attr & BACKGROUND) && (attr & FOREGROUND)) attr &= 0xF0;
    return attr;
}

void emit_vfmt(const char* format, va_list args) {
    // A text longer than the buffer is cut, never written past its end.
    vsnprintf(format_buffer, sizeof format_buffer, format, args);
    emit_text(format_buffer);
}

// A caller who has gone sees nothing more: what was not shown stays
// unshown, and a message file keeps it for the next look. The line itself is
// watched by the looks for a key, not once a byte.
bool key_stops_output(key_look_throttle* w, bool may_wait) {
    if (gw_input.session_over || console_connection_lost_seen()) return true;
    return key_look_due(w, may_wait) && console_key_waiting();
}

} // namespace

/* Editors on Linux end their lines with LF alone, and a telnet terminal
   moves down without going back to the first column: the text would run
   down the screen in a staircase. So an LF that does not follow a CR goes
   out as CR LF. Attribute codes and colour pairs between a CR and its LF
   change nothing: the cursor is at the start of the line already. */
void emit_file_byte(uint8_t ch, bool* after_cr) {
    if (ch == '\n' && !*after_cr) emit_char('\r');
    *after_cr = ch == '\r';
    emit_char(ch);
}

namespace {

bool byte_may_wait(const uint8_t* p, bool has_next) {
    if (*p == '\n') return gw_term.line_count + 1 >= page_rows() - 1;
    return *p == ATTR_CODE && has_next && (p[1] == 'P' || p[1] == 'p');
}

// emit_text, emit_buffer and the capture replay share one loop. A text ends
// at its NUL; the capture ends at its index instead (end not null), because
// a colour pair of attribute 0 holds a NUL. A file's text (file_text) stops
// before a byte while a key is waiting (the key is left for the next read)
// and has its lone LFs written as CR LF. Returns where it stopped.
const uint8_t* emit_codes(const uint8_t* p, const uint8_t* end, bool file_text) {
    key_look_throttle watch;
    bool after_cr = false;
    while ((end ? p < end : *p != 0) && !output_aborted) {
        bool has_next = end ? p + 1 < end : p[1] != 0;
        if (file_text && key_stops_output(&watch, byte_may_wait(p, has_next))) return p;
        if (*p == ATTR_CODE) {
            p += do_attribute_code(has_next ? p[1] : 0);
        } else if (*p == CAPTURE_COLOR) {
            // A colour pair cut off by the end of the text has no attribute
            // to change to: the text simply ends there.
            if (!has_next) return p;
            set_color(p[1]);
            p += 2;
        } else {
            if (file_text)
                emit_file_byte(*p++, &after_cr);
            else
                emit_char(*p++);
        }
    }
    return p;
}

const uint8_t* bytes_of(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

} // namespace

/* Asking the console whether a key waits costs a system call when none is
   buffered, and a screen file runs to 32 KB. So a display looks before its
   first byte, then once every KEY_LOOK_BYTES bytes, and always before a
   byte that may wait for the caller (the line end that fills the page, an
   attribute code P), so that a waiting key stops the text instead of being
   taken as the answer to the pause. It looks again before the next byte
   whenever output has gone out since its last look: every wait flushes the
   output first, so a key typed while the caller was asked for one stops the
   very next byte. The caller sees no difference: until the output goes
   out, none of the bytes in between has reached the screen. */
constexpr int KEY_LOOK_BYTES = 64;

bool key_look_due(key_look_throttle* t, bool may_wait) {
    uint64_t writes = console_write_calls();
    if (t->until_look > 0 && writes == t->writes_seen && !may_wait) {
        --t->until_look;
        return false;
    }
    t->until_look = KEY_LOOK_BYTES - 1;
    t->writes_seen = writes;
    return true;
}

void capture_restart() {
    gw_term.capture_index = 0;
    capture_put(CAPTURE_COLOR);
    capture_put(gw_term.current_attr);
}

void reset_terminal_state() {
    gw_term = terminal_state{};
    capture_restart();
    output_aborted = 0;
    // The caller's kind of terminal is given on the command line of each run.
    console_set_utf8(false);
}

void emit_char(uint8_t ch) {
    console_write(&ch, 1);
    if (ch == '\b') {
        // The two header bytes (0xFF, starting attribute) are kept: without
        // them a replay would take the first character of the line for a
        // colour.
        if (gw_term.capture_enabled && gw_term.capture_index > 2) {
            gw_term.line_capture[--gw_term.capture_index] = 0;
        }
    } else if (ch == '\n') {
        ++gw_term.line_count;
        if (gw_term.capture_enabled) capture_restart();
    } else if (ch == '\f') {
        gw_term.line_count = 0;
        if (gw_term.capture_enabled) capture_restart();
    } else if (gw_term.capture_enabled) {
        if (gw_term.capture_index >= LINE_CAPTURE_LIMIT) capture_restart();
        capture_put(ch);
    }
    if (gw_term.line_count >= page_rows() - 1) {
        press_any_key();
        if (gw_term.keep_whole) output_aborted = 0;
    }
}

void emit_whole(void (*draw)()) {
    bool saved = gw_term.keep_whole;
    gw_term.keep_whole = true;
    draw();
    gw_term.keep_whole = saved;
}

void emit_text(const char* text) {
    emit_codes(bytes_of(text), nullptr, false);
}

size_t emit_buffer(const char* text) {
    return size_t(emit_codes(bytes_of(text), nullptr, true) - bytes_of(text));
}

void emit_line_capture() {
    // Copied first: the replay writes through emit_char, which would add to
    // the very buffer being read whenever the capture is on.
    uint8_t copy[LINE_CAPTURE_SIZE];
    int length = gw_term.capture_index;
    for (int i = 0; i < length; ++i) copy[i] = gw_term.line_capture[i];
    emit_codes(copy, copy + length, false);
}

void emit_line(const char* text) {
    emit_text(text);
    emit_crlf();
}

void emit_fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit_vfmt(format, args);
    va_end(args);
}

void emit_fmt_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit_vfmt(format, args);
    va_end(args);
    emit_crlf();
}

void emit_crlf() {
    emit_text("\r\n");
}

void emit_error_line(const char* text) {
    door_log_shown(nullptr, "%s", text);
    emit_line(text);
}

void emit_error_fmt_line(const char* format, ...) {
    char text[FORMAT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    emit_error_line(text);
}

void emit_repeat(uint8_t ch, int count) {
    for (int i = 0; i < count; ++i) emit_char(ch);
}

void set_color(uint8_t attr) {
    if (gw_term.capture_enabled) {
        // Colour pairs are stored without the 512 test characters get, so
        // a run of colour changes with no text between them could walk off
        // the buffer; restart the capture rather than write past its end.
        if (gw_term.capture_index + 2 >= LINE_CAPTURE_SIZE) capture_restart();
        capture_put(CAPTURE_COLOR);
        capture_put(attr);
    }
    if (!gw_session.ansi_enabled) return;
    if (!gw_session.color_enabled) attr = monochrome(attr);
    uint8_t cur = gw_term.current_attr;
    if (attr == cur) return;
    /* Intensity and blink are never switched off on their own (many
       terminals do not know SGR 22 and 25): dropping either goes through a
       full reset to normal, and what is still wanted is then added back. */
    if (attr == NORMAL || ((cur & BRIGHT) && !(attr & BRIGHT)) ||
        ((cur & BLINK) && !(attr & BLINK))) {
        cur = NORMAL;
        gw_term.current_attr = NORMAL;
        send_sgr(0);
    }
    if (attr == cur) return;
    if ((attr & BRIGHT) && !(cur & BRIGHT)) send_sgr(1);
    if ((attr & BLINK) && !(cur & BLINK)) send_sgr(5);
    if ((attr & FOREGROUND) != (cur & FOREGROUND)) send_sgr(30 + pc_ansi_swap[attr & FOREGROUND]);
    if ((attr & BACKGROUND) != (cur & BACKGROUND))
        send_sgr(40 + pc_ansi_swap[(attr & BACKGROUND) >> 4]);
    gw_term.current_attr = attr;
}

int do_attribute_code(uint8_t letter) {
    if (letter >= 'a' && letter <= 'z') letter = uint8_t(letter - 'a' + 'A');
    uint8_t cur = gw_term.current_attr;
    // The eight foreground letters, in PC colour order.
    static constexpr char foreground_letters[] = "KBGCRMYW";
    for (int colour = 0; colour < 8; ++colour) {
        if (letter == foreground_letters[colour]) {
            set_color(uint8_t((cur & ~FOREGROUND) | colour));
            return 2;
        }
    }
    switch (letter) {
    case 'H':
        set_color(uint8_t(cur | BRIGHT));
        break;
    case 'I':
        set_color(uint8_t(cur | BLINK));
        break;
    case 'N':
        set_color(NORMAL);
        break;
    case '-':
        if (cur >= 8) set_color(NORMAL);
        break;
    case '_':
        if (cur >= 16) set_color(NORMAL);
        break;
    case 'L':
        clear_screen();
        break;
    case 'P':
        press_any_key();
        break;
    default:
        if (letter >= '0' && letter <= '7') {
            set_color(uint8_t((cur & ~BACKGROUND) | (pc_ansi_swap[letter - '0'] << 4)));
            break;
        }
        emit_char(ATTR_CODE);
        return 1;
    }
    return 2;
}

// ANSI.SYS and the BBS terminals home the cursor when they clear the screen;
// xterm-like terminals (a caller on telnet from a Linux desktop, or make play)
// do not. The game draws as if the cursor stood at the top left after a
// clear, so the home is sent too: the same picture on both kinds.
void clear_screen() {
    emit_text("\x1b[2J\x1b[H");
    gw_term.line_count = 0;
}

void cursor_to(int column, int row) {
    char text[32];
    snprintf(text, sizeof text, "%d;%dH", row, column);
    emit_csi(text);
}

void emit_csi(const char* text) {
    emit_text("\x1b[");
    emit_text(text);
}

void emit_menu_text(const char* text) {
    uint8_t saved = gw_term.current_attr;
    set_color(gw_term.menu_text_attr);
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p) {
        if (*p != '~' || p[1] == 0) {
            emit_char(*p);
            continue;
        }
        ++p;
        set_color(gw_term.menu_hot_attr);
        emit_char(*p);
        set_color(gw_term.menu_text_attr);
    }
    set_color(saved);
}

void emit_menu_line(const char* text) {
    emit_menu_text(text);
    emit_crlf();
}

void set_menu_colors(uint8_t hot_attr, uint8_t text_attr) {
    gw_term.menu_hot_attr = hot_attr;
    gw_term.menu_text_attr = text_attr;
}

void set_prompt_color(uint8_t attr) {
    gw_term.prompt_attr = attr;
}

bool lines_pending() {
    return gw_term.line_count != 0;
}

void emit_raw(const char* text) {
    for (const char* p = text; *p != 0 && !output_aborted; ++p) console_write(p, 1);
}

void emit_raw_line(const char* text) {
    emit_raw(text);
    console_write("\r\n", 2);
}

void emit_raw_error_line(const char* text) {
    door_log_shown(nullptr, "%s", text);
    emit_raw_line(text);
}

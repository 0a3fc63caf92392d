// Keys, and the limits that end a session: time used up, a caller asleep at
// the keyboard, a dropped connection. Also serves the two hot keys of the
// main menu prompt and the paging prompt.
#include "terminal/input.h"

#include <cstring>

#include "nodes/node_messages.h"
#include "nodes/node_status.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "startup/door_log.h"
#include "startup/host_session.h"
#include "startup/waiting.h"
#include "terminal/output.h"

input_state gw_input;

namespace {

constexpr int64_t BELL_AFTER_SECONDS = 240;
constexpr int64_t ASLEEP_AFTER_SECONDS = 300;
constexpr int SYSOP_LEVEL = 90;
constexpr int PRESS_ANY_KEY_WIDTH = 15;

int64_t remaining_at(int64_t now) {
    int64_t left = int64_t(gw_session.time_left) - (now - gw_session.session_start);
    return left < 0 ? 0 : left;
}

bool end_session(const char* message, door_end_reason reason) {
    set_session_end(reason);
    gw_input.session_over = true;
    gw_term.line_count = 0;
    emit_crlf();
    emit_crlf();
    emit_crlf();
    emit_line(message);
    emit_crlf();
    return false;
}

// Keys without a character code arrive as scan codes; the few that mean
// something here get the values the prompts expect (Down is Enter, Up the
// message hot key).
int translate_scan(uint8_t scan) {
    for (const scan_key& k : scan_keys)
        if (k.scan == scan) return k.key;
    return KEY_NONE;
}

// The frame around a hot-key action: the action starts on a fresh line with
// the capture off (so the capture keeps the interrupted prompt line), and the
// prompt line is written again in its colours afterwards.
void run_hot_key(bool saved_capture, void (*action)()) {
    gw_term.capture_enabled = false;
    emit_crlf();
    emit_crlf();
    action();
    emit_crlf();
    emit_line_capture();
    gw_term.capture_enabled = saved_capture;
    gw_term.line_count = 0;
}

void compose_message_action() {
    compose_node_message();
}
void active_nodes_action() {
    show_active_nodes(true);
}

} // namespace

int upper_key(int k) {
    return (k >= 'a' && k <= 'z') ? k - 'a' + 'A' : k;
}

bool is_sysop() {
    return gw_session.security_level >= SYSOP_LEVEL;
}

bool caller_gone() {
    return console_connection_lost_seen();
}

bool caller_has_time() {
    if (gw_input.session_over || console_connection_lost_seen()) return false;
    return is_sysop() || remaining_at(pf_now_seconds()) > 0;
}

bool check_time() {
    if (gw_input.session_over) return false;
    // The host's connection-status word has no equivalent here; the platform
    // sees the hang-up (every wait and every look for a key watches the line,
    // a write fails, or SIGHUP comes), and the session ends just as silently.
    if (console_connection_lost_seen()) {
        gw_input.session_over = true;
        return false;
    }
    int64_t now = pf_now_seconds();
    if (!is_sysop() && remaining_at(now) == 0)
        return end_session("\x01N\x01H\x01RSorry, but you've run out of time.\x01N", END_TIME);
    int64_t idle = now - gw_session.last_key_time;
    if (!gw_input.idle_warned) {
        if (idle >= BELL_AFTER_SECONDS) {
            gw_input.idle_warned = true;
            emit_repeat(KEY_BELL, 5);
        }
        return true;
    }
    if (idle >= ASLEEP_AFTER_SECONDS)
        return end_session("\x01N\x01H\x01RSorry, but you seem to be asleep.\x01N", END_ASLEEP);
    return true;
}

namespace {

// The next key, looking for new input or only taking the keys already read
// (no system call); 0 when there is none. Ctrl-C and the break stay 3.
int next_key(bool look) {
    int key = 0;
    console_key k;
    bool got = look ? console_read_key(&k) : console_take_key(&k);
    if (got) key = k.ch != 0 ? k.ch : translate_scan(k.scan);
    if (key == KEY_CTRL_C)
        output_aborted = 1;
    else if (output_aborted)
        key = KEY_CTRL_C;
    if (key != 0) {
        gw_session.last_key_time = pf_now_seconds();
        gw_input.idle_warned = false;
    }
    return key;
}

} // namespace

int poll_key_now() {
    if (!check_time()) return 0;
    return next_key(true);
}

/* Giving up the time slice waits for input on the line and reads what
   comes: that wait is the look for a key. So a poll that will give up the
   slice first takes only the keys already read, and when there are none it
   gives the slice up and takes what the wait brought. Looking before the
   wait as well would cost a system call on every wake-up and every key. */
int poll_key() {
    if (!check_time()) return 0;
    bool releases = gw_session.desqview_version != 0 && !output_aborted;
    int key = next_key(!releases);
    if (key != 0 || !releases) return key;
    release_time_slice();
    return next_key(false);
}

int read_key(bool hot_keys) {
    bool saved_capture = gw_term.capture_enabled;
    gw_term.line_count = 0;
    if (hot_keys && !gw_input.session_over && !console_key_buffered()) watch_for_interrupt();
    int k = poll_key();
    if (k == 0 || !hot_keys) return k;
    if (k == KEY_CTRL_P || k == KEY_UP) {
        // compose_node_message reads keys itself; a second Ctrl-P typed
        // inside it must not open the dialogue again.
        if (gw_input.hot_key_busy) return 0;
        gw_input.hot_key_busy = true;
        run_hot_key(saved_capture, compose_message_action);
        gw_input.hot_key_busy = false;
        return 0;
    }
    if (k == KEY_CTRL_U) {
        run_hot_key(saved_capture, active_nodes_action);
        return 0;
    }
    return k;
}

int await_key(bool hot_keys) {
    output_aborted = 0;
    for (;;) {
        int k = read_key(hot_keys);
        if (k != 0) return k;
        if (output_aborted) return 0;
        if (!check_time()) return 0;
    }
}

int await_key_in_set(bool hot_keys, const char* set) {
    for (;;) {
        int k = upper_key(await_key(hot_keys));
        if (k == 0) return 0;
        if (output_aborted) return 0;
        if (k < 256 && std::memchr(set, k, std::strlen(set)) != nullptr) return k;
    }
}

void press_any_key() {
    gw_term.line_count = 0;
    uint8_t saved = gw_term.current_attr;
    set_color(7);
    emit_text("\x01H\x01R[Press any key]");
    for (;;) {
        if (poll_key() != 0) break;
        if (!check_time()) break;
    }
    set_color(saved);
    emit_repeat('\b', PRESS_ANY_KEY_WIDTH);
    emit_repeat(' ', PRESS_ANY_KEY_WIDTH);
    emit_repeat('\b', PRESS_ANY_KEY_WIDTH);
    gw_term.line_count = 0;
    // The pause vanishes as the key is pressed, not once the work it lets
    // go on (a log-in, the next page's file reads) has been done.
    console_flush();
}

void reset_input_state() {
    gw_input = input_state{};
}

// The caller's console on Linux: raw keys from standard input turned into PC
// keyboard codes, gathered output to standard output, the signals that stand
// for Ctrl-Break and the lost connection, and the terminal restored on every
// way out.
#include "platform/console.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/test_clock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint8_t BYTE_DEL = 0x7F;
constexpr int ESC_ALONE_MS = 50;
constexpr size_t OUTPUT_BLOCK = 8192;
constexpr size_t READ_CHUNK = 4096;

int g_in_fd = 0;
int g_out_fd = 1;
// The line's protocol, when it has one (telnet_line.cpp).
console_filter g_in_filter = nullptr;
console_filter g_out_filter = nullptr;

// Terminal state saved by console_open; g_raw_fd is -1 while nothing needs
// restoring. Both are read by the fatal-signal handler.
struct termios g_saved_termios;
volatile sig_atomic_t g_raw_fd = -1;
bool g_atexit_done = false;

volatile sig_atomic_t g_break_count = 0;
volatile sig_atomic_t g_lost_by_signal = 0;
void (*volatile g_break_handler)() = nullptr;

// Each handler above writes a byte here, and every wait polls it too: a
// signal that comes just before a wait begins still ends that wait at once.
int g_wake_pipe[2] = {-1, -1};

bool g_lost = false;
uint64_t g_write_calls = 0;

// Until when a look for input may be skipped: a wait for input has just run
// out with nothing arriving. See fill_input.
constexpr uint64_t QUIET_AFTER_WAIT_MS = 2;
uint64_t g_quiet_until = 0;

std::string g_raw_input;        // bytes read but not yet made into keys
std::deque<console_key> g_keys; // whole keys ready for the reader
bool g_after_cr = false;        // drops the LF or NUL of a CR LF / CR NUL pair
uint64_t g_esc_since = 0;       // when an unfinished escape sequence started
bool g_esc_pending = false;

std::vector<uint8_t> g_output;

// The caller's terminal takes UTF-8: what goes out is turned into it, and
// what comes in is read as it (console_set_utf8).
bool g_utf8 = false;
utf8_decoder g_utf8_in; // a character whose bytes came in separate reads

bool connection_lost() {
    return g_lost || g_lost_by_signal != 0;
}

void restore_terminal() {
    int fd = g_raw_fd;
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &g_saved_termios);
        g_raw_fd = -1;
    }
}

void wake_waits() {
    int saved = errno;
    if (g_wake_pipe[1] >= 0) {
        ssize_t n = write(g_wake_pipe[1], "!", 1);
        (void)n; // a full pipe already wakes the next wait
    }
    errno = saved;
}

void make_wake_pipe() {
    if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_wake_pipe[0] = -1;
        g_wake_pipe[1] = -1;
    }
}

void drain_wake_pipe() {
    char buf[64];
    while (read(g_wake_pipe[0], buf, sizeof buf) == ssize_t(sizeof buf)) {
    }
}

void on_sigint(int) {
    g_break_count = g_break_count + 1;
    void (*handler)() = g_break_handler;
    if (handler) handler();
    wake_waits();
}

void on_hangup(int sig) {
    g_lost_by_signal = sig;
    wake_waits();
}

void on_fatal(int sig) {
    // tcsetattr is async-signal-safe; the handler was reset to the default
    // action on entry (SA_RESETHAND), so raising again ends the process.
    int fd = g_raw_fd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_termios);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(sig);
}

void install_handler(int sig, void (*fn)(int), int flags) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

/*
 * Every signal whose default action ends the process must put the caller's
 * terminal back first, or the caller is left at a raw terminal with no echo.
 * Those are the ones below, and the real-time signals. SIGHUP and SIGTERM
 * are the lost connection, SIGINT is Ctrl-Break, SIGPIPE is ignored (a
 * failed write says the same thing); SIGKILL and SIGSTOP cannot be caught,
 * and the rest (SIGCHLD, SIGWINCH, the stop signals...) do not end it.
 */
constexpr int FATAL_SIGNALS[] = {
    SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,  SIGSEGV,   SIGQUIT, SIGSYS,
    SIGXCPU,   SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void install_signal_handlers(bool terminal_raw) {
    make_wake_pipe();
    install_handler(SIGINT, on_sigint, 0);
    install_handler(SIGHUP, on_hangup, 0);
    install_handler(SIGTERM, on_hangup, 0);
    install_handler(SIGPIPE, SIG_IGN, 0);
    if (!terminal_raw) return;
    for (int sig : FATAL_SIGNALS) install_handler(sig, on_fatal, SA_RESETHAND | SA_NODEFER);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        install_handler(sig, on_fatal, SA_RESETHAND | SA_NODEFER);
}

bool enter_raw_mode(int fd) {
    if (g_raw_fd >= 0) return true;
    if (!isatty(fd)) return false;
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    g_saved_termios = t;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys the caller typed while the door was
    // loading are kept, not thrown away.
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    g_raw_fd = fd;
    return true;
}

// A fresh connection: no input half parsed, no output pending, not lost.
void reset_connection(int in_fd, int out_fd) {
    g_in_fd = in_fd;
    g_out_fd = out_fd;
    g_in_filter = nullptr;
    g_out_filter = nullptr;
    g_quiet_until = 0;
    g_raw_input.clear();
    g_keys.clear();
    g_after_cr = false;
    g_esc_pending = false;
    g_utf8_in = utf8_decoder{};
    g_output.clear();
    g_lost = false;
    g_lost_by_signal = 0;
}

// ---- output ----

bool wait_writable(int fd) {
    struct pollfd p = {fd, POLLOUT, 0};
    int r = poll(&p, 1, 1000);
    if (r < 0) return errno == EINTR;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    return true;
}

void write_wire(const uint8_t* data, size_t len) {
    while (len > 0 && !connection_lost()) {
        ++g_write_calls;
        ssize_t n = write(g_out_fd, data, len);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(g_out_fd)) g_lost = true;
        } else {
            // EPIPE, EIO and the like: nobody is listening any more.
            g_lost = true;
        }
    }
}

void write_all(const uint8_t* data, size_t len) {
    if (g_out_filter == nullptr) return write_wire(data, len);
    std::string wire;
    g_out_filter(data, len, &wire);
    write_wire(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
}

/*
 * A UTF-8 caller must see what a CP437 terminal shows, so every byte from
 * 0x80 on goes out as its CP437 glyph, and so do the control bytes that a
 * PC-style terminal draws as pictures (the smileys, hearts and arrows a
 * screen file may hold). The bytes that a terminal of either kind acts on
 * stay themselves (cp437_terminal_control). Escape sequences are printable
 * ASCII after their ESC, so they pass as they are, as every ASCII character
 * does.
 */
bool shown_as_glyph(uint8_t b) {
    if (b >= 0x7F) return true;
    return b < 0x20 && !cp437_terminal_control(b);
}

void append_for_terminal(const uint8_t* bytes, size_t len, std::string* out) {
    for (size_t i = 0; i < len; ++i) {
        if (shown_as_glyph(bytes[i]))
            append_utf8(cp437_glyphs[bytes[i]], out);
        else
            out->push_back(char(bytes[i]));
    }
}

void gather_output(const uint8_t* bytes, size_t len) {
    if (g_output.size() + len > OUTPUT_BLOCK) {
        console_flush();
        if (len >= OUTPUT_BLOCK) {
            write_all(bytes, len);
            return;
        }
    }
    g_output.insert(g_output.end(), bytes, bytes + len);
}

// ---- input ----

void add_key(uint8_t ch, uint8_t scan) {
    g_keys.push_back(console_key{ch, scan});
}

// Scan code of a finished sequence; 0 (swallowed) when the table has none.
uint8_t scan_of_sequence(const std::string& seq) {
    for (const raw_key& k : raw_keys)
        if (seq == k.sequence) return k.scan;
    return 0;
}

// How the escape sequence at the start of g_raw_input ends.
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
escape_end parse_escape() {
    const std::string& s = g_raw_input;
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

// Ends an escape sequence that did not finish in time: a lone ESC is the Esc
// key, a sequence cut short is dropped.
void settle_stale_escape() {
    if (!g_esc_pending) return;
    if (pf_monotonic_ms() - g_esc_since < ESC_ALONE_MS) return;
    if (g_raw_input.size() == 1) add_key(KEY_ESC, 0);
    g_raw_input.clear();
    g_esc_pending = false;
}

// A byte from 0x80 on from a UTF-8 caller: part of one character, which is
// one key, its CP437 byte, or no key when CP437 has no such character.
void add_utf8_byte(uint8_t b) {
    g_after_cr = false;
    uint32_t cp = 0;
    if (utf8_feed(&g_utf8_in, b, &cp) != utf8_step::done) return;
    uint8_t key = cp437_from_code_point(cp);
    if (key != 0) add_key(key, 0);
}

void add_plain_byte(uint8_t b) {
    bool after_cr = g_after_cr;
    g_after_cr = false;
    if (b == KEY_ENTER) {
        add_key(KEY_ENTER, 0);
        g_after_cr = true;
    } else if (b == KEY_LF) {
        if (!after_cr) add_key(KEY_ENTER, 0);
    } else if (b == 0) {
        // The NUL of CR NUL, or a stray NUL: no key either way.
    } else if (b == BYTE_DEL) {
        add_key(KEY_BACKSPACE, 0);
    } else {
        add_key(b, 0);
    }
}

/*
 * Turns as many raw bytes as possible into keys. What is left over is always
 * an unfinished escape sequence at the front, and only then is an escape
 * pending: its 50 ms run from the moment that sequence began. An escape left
 * pending with nothing behind it would cut every later wait to nothing, and
 * the door would spin.
 */
void parse_input() {
    bool consumed = false;
    while (!g_raw_input.empty()) {
        uint8_t b = static_cast<uint8_t>(g_raw_input[0]);
        if (g_utf8 && b >= 0x80) {
            g_raw_input.erase(0, 1);
            consumed = true;
            add_utf8_byte(b);
            continue;
        }
        // An ASCII byte breaks off a UTF-8 character under way.
        if (g_utf8) g_utf8_in = utf8_decoder{};
        if (b != KEY_ESC) {
            g_raw_input.erase(0, 1);
            consumed = true;
            add_plain_byte(b);
            continue;
        }
        if (g_raw_input.size() >= 2 && g_raw_input[1] != '[' && g_raw_input[1] != 'O') {
            // ESC followed by an ordinary byte: the Esc key, then that byte.
            add_key(KEY_ESC, 0);
            g_raw_input.erase(0, 1);
            consumed = true;
            g_after_cr = false;
            continue;
        }
        escape_end end = parse_escape();
        if (end.how == escape_end::unfinished) break;
        if (end.how == escape_end::finished) {
            uint8_t scan = scan_of_sequence(g_raw_input.substr(0, end.length));
            if (scan) add_key(0, scan);
        }
        g_raw_input.erase(0, end.length);
        consumed = true;
        g_after_cr = false;
    }
    if (g_raw_input.empty()) {
        g_esc_pending = false;
    } else if (!g_esc_pending || consumed) {
        g_esc_pending = true;
        g_esc_since = pf_monotonic_ms();
    }
}

/*
 * One poll of the line: standard input (for keys, or only for its hang-up
 * when keys are not wanted: typed-ahead keys must not end a pause over and
 * over), standard output (for its hang-up) and the wake pipe. Reads the keys
 * that came, marks the connection lost at end of input or a hang-up.
 * Returns what poll returned.
 */
int look_at_line(int timeout_ms, bool for_keys) {
    struct pollfd p[4];
    nfds_t count = 0;
    p[count++] = {g_in_fd, static_cast<short>(for_keys ? POLLIN : POLLRDHUP), 0};
    nfds_t out_at = g_out_fd != g_in_fd ? count++ : 0;
    if (out_at) p[out_at] = {g_out_fd, 0, 0};
    nfds_t wake_at = g_wake_pipe[0] >= 0 ? count++ : 0;
    if (wake_at) p[wake_at] = {g_wake_pipe[0], POLLIN, 0};
    int clock_fd = test_clock_watch_fd();
    nfds_t clock_at = clock_fd >= 0 ? count++ : 0;
    if (clock_at) p[clock_at] = {clock_fd, POLLIN, 0};
    int r = poll(p, count, test_clock_wait_cap(timeout_ms));
    if (clock_at) test_clock_polled(r > 0 && (p[clock_at].revents & POLLIN));
    if (r <= 0) return r;
    if (wake_at && (p[wake_at].revents & POLLIN)) drain_wake_pipe();
    if (p[0].revents & POLLIN) {
        char buf[READ_CHUNK];
        ssize_t n = read(g_in_fd, buf, sizeof buf);
        if (n > 0) {
            if (g_in_filter)
                g_in_filter(reinterpret_cast<const uint8_t*>(buf), size_t(n), &g_raw_input);
            else
                g_raw_input.append(buf, static_cast<size_t>(n));
            parse_input();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            g_lost = true;
        }
        return r;
    }
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) g_lost = true;
    if (out_at && (p[out_at].revents & (POLLHUP | POLLERR | POLLNVAL))) g_lost = true;
    return r;
}

/*
 * Reads what standard input has without blocking (poll with the given
 * timeout first). Marks the connection lost at end of input, or at a hang-up
 * of standard input or output (output is watched for errors only).
 *
 * When a wait has just run out with nothing, looking again a few
 * microseconds later costs a system call and can find nothing that the next
 * wait would not see at once (poll returns the moment a byte or a hang-up
 * arrives). So for a moment after an empty wait, and until something is
 * written, a look without a timeout is skipped; a key is still seen within
 * the millisecond.
 */
void fill_input(int timeout_ms) {
    if (connection_lost()) return;
    if (timeout_ms == 0 && g_quiet_until != 0) {
        if (pf_monotonic_ms() < g_quiet_until) return;
        g_quiet_until = 0;
    }
    int r = look_at_line(timeout_ms, true);
    if (r == 0 && timeout_ms > 0) g_quiet_until = pf_monotonic_ms() + QUIET_AFTER_WAIT_MS;
    if (r > 0) g_quiet_until = 0;
}

void restore_at_exit() {
    console_close();
}

} // namespace

void console_open() {
    bool raw = enter_raw_mode(0);
    install_signal_handlers(raw);
    if (!g_atexit_done) {
        std::atexit(restore_at_exit);
        g_atexit_done = true;
    }
    reset_connection(0, 1);
}

void console_close() {
    console_flush();
    restore_terminal();
}

void console_attach(int in_fd, int out_fd) {
    make_wake_pipe();
    install_handler(SIGPIPE, SIG_IGN, 0);
    reset_connection(in_fd, out_fd);
}

void console_set_filters(console_filter in, console_filter out) {
    g_in_filter = in;
    g_out_filter = out;
}

bool console_key_waiting() {
    if (connection_lost()) return false;
    if (g_keys.empty()) {
        fill_input(0);
        settle_stale_escape();
    }
    return !g_keys.empty();
}

bool console_read_key(console_key* key) {
    if (!console_key_waiting()) return false;
    return console_take_key(key);
}

bool console_key_buffered() {
    settle_stale_escape();
    return !g_keys.empty();
}

bool console_take_key(console_key* key) {
    if (connection_lost() || !console_key_buffered()) return false;
    *key = g_keys.front();
    g_keys.pop_front();
    return true;
}

void console_wait_input(int max_ms) {
    console_flush();
    if (!g_keys.empty()) return;
    int timeout = max_ms < 0 ? 0 : max_ms;
    if (connection_lost()) {
        // No key will come, but a caller that polls in a loop must still not
        // spin: give the time up anyway.
        poll(nullptr, 0, timeout);
        return;
    }
    if (g_esc_pending) {
        uint64_t waited = pf_monotonic_ms() - g_esc_since;
        int left = waited >= ESC_ALONE_MS ? 0 : static_cast<int>(ESC_ALONE_MS - waited);
        if (left < timeout) timeout = left;
    }
    fill_input(timeout);
    settle_stale_escape();
}

void console_wait_key_blocking() {
    console_flush();
    console_key key;
    while (!connection_lost()) {
        if (console_read_key(&key)) return;
        console_wait_input(60000);
    }
}

bool console_sleep(int ms, bool end_on_lost_connection) {
    uint32_t breaks = console_break_count();
    uint64_t deadline = pf_monotonic_ms() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    for (;;) {
        if (console_break_count() != breaks) return true;
        if (end_on_lost_connection && connection_lost()) return true;
        uint64_t now = pf_monotonic_ms();
        if (now >= deadline) return false;
        int left = static_cast<int>(deadline - now);
        if (end_on_lost_connection) {
            look_at_line(left, false);
        } else if (g_wake_pipe[0] >= 0) {
            struct pollfd p = {g_wake_pipe[0], POLLIN, 0};
            if (poll(&p, 1, left) > 0) drain_wake_pipe();
        } else {
            poll(nullptr, 0, left);
        }
    }
}

void console_set_utf8(bool utf8) {
    g_utf8 = utf8;
    g_utf8_in = utf8_decoder{};
}

void console_write(const void* data, size_t len) {
    if (connection_lost() || len == 0) return;
    g_quiet_until = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    bool any_glyph = false;
    for (size_t i = 0; g_utf8 && !any_glyph && i < len; ++i) any_glyph = shown_as_glyph(bytes[i]);
    if (!any_glyph) return gather_output(bytes, len);
    std::string text;
    append_for_terminal(bytes, len, &text);
    gather_output(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void console_flush() {
    if (g_output.empty()) return;
    if (!connection_lost()) write_all(g_output.data(), g_output.size());
    g_output.clear();
}

bool console_connection_lost() {
    if (!g_lost && g_lost_by_signal == 0 && g_keys.empty()) fill_input(0);
    return connection_lost();
}

bool console_connection_lost_seen() {
    return connection_lost();
}

int console_lost_signal() {
    return static_cast<int>(g_lost_by_signal);
}

bool console_signal_was_hangup(int sig) {
    return sig == SIGHUP;
}

std::string console_signal_name(int sig) {
    if (sig == SIGHUP) return "SIGHUP";
    if (sig == SIGTERM) return "SIGTERM";
    return "signal " + std::to_string(sig);
}

void console_set_break_handler(void (*handler)()) {
    g_break_handler = handler;
}

uint32_t console_break_count() {
    return static_cast<uint32_t>(g_break_count);
}

uint64_t console_write_calls() {
    return g_write_calls;
}

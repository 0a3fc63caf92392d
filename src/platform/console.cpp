// The caller's console on Linux: raw keys from standard input turned into PC
// keyboard codes, gathered output to standard output, the signals that stand
// for Ctrl-Break and the lost connection, and the terminal restored on every
// way out.
#include "platform/console.h"
#include "platform/clock.h"
#include "platform/console_output.h"
#include "platform/key_parser.h"
#include "platform/lock_wait.h"
#include "platform/syscall_table.h"
#include "platform/test_clock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int ESC_ALONE_MS = 50;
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

key_parser g_input;       // what the caller typed, on its way to keys
uint64_t g_esc_since = 0; // when the pending escape sequence started

// What goes to the caller; its utf8 flag, like the parser's, is the
// caller's terminal (console_set_utf8) and outlives console_attach.
console_output g_output;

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
    // sa_flags is an int while glibc spells SA_RESETHAND as the unsigned
    // 0x80000000: the kernel reads the bits, so the sign bit is meant.
    const int fatal_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (int sig : FATAL_SIGNALS) install_handler(sig, on_fatal, fatal_flags);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_handler(sig, on_fatal, fatal_flags);
}

bool enter_raw_mode(int fd) {
    if (g_raw_fd >= 0) return true;
    if (!isatty(fd)) return false;
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    g_saved_termios = t;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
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
    key_parser_reset(&g_input);
    g_output.pending.clear();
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

// ---- input ----

// Ends an escape sequence that did not finish in time: a lone ESC is the Esc
// key, a sequence cut short is dropped.
void settle_stale_escape() {
    if (!g_input.escape_pending) return;
    if (pf_monotonic_ms() - g_esc_since < ESC_ALONE_MS) return;
    key_parser_settle_escape(&g_input);
}

void take_input(const char* bytes, size_t len) {
    if (g_in_filter)
        g_in_filter(reinterpret_cast<const uint8_t*>(bytes), len, &g_input.raw);
    else
        g_input.raw.append(bytes, len);
    if (key_parser_parse(&g_input)) g_esc_since = pf_monotonic_ms();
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
            take_input(buf, static_cast<size_t>(n));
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
    if (g_input.keys.empty()) {
        fill_input(0);
        settle_stale_escape();
    }
    return !g_input.keys.empty();
}

bool console_read_key(console_key* key) {
    if (!console_key_waiting()) return false;
    return console_take_key(key);
}

bool console_key_buffered() {
    settle_stale_escape();
    return !g_input.keys.empty();
}

bool console_take_key(console_key* key) {
    if (connection_lost() || !console_key_buffered()) return false;
    *key = g_input.keys.front();
    g_input.keys.pop_front();
    pf_key_answer_unsent = true;
    return true;
}

void console_wait_input(int max_ms) {
    console_flush();
    if (!g_input.keys.empty()) return;
    int timeout = max_ms < 0 ? 0 : max_ms;
    if (connection_lost()) {
        // No key will come, but a caller that polls in a loop must still not
        // spin: give the time up anyway.
        poll(nullptr, 0, timeout);
        return;
    }
    if (g_input.escape_pending) {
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
    key_parser_set_utf8(&g_input, utf8);
    g_output.utf8 = utf8;
}

void console_write(const void* data, size_t len) {
    if (connection_lost() || len == 0) return;
    g_quiet_until = 0;
    console_output_add(&g_output, data, len, write_all);
}

bool pf_key_answer_unsent = false;

/*
 * The answer to a key goes out before the door's first file call after it,
 * where the game directory is on a network mount. There each call is a
 * round trip to the file server, and a step may make dozens of them before
 * it next waits for the caller (when the output is sent anyway): the caller
 * would see the key's own echo, the prompt taken away, only after them all.
 * It is done once per key, at the first call, which is never made under a
 * lock: no door holds a lock while it waits for a key. On a local disk the
 * output stays in one piece.
 */
void pf_send_key_answer() {
    pf_key_answer_unsent = false;
    // The file system is asked (once) only when there is an answer to send.
    if (!g_output.pending.empty() && !pf_working_dir_is_local()) console_flush();
}

void console_flush() {
    pf_key_answer_unsent = false;
    if (connection_lost()) g_output.pending.clear();
    console_output_flush(&g_output, write_all);
}

bool console_connection_lost() {
    if (!g_lost && g_lost_by_signal == 0 && g_input.keys.empty()) fill_input(0);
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

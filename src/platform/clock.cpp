// Clocks on Linux: the wall clock (with an offset tests can move, even in a
// running door through a file), the monotonic clock for waits, and a sleep
// that flushes the screen first and ends early on Ctrl-Break.
#include "platform/clock.h"
#include "platform/console.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int64_t g_clock_offset = 0;
void (*g_sleep_hook)(int ms) = nullptr;
// Time a hooked sleep pretended to spend: the monotonic clock moves on by it,
// so tick waits end as though they had slept.
uint64_t g_hooked_ms = 0;

// A clock file changed this recently may change again within the same
// mtime (file times are coarse), so it is read again rather than trusted.
constexpr int64_t RECENT_CHANGE_S = 2;

// The offset in the file named by GWICK_CLOCK_FILE; 0 when the file is
// missing, empty or holds no number.
int64_t offset_from_file(const char* name) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    return std::strtoll(buf, nullptr, 10);
}

/*
 * The clock is read on every check of the time left, several times on each
 * wake-up of a caller idle at a prompt. Opening and reading the test's clock
 * file each time cost more than all the rest of an idle wake-up, so the
 * file is looked at once per 55 ms tick, and sooner when input has arrived
 * (a test that moves the clock and then types must find it moved). Looking
 * is a stat; the file is read only when it is new, changed, or changed so
 * recently that a further change could hide behind the same file time.
 */
struct clock_file_state {
    bool known = false;
    std::string name;
    uint64_t tick = 0;
    uint64_t input_reads = 0;
    struct stat st = {};
    int64_t offset = 0;
};
clock_file_state g_file;

bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

int64_t offset_of_clock_file(const char* name) {
    uint64_t tick = pf_monotonic_ms() / PF_TICK_MS;
    uint64_t reads = console_input_reads();
    if (g_file.known && g_file.tick == tick && g_file.input_reads == reads && g_file.name == name)
        return g_file.offset;
    struct stat st;
    bool exists = stat(name, &st) == 0;
    bool unchanged =
        exists && g_file.known && g_file.name == name && same_file_state(st, g_file.st) &&
        static_cast<int64_t>(std::time(nullptr)) - st.st_mtim.tv_sec >= RECENT_CHANGE_S;
    if (!unchanged) {
        struct stat none = {};
        g_file.offset = exists ? offset_from_file(name) : 0;
        g_file.st = exists ? st : none;
        g_file.name = name;
    }
    g_file.known = true;
    g_file.tick = tick;
    g_file.input_reads = reads;
    return g_file.offset;
}

int64_t clock_offset() {
    const char* file = std::getenv("GWICK_CLOCK_FILE");
    if (file && *file) return offset_of_clock_file(file);
    return g_clock_offset;
}

} // namespace

int64_t pf_now_seconds() {
    return static_cast<int64_t>(std::time(nullptr)) + clock_offset();
}

pf_date pf_today() {
    time_t now = static_cast<time_t>(pf_now_seconds());
    struct tm t = {};
    localtime_r(&now, &t);
    return pf_date{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

void pf_set_clock_offset(int64_t seconds) {
    g_clock_offset = seconds;
}

uint64_t pf_monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u +
           g_hooked_ms;
}

namespace {

// The hook stands in for the sleep itself: what ends a sleep early is
// looked at just the same.
bool sleep_for(int ms, bool for_caller) {
    console_flush();
    uint32_t breaks = console_break_count();
    if (g_sleep_hook) {
        if (ms > 0) {
            g_sleep_hook(ms);
            g_hooked_ms += static_cast<uint64_t>(ms);
        }
        return console_break_count() != breaks || (for_caller && console_connection_lost_seen());
    }
    if (ms <= 0) return console_break_count() != breaks;
    return console_sleep(ms, for_caller);
}

} // namespace

bool pf_sleep_ms(int ms) {
    return sleep_for(ms, false);
}

bool pf_pause_ms(int ms) {
    return sleep_for(ms, true);
}

void pf_set_sleep_hook(void (*hook)(int ms)) {
    g_sleep_hook = hook;
}

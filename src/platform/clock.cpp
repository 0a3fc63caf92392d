// Clocks on Linux: the wall clock (with an offset tests can move, even in a
// running door through a file), the monotonic clock for waits, and a sleep
// that flushes the screen first and ends early on Ctrl-Break.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/test_clock.h"

#include <cstdlib>
#include <ctime>

namespace {

int64_t g_clock_offset = 0;
void (*g_sleep_hook)(int ms) = nullptr;
// Time a hooked sleep pretended to spend: the monotonic clock moves on by it,
// so tick waits end as though they had slept.
uint64_t g_hooked_ms = 0;

int64_t clock_offset() {
    const char* file = std::getenv("GWICK_CLOCK_FILE");
    if (file && *file) return test_clock_offset(file);
    return g_clock_offset;
}

// The wall clock, from the same source as pf_ms_to_next_second, so a wait
// that ends at a second's start finds that second begun.
struct timespec wall_now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

} // namespace

int64_t pf_now_seconds() {
    return static_cast<int64_t>(wall_now().tv_sec) + clock_offset();
}

int64_t pf_now_ms() {
    struct timespec ts = wall_now();
    return (static_cast<int64_t>(ts.tv_sec) + clock_offset()) * 1000 + ts.tv_nsec / 1000000;
}

int pf_ms_to_next_second() {
    return static_cast<int>(1000 - wall_now().tv_nsec / 1000000);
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

uint64_t pf_tick_now() {
    return pf_monotonic_ms() / PF_TICK_MS;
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

bool pf_sleep_hooked() {
    return g_sleep_hook != nullptr;
}

// Time: the wall clock for time left, inactivity and dates (movable, so tests
// can jump minutes or months), and a monotonic clock for waits.
#pragma once
#include <cstdint>

// Seconds of the wall clock plus the test offset.
int64_t pf_now_seconds();
// Local calendar date of pf_now_seconds().
struct pf_date {
    int year;  // e.g. 2026
    int month; // 1..12
    int day;   // 1..31
    int hour, minute, second;
};
pf_date pf_today();

// Milliseconds until the wall clock's next second begins, 1 to 1000.
int pf_ms_to_next_second();
// Milliseconds of the wall clock plus the test offset.
int64_t pf_now_ms();

// The offset added to the wall clock. A test sets it directly; a door under
// test reads it from the file named by GWICK_CLOCK_FILE (one decimal number of
// seconds), so a test can move a running door's clock: a change is seen at
// once by a waiting door, otherwise within a tick (see test_clock.h).
void pf_set_clock_offset(int64_t seconds);

// The PC timer's tick: the unit that waits count in and that the test clock
// file is looked at by.
constexpr uint64_t PF_TICK_MS = 55;

// Milliseconds of a monotonic clock.
uint64_t pf_monotonic_ms();
// The monotonic clock in PF_TICK_MS ticks.
uint64_t pf_tick_now();
// Sleeps about ms milliseconds (flushing output first); returns early when
// SIGINT arrives. Returns true when it was cut short by SIGINT.
bool pf_sleep_ms(int ms);
// pf_sleep_ms for a pause the caller sits through: it also ends as soon as
// the connection is lost, hang-ups and SIGHUP included.
bool pf_pause_ms(int ms);
// Tests replace the sleep with a hook that returns at once (and may act, for
// instance release a lock after some waits). nullptr restores real sleeping.
void pf_set_sleep_hook(void (*hook)(int ms));
// True while a test's sleep hook stands in for real sleeping.
bool pf_sleep_hooked();

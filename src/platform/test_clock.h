// The test clock: a door under test reads its clock offset from the file
// that GWICK_CLOCK_FILE names, so a test can move a running door's clock.
// Kept apart from the production clock, which only adds the offset.
#pragma once
#include <cstdint>

// The offset in seconds in the named file (0 when the file is missing,
// empty or holds no number), read again only once the file has changed.
int64_t test_clock_offset(const char* name);
// A descriptor that becomes readable when the clock file changes, for the
// waits to poll beside the keys; -1 when there is none.
int test_clock_watch_fd();
// A wait has polled test_clock_watch_fd(); readable says whether it was.
void test_clock_polled(bool readable);
// The longest a wait may sleep without missing a move of the clock: ms, or a
// tick when the file is in use but cannot be watched.
int test_clock_wait_cap(int ms);

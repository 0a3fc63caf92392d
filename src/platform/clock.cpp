// Clocks (stub while the real code is written).
#include "platform/clock.h"

int64_t pf_now_seconds() { return 0; }
pf_date pf_today() { return pf_date{1980, 1, 1, 0, 0, 0}; }
void pf_set_clock_offset(int64_t) {}
uint64_t pf_monotonic_ms() { return 0; }
bool pf_sleep_ms(int) { return false; }
void pf_set_sleep_hook(void (*)(int)) {}

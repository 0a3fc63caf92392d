// Waiting that leaves the processor to the other nodes: the 55 ms tick wait
// and the time-slice release.
#pragma once
#include <cstdint>

// Waits target + 1 ticks of 55 ms (the first may be partial), ending early on
// Ctrl-Break.
void idle_wait(uint16_t milliseconds);
// The tick target of idle_wait: (min(ms, 30000) - 10) / 55, or 0 for ms <= 10.
int idle_wait_target(uint16_t milliseconds);
// Gives the processor up until input arrives or one tick has passed.
void release_time_slice();

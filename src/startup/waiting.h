// Waiting that leaves the processor to the other nodes: the 55 ms tick wait,
// the time-slice release, and the critical-error handler's Linux form.
#pragma once
#include <cstdint>

// Waits target + 1 ticks of 55 ms (the first may be partial), ending early on
// Ctrl-Break.
void idle_wait(uint16_t milliseconds);
// idle_wait for a pause the caller sits through (after a wrong guess, before
// the end): returns at once when the connection is lost, and ends when it is
// lost during the wait.
void caller_pause(uint16_t milliseconds);
// The tick target of idle_wait: (min(ms, 30000) - 10) / 55, or 0 for ms <= 10.
int idle_wait_target(uint16_t milliseconds);
// Gives the processor up until input arrives, the connection is lost, the
// clock's next second begins or this door's next look at its node record
// is due.
void release_time_slice();
// The once-a-second look at the node's own record falls at a moment of its
// own within each second, spread by node number: the count of such moments
// so far, which changes once a second at this node's moment.
int64_t node_look_period();
// Where DOS would stop on a sharing or lock violation and ask the local
// screen "Abort, Retry, Fail?", Linux simply returns an error, which the
// shared-file layer retries: there is nothing to catch, so this installs
// nothing. Start-up still calls it first, before any file is touched.
void install_critical_handler();

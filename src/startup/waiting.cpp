// Waiting that leaves the processor to the other nodes: the 55 ms tick wait
// on the monotonic clock, the time-slice release, and the critical-error
// handler, which Linux does not need.
#include "startup/waiting.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "startup/host_session.h"

#include <algorithm>

namespace {

constexpr int MAX_WAIT_MS = 30000;
constexpr uint64_t CLOCK_JUMP_TICKS = 127;

// Milliseconds until the next tick boundary (never 0, so a sleep always
// moves at least to the boundary).
int ms_to_next_tick() {
    uint64_t now = pf_monotonic_ms();
    return static_cast<int>(PF_TICK_MS - now % PF_TICK_MS);
}

} // namespace

int idle_wait_target(uint16_t milliseconds) {
    int ms = milliseconds > MAX_WAIT_MS ? MAX_WAIT_MS : milliseconds;
    return ms > 10 ? (ms - 10) / static_cast<int>(PF_TICK_MS) : 0;
}

namespace {

/*
 * The wait counts tick boundaries, not milliseconds: it ends once more than
 * target ticks have passed, so it lasts target + 1 ticks of which the first
 * is partial (idle_wait(110) takes 55 to 110 ms). Between boundaries it
 * sleeps, so a waiting node costs nothing. A jump of 127 ticks or more in one
 * sleep (the process was stopped, say) ends the wait instead of counting on.
 */
void tick_wait(uint16_t milliseconds, bool for_caller) {
    uint64_t target = static_cast<uint64_t>(idle_wait_target(milliseconds));
    uint32_t breaks = console_break_count();
    uint64_t start = pf_tick_now();
    uint64_t elapsed = 0;
    for (;;) {
        if (console_break_count() != breaks) return;
        if (for_caller && console_connection_lost_seen()) return;
        bool cut = for_caller ? pf_pause_ms(ms_to_next_tick()) : pf_sleep_ms(ms_to_next_tick());
        if (cut) return;
        uint64_t tick = pf_tick_now();
        if (tick == start) continue;
        uint64_t passed = tick - start;
        if (passed >= CLOCK_JUMP_TICKS) return;
        elapsed += passed;
        start = tick;
        if (elapsed > target) return;
    }
}

} // namespace

void idle_wait(uint16_t milliseconds) {
    tick_wait(milliseconds, false);
}

/* A file another node holds is waited for even after a hang-up: the phrase
   must still be released and the player saved. A pause only the caller sits
   through is not: nobody waits for a caller who has gone. */
void caller_pause(uint16_t milliseconds) {
    tick_wait(milliseconds, true);
}

namespace {

/* Idle doors look at their node records once a second. Were they all to do
   it as the second begins, a file server would get every node's read in one
   burst each second; so each node looks at a moment of its own, node n at
   (n - 1) / 256 of the way through the second, which spreads a full board
   evenly and gives neighbouring nodes moments 4 ms apart. */
int64_t node_look_phase_ms() {
    return int64_t((unsigned(gw_session.node_number) - 1u) & 0xFFu) * 1000 / 256;
}

int ms_to_next_node_look() {
    int64_t into = (pf_now_ms() - node_look_phase_ms()) % 1000;
    if (into < 0) into += 1000;
    return int(1000 - into);
}

} // namespace

int64_t node_look_period() {
    int64_t t = pf_now_ms() - node_look_phase_ms();
    return t >= 0 ? t / 1000 : (t - 999) / 1000;
}

/* Nothing else a caller waits through is due between the seconds of the
   clock: the countdown, the inactivity bells and end and the time limit all
   fall on a new second. So the slice given up lasts until input, a hang-up,
   the next second or the node's own look, not a tick. */
void release_time_slice() {
    console_wait_input(std::min(pf_ms_to_next_second(), ms_to_next_node_look()));
}

void install_critical_handler() {}

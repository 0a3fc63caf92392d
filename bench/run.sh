#!/bin/sh
# Start-up and responsiveness figures of the real door, measured under a
# pseudo-terminal by bench_startup:
#   idle CPU    - CPU seconds a caller idle at the menu prompt costs in 20 s
#                 (cpu_s in clock ticks of 10 ms, cpu_ms_fine from schedstat)
#   idle calls  - system calls per 55 ms wake-up of that idle door, counted
#                 by strace -c over 5 s (skipped where strace cannot attach)
#   write calls - write calls spent on a 30 KB welcome screen, against one
#                 per 512 bytes plus one per pause (from /proc/<pid>/io)
#   key echo    - milliseconds from a digit typed to its echo (median, p99)
# and then the game-data figures of bench_gamedata (index build of 32,767
# sentences, a draw with 32,000 in use) and bench_players (log-in as the
# last of 1,000 and 32,767 players, the score report of them; each prints
# the file-system calls of its step beside the least count), and last what
# the door asks of the system, counted by strace from the real gwick run
# under a pseudo-terminal (bench_syscalls): lock calls for a short session,
# system calls per draw and per echoed key, wake-ups idle at the menu and at
# a guess, and start-up to the menu against a replay of the same bytes;
# then the calls that reach the file system per path on boards of 16, 64
# and 255 nodes beside the least possible count, the memory of an idle
# door, and lock waits under busy callers at each board size (lock_waits.sh).
# Usage: bench/run.sh <build dir>   (configured with -DGWICK_BENCH=ON)
set -eu
build=${1:?usage: bench/run.sh <build dir>}
bench="$build/bench_startup"
cmake --build "$build" --target bench_startup bench_gamedata bench_players bench_syscalls gwick_stress -j4 >/dev/null

"$bench" --benchmark_counters_tabular=true
echo
"$build/bench_gamedata"
echo
"$build/bench_players"

# A second opinion on the write calls, where strace may trace our own
# children (no root needed). It counts the whole run of both processes:
# start-up, the screen, the game's files and the bench's own key writes.
if command -v strace >/dev/null 2>&1; then
    out=$(mktemp)
    if strace -f -c -e trace=write -o "$out" "$bench" \
        --benchmark_filter=ScreenFileWriteCalls >/dev/null 2>&1; then
        echo
        echo "strace -c -e trace=write, whole screen-file run:"
        cat "$out"
    else
        echo "strace could not trace here; /proc/<pid>/io figures above stand."
    fi
    rm -f "$out"
fi


echo
if command -v strace >/dev/null 2>&1; then
    "$build/bench_syscalls" --strace "$(command -v strace)"
else
    echo "strace is missing (make bench installs it): no system-call figures."
fi

echo
bash "$(dirname "$0")/lock_waits.sh" "$build"

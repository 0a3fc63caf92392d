#!/bin/sh
# Lock waits under busy callers: the stress run's scripted callers on boards
# of 16, 64 and 255 nodes, each door adding every wait it had (for a lock or
# for a range another door held) to one file through GWICK_WAIT_LOG. Prints
# how many waits there were and their median, 99th percentile and worst, and
# the stress run's own key-to-echo line.
# Usage: bench/lock_waits.sh <build dir> [seconds per board (20)]
set -eu
build=${1:?usage: bench/lock_waits.sh <build dir> [seconds]}
seconds=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Lock waits under busy callers ($seconds s per board, waits in ms):"
for nodes in 16 64 255; do
    log="$work/waits$nodes"
    : >"$log"
    if ! GWICK_WAIT_LOG="$log" "$build/gwick_stress" --nodes "$nodes" --seconds "$seconds" \
        --seed 1 >"$work/stress$nodes" 2>&1; then
        echo "  $nodes nodes: the stress run failed:"
        tail -n 5 "$work/stress$nodes"
        continue
    fi
    sessions=$(sed -n 's/^stress: [0-9]* nodes[^,]*, \([0-9]*\) sessions.*/\1/p' "$work/stress$nodes")
    sort -n "$log" | awk -v nodes="$nodes" -v sessions="$sessions" '
        { ms[NR] = $1; if ($2 == 0) failed++ }
        END {
            if (NR == 0) { printf "  %3d nodes: no waits in %s sessions\n", nodes, sessions; exit }
            p99 = int(NR * 0.99); if (p99 < 1) p99 = 1
            printf "  %3d nodes: %d waits in %s sessions, median %d, p99 %d, worst %d, given up %d\n",
                nodes, NR, sessions, ms[int((NR + 1) / 2)], ms[p99], ms[NR], failed + 0
        }'
    grep 'key to echo' "$work/stress$nodes" | sed 's/^stress: /            /'
done

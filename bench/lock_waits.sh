#!/bin/sh
# Lock waits under busy callers: the stress run's scripted callers on boards
# of 16, 64 and 255 nodes, one board after the other. Each door adds every
# wait it had (for a lock or for a range another door held) and, as it ends,
# how many locks it asked for and how many of them waited, to one log
# (GWICK_WAIT_LOG); the stress run prints from it the share of locks that
# waited and the median, 99th percentile and worst wait, beside its own
# key-to-echo figures and the load of the machine while it ran.
# Usage: bench/lock_waits.sh <build dir> [seconds per board (20)]
set -eu
build=${1:?usage: bench/lock_waits.sh <build dir> [seconds]}
seconds=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Lock waits under busy callers ($seconds s per board):"
for nodes in 16 64 255; do
    if ! GWICK_WAIT_LOG="$work/waits$nodes" "$build/gwick_stress" --nodes "$nodes" \
        --seconds "$seconds" --seed 1 >"$work/stress$nodes" 2>&1; then
        echo "  $nodes nodes: the stress run failed:"
        tail -n 5 "$work/stress$nodes"
        continue
    fi
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    sessions=$(sed -n 's/^stress: [0-9]* nodes[^,]*, \([0-9]*\) sessions.*/\1/p' "$work/stress$nodes")
    echo "  $nodes nodes, $sessions sessions (load average $load):"
    sed -n 's/^stress: lock waits: /    lock waits: /p; s/^stress: key to echo: /    key to echo: /p' \
        "$work/stress$nodes"
done

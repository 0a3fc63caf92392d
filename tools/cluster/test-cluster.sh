#!/usr/bin/env bash
# make test-cluster: Glimmr Wick on two machines sharing one game directory
# over GlusterFS, as far as one machine can stand for two. A GlusterFS
# server (glusterd and one brick) runs in a network namespace of its own
# that has only loopback; its one-brick volume is mounted twice, by two
# separate clients, and each mount stands for one machine. The stress run
# then drives its doors with odd nodes through one mount and even nodes
# through the other, and checks the game files with gwick-sysop check; the
# first seed runs over two mounts once more with doors stalled at random.
# Every fifth node (5, 10, 15) is a DOOR32.SYS node, so such doors run
# through both mounts (every fourth would put them all on the second).
# Runs of the first seed with every door on one mount, and on the local disk,
# give the figures to compare with. Everything
# started here is stopped and removed again, however the run ends.
#
#   tools/cluster/test-cluster.sh BUILD_DIR [NODES [SECONDS [SEED...]]]
#
# CLUSTER_ECHO_MS (40 by default, 0 for none) is the most the 99th
# percentile of key-to-echo may be in a run over two mounts without stalls.
#
# Exit status 0 when every run holds, 1 when one does not, 2 when this
# machine cannot run the test (the reason is printed).
set -euo pipefail

build=$(cd "${1:?usage: test-cluster.sh BUILD_DIR [NODES [SECONDS [SEED...]]]}" && pwd)
nodes=${2:-16}
seconds=${3:-40}
shift $(($# < 3 ? $# : 3))
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)
echo_goal=${CLUSTER_ECHO_MS:-40}

stress="$build/gwick_stress"
volume="gwick$$"
netns="gwick-cluster-$$"
work=$(mktemp -d /tmp/gwick-cluster.XXXXXX)
logs="$build/cluster-logs"
ns_run=(nsenter "--net=/var/run/netns/$netns")
gluster_cli=("${ns_run[@]}" gluster "--glusterd-sock=$work/glusterd.socket" --mode=script
    "--log-file=$work/cli.log")
netns_made=0

cannot_run() {
    echo "test-cluster cannot run on this machine: $*" >&2
    exit 2
}

# Stops what this run started, in the reverse order, by the process ids it
# wrote down; every step is tried even when an earlier one fails.
clean_up() {
    set +e
    # Unconditionally: a mount whose client has died fails mountpoint
    # ("Transport endpoint is not connected") yet must still be let go of
    # before the work directory is removed.
    for m in A B; do
        umount "$work/mount$m" 2>/dev/null || umount -l "$work/mount$m" 2>/dev/null
    done
    if [ -S "$work/glusterd.socket" ]; then
        "${gluster_cli[@]}" volume stop "$volume" force >/dev/null 2>&1
        "${gluster_cli[@]}" volume delete "$volume" >/dev/null 2>&1
    fi
    for pidfile in "$work"/client*.pid /var/run/gluster/vols/"$volume"/*.pid \
        "$work/glusterd.pid"; do
        [ -f "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -9 "$pid" 2>/dev/null
    done
    [ "$netns_made" = 1 ] && ip netns del "$netns" 2>/dev/null
    if [ -d "$work/logs" ]; then
        rm -rf "$logs" && mkdir -p "$logs" && cp -r "$work"/logs/. "$logs"/ 2>/dev/null
        cp "$work"/*.log "$logs"/ 2>/dev/null
    fi
    rm -rf /var/run/gluster/vols/"$volume" \
        /var/log/glusterfs/bricks/"$(echo "${work#/}/brick/$volume" | tr / -)".log
    rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 1' INT TERM HUP

# What the test needs, each missing piece named.
[ "$(id -u)" -eq 0 ] || cannot_run "it must run as root (network namespaces and FUSE mounts)"
for cmd in glusterd gluster glusterfs ip nsenter mountpoint umount; do
    command -v "$cmd" >/dev/null 2>&1 ||
        cannot_run "$cmd is missing (make test-cluster installs glusterfs-server, glusterfs-client, iproute2 and util-linux)"
done
[ -x "$stress" ] || cannot_run "$stress is not built"
[ -c /dev/fuse ] && { : </dev/fuse; } 2>/dev/null ||
    cannot_run "/dev/fuse cannot be opened, so no GlusterFS client can mount here"
ip netns add "$netns" 2>"$work/netns.err" ||
    cannot_run "no network namespace can be made: $(cat "$work/netns.err")"
netns_made=1
ip -n "$netns" link set lo up

# The server: glusterd with its state, socket and logs in the work
# directory, listening on 127.0.0.2 in its namespace (GlusterFS refuses
# 127.0.0.1 and localhost as brick addresses).
mkdir -p "$work/state" "$work/logs" "$work/brick" "$work/mountA" "$work/mountB"
cat >"$work/glusterd.vol" <<VOL
volume management
    type mgmt/glusterd
    option working-directory $work/state
    option glusterd-sockfile $work/glusterd.socket
    option transport-type socket
    option transport.socket.bind-address 127.0.0.2
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
VOL
"${ns_run[@]}" glusterd -f "$work/glusterd.vol" -p "$work/glusterd.pid" \
    -l "$work/logs/glusterd.log" ||
    cannot_run "glusterd did not start (see $logs/glusterd.log)"
for _ in $(seq 50); do
    "${gluster_cli[@]}" volume list >/dev/null 2>&1 && break
    sleep 0.2
done

# One brick, and the client translators that cache or delay data off: with
# any of them on, a node reads what another node wrote and unlocked as it
# was before, or writes late.
"${gluster_cli[@]}" volume create "$volume" "127.0.0.2:$work/brick/$volume" force >/dev/null
for translator in write-behind quick-read open-behind stat-prefetch io-cache read-ahead \
    readdir-ahead; do
    "${gluster_cli[@]}" volume set "$volume" "performance.$translator" off >/dev/null
done
"${gluster_cli[@]}" volume start "$volume" >/dev/null

# Two clients, each its own process and its own mount, both reaching the
# server on 127.0.0.2 inside its namespace; the mounts themselves are seen
# by every process of this machine.
for m in A B; do
    "${ns_run[@]}" glusterfs --volfile-server=127.0.0.2 --volfile-id="$volume" \
        --direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0 \
        --log-file="$work/logs/client$m.log" -p "$work/client$m.pid" "$work/mount$m"
done
for m in A B; do
    for _ in $(seq 50); do mountpoint -q "$work/mount$m" && break; sleep 0.2; done
    mountpoint -q "$work/mount$m" || cannot_run "mount $m did not come up (see $logs/client$m.log)"
done
mkdir "$work/mountA/runs"
[ -d "$work/mountB/runs" ] || { echo "the two mounts do not show the same volume" >&2; exit 1; }

# One stress run; its output (with its lock waits: the share of locks that
# waited, and the median, p99 and worst wait) is kept in the work
# directory's logs.
run_stress() {
    local label=$1 seed=$2
    shift 2
    echo "== $label, seed $seed: $nodes doors for $seconds s"
    local status=0
    "$stress" --nodes "$nodes" --seconds "$seconds" --seed "$seed" --door32-every 5 "$@" \
        >"$work/logs/stress-$label-$seed.log" 2>&1 || status=$?
    grep -v '^  ' "$work/logs/stress-$label-$seed.log" | tail -n 14
    return $status
}

# The p99 key-to-echo of a run's log, in whole milliseconds rounded up; empty
# when the run printed none.
echo_p99() {
    sed -n 's/^stress: key to echo: .*p99 \([0-9.]*\) ms.*/\1/p' "$1" |
        awk '{ printf "%d\n", ($1 == int($1)) ? $1 : int($1) + 1 }'
}

failed=0
for seed in "${seeds[@]}"; do
    run_stress "two-mounts" "$seed" --dir "$work/mountA/runs" \
        --mirror-dir "$work/mountB/runs" || failed=1
    # Over two mounts a caller sees the answer to his key within the goal
    # (CLUSTER_ECHO_MS, 0 for no goal), at the 99th percentile.
    p99=$(echo_p99 "$work/logs/stress-two-mounts-$seed.log")
    if [ "$echo_goal" != 0 ] && { [ -z "$p99" ] || [ "$p99" -gt "$echo_goal" ]; }; then
        echo "test-cluster: p99 key to echo ${p99:-?} ms over two mounts, the goal is $echo_goal ms"
        failed=1
    fi
done
# The first seed once more over two mounts, with doors stopped at random
# moments: a door stalled while it holds a lock or has a request with the
# server must cost the others time only.
run_stress "two-mounts-stalls" "${seeds[0]}" --dir "$work/mountA/runs" \
    --mirror-dir "$work/mountB/runs" --stalls || failed=1
run_stress "one-mount" "${seeds[0]}" --dir "$work/mountA/runs" || failed=1
run_stress "local" "${seeds[0]}" || failed=1

echo
echo "== figures, $nodes doors (plays, faults, key to echo, lock waits)"
for f in "$work"/logs/stress-*.log; do
    name=$(basename "$f" .log)
    plays=$(sed -n 's/.* sessions, \([0-9]*\) plays.*/\1/p' "$f")
    echo_line=$(sed -n 's/^stress: key to echo: //p' "$f")
    waits=$(sed -n 's/^stress: lock waits: //p' "$f")
    faults=$(grep -c '^FAULT' "$f" || true)
    printf '  %-22s plays %-5s faults %-3s echo %s\n' "${name#stress-}" "${plays:-?}" \
        "$faults" "${echo_line:-?}"
    printf '  %-22s lock waits %s\n' "" "${waits:-?}"
done
[ "$failed" = 0 ] && echo "test-cluster: every run holds" || echo "test-cluster: FAILED (logs in $logs)"
exit "$failed"

#!/usr/bin/env bash
# Real network faults between the library and simulated terminals: packet
# loss, delay with jitter, a cut link and a terminal that stops reading.
#
#   bash tests/netfault/run.sh [BUILD_DIR]      (default: build)
#
# Everything runs inside one user, network, mount and PID namespace of the
# script's own making: no packet can leave the machine, and nothing started
# here outlives the run (the kernel ends the PID namespace with the script;
# the trap removes the rest first). Inside, the script's own namespace is the
# wire, with two bridges:
#
#   pc   eth0 198.18.0.1  ──┐
#   near eth0 198.18.0.12,   ├─ br0 ── tapb ~ wirefilter ~ vde_switch ~ tapa ── br1 ── far eth0
#             .13, .20    ──┘                                                      198.18.0.22
#
# The library (nf_client) runs in pc. Terminals A (.12) and B (.13) and the
# one that will stop reading, C (.20), run in near; the download terminal
# (.22) in far, behind the delay. Loss and cuts are nftables rules on br0
# (bridge family); the simulator serves loopback addresses only, so each
# terminal namespace maps its link addresses onto 127.0.0.x by DNAT.
#
# Skips (exit 0, or 1 when CI is set) where namespaces or tools are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" 2>/dev/null && pwd || echo "${1:-build}")
sim=$build/tools/sim/yrsim
client=$build/tests/netfault/nf_client

skip() {
    echo "netfault: SKIPPED: $*"
    [[ -n ${CI:-} ]] && exit 1
    exit 0
}

if [[ -z ${NETFAULT_INSIDE:-} ]]; then
    for t in ip nft vde_switch wirefilter unshare nsenter ss cmp timeout setsid; do
        command -v "$t" >/dev/null || skip "$t is missing (scripts/setup.sh installs it)"
    done
    [[ -x $sim && -x $client ]] || skip "build $build first (yrsim, nf_client)"
    [[ -r /dev/net/tun && -w /dev/net/tun ]] || skip "no access to /dev/net/tun (the delay's taps)"
    unshare -rnmpf --mount-proc true 2>/dev/null ||
        skip "no namespaces may be created here (unshare -rnmpf failed)"
    # One bound for the whole run; the PID namespace ends with it, and the
    # files with this shell.
    work=$(mktemp -d /tmp/yr-netfault.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    rc=0
    NETFAULT_INSIDE=1 NETFAULT_WORK=$work timeout -k 5 420 \
        unshare -rnmpf --mount-proc --kill-child bash "$0" "$build" || rc=$?
    ((rc != 124)) || echo "netfault: FAILED: the run exceeded 420 s"
    exit $rc
fi

started=$(date +%s)
work=$NETFAULT_WORK
export YRSOCKET_ROOT=$work/root
mkdir -p "$YRSOCKET_ROOT" "$work/rec/nf"
pids=()
wf_group=""

cleanup() {
    set +e
    [[ -n $wf_group ]] && kill -- "-$wf_group" 2>/dev/null
    for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
    [[ -f $work/vde.pid ]] && kill "$(cat "$work/vde.pid")" 2>/dev/null
    wait 2>/dev/null
    nft delete table bridge nf 2>/dev/null
    for ns in near far; do ip netns exec $ns nft delete table ip nf_map 2>/dev/null; done
    for l in pc0 near0 far0 tapa tapb br0 br1; do ip link del "$l" 2>/dev/null; done
    for ns in pc near far; do ip netns del $ns 2>/dev/null; done
    umount /run 2>/dev/null
}
trap cleanup EXIT

# ---- topology -------------------------------------------------------------
mount -t tmpfs tmpfs /run
ip link set lo up
for ns in pc near far; do
    ip netns add $ns
    ip -n $ns link set lo up
done
for br in br0 br1; do
    ip link add $br type bridge
    ip link set $br up
done
link() { # namespace, wire-side name, bridge, addresses...
    local ns=$1 end=$2 br=$3
    shift 3
    ip link add "$end" type veth peer name eth0 netns "$ns"
    ip link set "$end" master "$br" up
    for a in "$@"; do ip -n "$ns" addr add "$a/24" dev eth0; done
    ip -n "$ns" link set eth0 up
}
link pc pc0 br0 198.18.0.1
link near near0 br0 198.18.0.12 198.18.0.13 198.18.0.20
link far far0 br1 198.18.0.22
for t in tapa tapb; do ip tuntap add $t mode tap; done
ip link set tapa master br1 up
ip link set tapb master br0 up
vde_switch --daemon --hub --tap tapa --sock "$work/sw" --pidfile "$work/vde.pid" \
    </dev/null >"$work/vde.log" 2>&1

# Static neighbours: a lost ARP packet would only add noise to the figures.
mac() { ip -n "$1" -br link show eth0 | awk '{print $3}'; }
for a in 198.18.0.12 198.18.0.13 198.18.0.20; do
    ip -n pc neigh replace $a lladdr "$(mac near)" dev eth0 nud permanent
done
ip -n pc neigh replace 198.18.0.22 lladdr "$(mac far)" dev eth0 nud permanent
for ns in near far; do
    ip -n $ns neigh replace 198.18.0.1 lladdr "$(mac pc)" dev eth0 nud permanent
done

# The terminals' link addresses onto the simulator's loopback ones.
map() { # namespace, "link : loopback" pairs
    local ns=$1
    shift
    ip netns exec "$ns" sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.eth0.route_localnet=1
    ip netns exec "$ns" nft -f - <<EOF
table ip nf_map {
    chain pre {
        type nat hook prerouting priority dstnat;
        dnat to ip daddr map { $* }
    }
}
EOF
}
map near "198.18.0.12 : 127.0.0.2, 198.18.0.13 : 127.0.0.3, 198.18.0.20 : 127.0.0.10"
map far "198.18.0.22 : 127.0.0.2"
# The near terminals take little at a time, as a small box does: a stopped
# reader's window fills after a few KB.
ip netns exec near sysctl -qw net.ipv4.tcp_rmem="4096 4096 4096"

# Faults on br0: `cut` holds the addresses whose packets are dropped; loss
# and shaping rules are added and removed per case.
nft -f - <<'EOF'
table bridge nf {
    set cut { type ipv4_addr; }
    chain pass {
        type filter hook forward priority 0;
        ip saddr @cut drop
        ip daddr @cut drop
    }
}
EOF

# Back to the cut rules alone.
no_faults() {
    nft flush chain bridge nf pass
    nft add rule bridge nf pass ip saddr @cut drop
    nft add rule bridge nf pass ip daddr @cut drop
}

# Delay between tapa and tapb: wirefilter with "MS+JITTER" or no delay. It
# reads commands from its standard input, so it gets one that stays open.
delay() {
    [[ -n $wf_group ]] && kill -- "-$wf_group" 2>/dev/null && sleep 0.2
    local opt=()
    [[ $1 != 0 ]] && opt=(-d "$1")
    setsid sh -c "sleep infinity | exec wirefilter -v $work/sw:tap://tapb ${opt[*]}" \
        </dev/null >"$work/wirefilter.log" 2>&1 &
    wf_group=$!
    # A connection to a closed port is refused at once once packets pass.
    local i rc
    for ((i = 0; i < 20; i++)); do
        rc=0
        timeout 1 ip netns exec pc bash -c 'exec 3<>/dev/tcp/198.18.0.22/9' 2>/dev/null || rc=$?
        ((rc != 124)) && return 0
    done
    echo "netfault: the delayed path does not carry packets"
    cat "$work/wirefilter.log" "$work/vde.log"
    return 1
}

# ---- terminals ------------------------------------------------------------
head -c $((10 * 1024 * 1024)) /dev/urandom >"$work/rec/nf/big.pcm"
head -c $((32 * 1024)) /dev/urandom >"$work/rec/nf/small.pcm"
serve() { # namespace, first loopback address, count
    ip netns exec "$1" "$sim" --listen-base "$2" --terminals "$3" --no-events \
        --recordings "$work/rec" >"$work/sim-$1-$2.log" 2>&1 &
    pids+=($!)
    local i
    for ((i = 0; i < 100; i++)); do
        ip netns exec "$1" ss -ltnH | grep -q "$2:12345" && return 0
        sleep 0.05
    done
    echo "netfault: the simulator at $1 $2 did not start"
    cat "$work/sim-$1-$2.log"
    return 1
}
serve far 127.0.0.2 1
serve near 127.0.0.2 2
serve near 127.0.0.10 1
stuck_pid=${pids[-1]}

failures=0 passes=0
run() { # seconds, client arguments...: the client's lines, prefixed
    local bound=$1
    shift
    if timeout -k 2 "$bound" ip netns exec pc "$client" "$@" >"$work/out" 2>&1; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        echo "  client failed or exceeded ${bound}s"
    fi
    sed 's/^/  /' "$work/out"
}
value() { awk -v k="$1" '$1 == k {print $2}' "$work/out"; }
same() { # served file, local copy
    if cmp -s "$1" "$2"; then
        echo "  check ok bytes equal the served file"
    else
        echo "  check FAILED bytes differ from the served file"
        failures=$((failures + 1))
    fi
}

# ---- 1: loss and delay during downloads -----------------------------------
big='\nf\big.pcm'
small='\nf\small.pcm'
measure() { # label, figure suffix
    echo "case 1 ($1): fast download of 10 MiB"
    rm -f "$work/fast.pcm" "$work/inband.pcm"
    run 150 download 198.18.0.22:12345 "$big" "$work/fast.pcm" fast 140
    same "$work/rec/nf/big.pcm" "$work/fast.pcm"
    eval "fast_$2=$(value mbps)"
    echo "case 1 ($1): in-band download of 32 KiB"
    run 60 download 198.18.0.22:12345 "$small" "$work/inband.pcm" inband 50
    same "$work/rec/nf/small.pcm" "$work/inband.pcm"
    eval "inband_$2=$(value mbps)"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
case_loss() {
    delay 0
    measure "no faults" clean
    delay 80+20
    local dir
    for dir in saddr daddr; do
        nft add rule bridge nf pass ip $dir 198.18.0.22 numgen random mod 100 '<' 2 drop
    done
    measure "2 % loss each way, 80 +- 20 ms each way" faulty
    no_faults
    delay 0
    echo "figure fast MB/s: no faults $fast_clean, with faults $fast_faulty," \
        "ratio $(ratio "$fast_faulty" "$fast_clean")"
    echo "figure in-band MB/s: no faults $inband_clean, with faults $inband_faulty," \
        "ratio $(ratio "$inband_faulty" "$inband_clean")"
}

# ---- 2: a 20 s cut during downloads and commands ---------------------------
case_cut() {
    echo "case 2: link to A and B cut for 20 s"
    # Both downloads held to about 2 MB/s: still running at the cut.
    local a wire="nsenter --net=/proc/$$/ns/net"
    for a in 198.18.0.12 198.18.0.13; do
        nft add rule bridge nf pass ip saddr $a limit rate over 2 mbytes/second drop
    done
    run 90 partition 198.18.0.12:12345 198.18.0.13:12345 "$big" "$small" "$work" \
        "$wire nft add element bridge nf cut { 198.18.0.12, 198.18.0.13 }" \
        "$wire nft flush set bridge nf cut" 20
    nft flush set bridge nf cut
    no_faults
}

# ---- 3: a terminal that stops reading --------------------------------------
case_stuck() {
    echo "case 3: terminal C stops reading"
    run 90 stuck 198.18.0.12:12345 198.18.0.13:12345 198.18.0.20:12345 "$stuck_pid"
    echo "case 3: terminal C stops reading for 3 s, then reads again"
    run 60 stall 198.18.0.20:12345 "$stuck_pid"
    echo "case 3: terminal C stops reading during a fast upload"
    # Held to about 1 MB/s: still running when C stops.
    nft add rule bridge nf pass ip daddr 198.18.0.20 tcp dport 12346 limit rate over 1 mbytes/second drop
    run 40 upload 198.18.0.20:12345 "$work/rec/nf/big.pcm" '\nf\up.pcm' "$stuck_pid"
    no_faults
}

# NETFAULT_CASES (e.g. "23") runs some of the cases only.
cases=${NETFAULT_CASES:-123}
[[ $cases == *1* ]] && case_loss
[[ $cases == *2* ]] && case_cut
[[ $cases == *3* ]] && case_stuck
echo "netfault: $(($(date +%s) - started)) s"
echo "netfault: $passes passed, $failures failed"
((failures == 0))

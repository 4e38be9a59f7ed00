#!/usr/bin/env bash
# The walk-through of yrctl against yrsim: three simulated terminals on
# loopback, their events, a terminal's information, a download, a conversion
# to WAV, a line monitored into a WAV file, the disconnect. No hardware, no
# sound card. Run as build/tools/cli/yrdemo [SECONDS of events] (which sets
# YRCTL and YRSIM to this build's binaries) or by scripts/demo.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
YRCTL=${YRCTL:-$here/build/tools/cli/yrctl}
YRSIM=${YRSIM:-$here/build/tools/sim/yrsim}
event_seconds=${1:-5}
export YRSOCKET_ROOT=${YRSOCKET_ROOT:-$(mktemp -d /tmp/yrsocket-demo.XXXXXX)}
work=$YRSOCKET_ROOT/demo
mkdir -p "$work/recordings/rec/demo"
sim_pid=

step() { printf '\n== %s\n' "$*"; }
show() { printf '$ %s\n' "$*" | sed "s|$YRCTL|yrctl|; s|$YRSIM|yrsim|"; }
run() { show "$@"; "$@"; }
finish() { [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true; }
trap finish EXIT

# A recording for the terminals to hold: two seconds of a 1 kHz tone, A-law.
tone=$(printf '\325\231\233\231\325\031\033\031%.0s' $(seq 250))
for _ in 1 2 3 4 5 6 7 8; do printf '%s' "$tone"; done >"$work/recordings/rec/demo/call-0001.pcm"

step "1/7 start three simulated terminals (yrsim) on 127.0.0.2-4"
for try in 1 2 3 4 5; do
    port=$((10000 + RANDOM % 9000))  # below the ephemeral ports
    show "$YRSIM" --terminals 3 --port "$port" --recordings "$work/recordings" --event-rate 2
    "$YRSIM" --terminals 3 --port "$port" --recordings "$work/recordings" --event-rate 2 \
        --seconds 120 >"$work/yrsim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do
        [[ $(grep -c "listening" "$work/yrsim.log" || true) -ge 3 ]] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ $(grep -c "listening" "$work/yrsim.log" || true) -ge 3 ]] && break
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
done
[[ -n $sim_pid ]] || { echo "yrsim did not start"; cat "$work/yrsim.log"; exit 1; }
grep "listening\|serving\|  \\\\" "$work/yrsim.log"
t1=127.0.0.2:$port t2=127.0.0.3:$port t3=127.0.0.4:$port

step "2/7 connect to all three and watch their events for $event_seconds seconds"
run "$YRCTL" events "$t1" "$t2" "$t3" --seconds "$event_seconds" | tee "$work/events.txt"
echo "($(wc -l <"$work/events.txt") events; --json prints them as JSON objects)"

step "3/7 ask one terminal about itself"
run "$YRCTL" info "$t1"

step "4/7 download a recording from it"
run "$YRCTL" download "$t1" '\rec\demo\call-0001.pcm' "$work/call-0001.pcm" --progress
cmp -s "$work/call-0001.pcm" "$work/recordings/rec/demo/call-0001.pcm" &&
    echo "the local copy equals the terminal's file"

step "5/7 convert the A-law recording to WAV"
run "$YRCTL" convert alaw wav "$work/call-0001.pcm" "$work/call-0001.wav"

step "6/7 monitor line 1 of another terminal for 2 seconds into a WAV file"
run "$YRCTL" monitor "$t2" 1 --seconds 2 --format alaw --wav "$work/monitor-line1.wav"

step "7/7 disconnect (every yrctl command disconnects when it ends) and stop yrsim"
kill -INT "$sim_pid"
wait "$sim_pid" || true
sim_pid=
grep "summary:" "$work/yrsim.log"

printf '\nFiles of this run, in %s:\n' "$work"
for f in call-0001.pcm call-0001.wav monitor-line1.wav events.txt yrsim.log; do
    printf '  %-18s %8s bytes\n' "$f" "$(stat -c %s "$work/$f")"
done
echo "the library's own files (downloads' progress, logs) are below $YRSOCKET_ROOT"
echo "next: $YRCTL --help"

#!/usr/bin/env bash
# valgrind.sh [build dir]: runs yrctl sessions against yrsim under valgrind
# memcheck and fails on any memory error or leak left after YR_CloseSystem
# ("possibly lost" is shown, not failed: a detached thread that has ended its
# work may still hold its thread block when the process exits).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sim=$build/tools/sim/yrsim
ctl=$build/tools/cli/yrctl
work=$(mktemp -d /tmp/yrsocket-valgrind.XXXXXX)
export YRSOCKET_ROOT=$work/root YRSOCKET_SOUND=null
mkdir -p "$YRSOCKET_ROOT" "$work/rec/day"
head -c 300000 /dev/urandom >"$work/rec/day/call.al"
addr=127.0.0.$((100 + RANDOM % 100))
"$sim" --listen-base "$addr" --port 12345 --recordings "$work/rec" --event-rate 20 --seconds 120 --verbose \
    >"$work/sim.out" 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 0.5

# Fair scheduling: with the default one a thread can wait seconds for its turn.
vg=(valgrind --tool=memcheck --fair-sched=yes --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect --error-exitcode=99 --num-callers=30)
run() {
    local name=$1
    shift
    if ! "${vg[@]}" --log-file="$work/$name.vg" "$ctl" "$@" --log >"$work/$name.out" 2>&1; then
        echo "valgrind: $name failed"
        cat "$work/$name.out" "$work/$name.vg" "$work/sim.out"
        grep -rhv "No message" "$YRSOCKET_ROOT/c/yrsock_log" | tail -40
        exit 1
    fi
    printf '%-10s %s | %s\n' "$name" \
        "$(grep -o 'ERROR SUMMARY: [0-9]* errors' "$work/$name.vg")" \
        "$(grep -o 'total heap usage: .*' "$work/$name.vg")"
}
run events events "$addr" --seconds 4
run info info "$addr"
run download download "$addr" '\day\call.al' "$work/in-band.al"
run fast download "$addr" '\day\call.al' "$work/fast.al" --fast
run query query "$addr" calls
run monitor monitor "$addr" 1 --seconds 2 --wav "$work/line1.wav"
cmp "$work/rec/day/call.al" "$work/in-band.al"
cmp "$work/rec/day/call.al" "$work/fast.al"
echo "valgrind: no memory errors, nothing leaked after YR_CloseSystem"

#!/usr/bin/env bash
# Runs the demo (build/tools/cli/yrdemo) in a fresh root and checks that its
# output shows every step it claims.
set -uo pipefail
demo=$1
export YRSOCKET_ROOT=$(mktemp -d)
out=$("$demo" 2 2>&1)
rc=$?
printf '%s\n' "$out"
fail() { echo "CHECK FAILED: $*"; exit 1; }
[[ $rc -eq 0 ]] || fail "the demo exited $rc"
want() { grep -Eq -- "$1" <<<"$out" || fail "no line matching: $1"; }
want '^== 1/7 start three simulated terminals'
[[ $(grep -c ' listening' <<<"$out") -eq 3 ]] || fail "three terminals listening"
want '^== 2/7 connect'
[[ $(grep -c 'YR_SOCKET_ON_CONNECT' <<<"$out") -eq 3 ]] || fail "three connect events"
want '^== 3/7 '
want '^identity +YRSIM-0000000000001$'
want '^disk +total [0-9]+ MB, free [0-9]+ MB$'
want '^== 4/7 '
want 'download \\rec\\demo\\call-0001.pcm -> .*: [0-9]+ bytes, .*KiB/s'
want 'download \\rec\\demo\\call-0001.pcm -> .*call-0001.pcm: done, 16000 bytes'
want "the local copy equals the terminal's file"
want '^== 5/7 '
want 'convert alaw wav .*call-0001.pcm -> .*call-0001.wav: 16000 bytes -> 32044 bytes'
want '^== 6/7 '
want '^monitor line 1: [1-9][0-9]* packets, [1-9][0-9]* bytes'
want '^wav: .*monitor-line1.wav \([1-9][0-9]* bytes'
want '^== 7/7 '
[[ $(grep -c 'summary: [1-9][0-9]* connections' <<<"$out") -eq 3 ]] || fail "three summaries"
want "^Files of this run, in $YRSOCKET_ROOT/demo:"
[[ -s $YRSOCKET_ROOT/demo/call-0001.wav && -s $YRSOCKET_ROOT/demo/monitor-line1.wav ]] ||
    fail "the WAV files are there"
rm -rf "$YRSOCKET_ROOT"
echo "demo output checked"

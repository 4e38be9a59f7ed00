#!/usr/bin/env bash
# check_demo.sh YRDEMO [BUILD_DIR]: runs the demo (build/tools/cli/yrdemo) in
# a fresh root and checks that its output shows every step it claims; then
# the console demo (scripts/console_demo.sh) for a few seconds, logging in to
# the page it names with the password it prints.
set -uo pipefail
demo=$1 build=${2:-}
here=$(cd "$(dirname "$0")/../.." && pwd)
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
echo "demo output checked"

console=$build/tools/console/yrconsole
if [[ -z $build || ! -x $console ]]; then
    echo "console demo not checked: this build has no yrconsole"
    rm -rf "$YRSOCKET_ROOT"
    exit 0
fi
log=$YRSOCKET_ROOT/console-demo.out
YRSIM=$build/tools/sim/yrsim YRCONSOLE=$console bash "$here/scripts/console_demo.sh" --seconds 5 \
    >"$log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    grep -q '^password: ' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
fail() { cat "$log"; echo "CHECK FAILED: $*"; kill "$pid" 2>/dev/null; exit 1; }
url=$(sed -n 's/^open \(http:[^ ]*\) in a browser$/\1/p' "$log")
password=$(sed -n 's/^password: //p' "$log")
[[ -n $url && -n $password ]] || fail "the console demo printed no address and password"
[[ $url == http://127.0.0.1:* ]] || fail "the page is not on 127.0.0.1: $url"
jar=$YRSOCKET_ROOT/cookies
login=$(curl -sS -c "$jar" -H 'Content-Type: application/json' \
    -d "{\"password\":\"$password\"}" "${url}api/login") || fail "no answer to the login"
[[ $login == *'"csrf"'* ]] || fail "the printed password did not log in: $login"
terminals=""
for _ in $(seq 50); do
    terminals=$(curl -sS -b "$jar" "${url}api/terminals")
    [[ $(grep -o '"connected":true' <<<"$terminals" | wc -l) -eq 3 ]] && break
    sleep 0.1
done
[[ $(grep -o '"connected":true' <<<"$terminals" | wc -l) -eq 3 ]] ||
    fail "the console shows no three connected terminals: $terminals"
token=$(sed -n 's/^API token (Authorization: Bearer): //p' "$log")
[[ $(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "${url}api/recordings") == 200 ]] ||
    fail "the printed API token is refused"
wait "$pid"
rc=$?
cat "$log"
[[ $rc -eq 0 ]] || fail "the console demo exited $rc"
grep -Eq '^archived: [1-9][0-9]* recordings$' "$log" || fail "nothing archived"
rm -rf "$YRSOCKET_ROOT"
echo "console demo checked"

#!/usr/bin/env bash
# The console demo: yrsim serves three simulated terminals on 127.0.0.2-4
# with a few finished recordings each, and yrconsole watches them, archives
# their recordings and serves its page on 127.0.0.1. Runs until Ctrl-C, or
# for --seconds N. YRSIM and YRCONSOLE name the binaries (default: build/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
YRSIM=${YRSIM:-$here/build/tools/sim/yrsim}
YRCONSOLE=${YRCONSOLE:-$here/build/tools/console/yrconsole}
seconds=0
while (($#)); do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        *) echo "usage: $0 [--seconds N]" >&2; exit 2 ;;
    esac
done
export YRSOCKET_ROOT=${YRSOCKET_ROOT:-$(mktemp -d /tmp/yrsocket-demo.XXXXXX)}
work=$YRSOCKET_ROOT/console-demo
data=$work/data
mkdir -p "$work"
sim_pid= console_pid=
finish() {
    [[ -n $console_pid ]] && kill -TERM "$console_pid" 2>/dev/null && wait "$console_pid" || true
    [[ -n $sim_pid ]] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" || true
}
trap finish EXIT

# taken PORT: true when something on 127.0.0.1 answers there.
taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

printf '\n== the recording centre: yrsim with three terminals, yrconsole against them\n'
for try in 1 2 3 4 5; do
    port=$((10000 + 3 * (RANDOM % 3000)))  # below the ephemeral ports
    "$YRSIM" --terminals 3 --port "$port" --event-rate 2 --seed-recordings 5 \
        --recording-seconds 20 >"$work/yrsim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do
        [[ $(grep -c " listening" "$work/yrsim.log" || true) -ge 3 ]] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ $(grep -c " listening" "$work/yrsim.log" || true) -ge 3 ]] && break
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
done
[[ -n $sim_pid ]] || { echo "yrsim did not start"; cat "$work/yrsim.log"; exit 1; }
grep " listening" "$work/yrsim.log"

# The page on 8080, or the next port that is free.
web=8080
while taken "$web" && ((web < 8180)); do web=$((web + 1)); done
# A new password for this run; a console started without one makes its own
# and prints it once.
password=$(head -c 12 /dev/urandom | base64 | tr '+/' '-_')
YRCONSOLE_PASSWORD=$password "$YRCONSOLE" --port "$web" --data "$data" \
    --terminal "127.0.0.2:$port" --terminal "127.0.0.3:$port" --terminal "127.0.0.4:$port" \
    >"$work/yrconsole.log" 2>&1 &
console_pid=$!
for _ in $(seq 100); do
    grep -q '^yrconsole: open ' "$work/yrconsole.log" && break
    kill -0 "$console_pid" 2>/dev/null || break
    sleep 0.1
done
url=$(sed -n 's/^yrconsole: open \(http[^ ]*\).*/\1/p' "$work/yrconsole.log" | head -1)
[[ -n $url ]] || { echo "yrconsole did not start"; cat "$work/yrconsole.log"; exit 1; }
cat <<EOF
open $url in a browser
password: $password
API token (Authorization: Bearer): $(cat "$data/api-token" 2>/dev/null || echo "see $data/api-token")
  curl -H "Authorization: Bearer \$(cat $data/api-token)" ${url}api/terminals
archive and index: $data
EOF
# Ctrl-C (or SIGTERM) ends the wait below; the summary follows either way.
trap : INT TERM
if ((seconds > 0)); then
    echo "(running for $seconds seconds)"
    sleep "$seconds" &
    wait $! || true
else
    echo "(Ctrl-C stops it)"
    wait "$console_pid" || true
fi
trap - INT TERM
kill -TERM "$console_pid" 2>/dev/null || true
wait "$console_pid" || true
console_pid=
if command -v sqlite3 >/dev/null && [[ -f $data/index.sqlite ]]; then
    echo "archived: $(sqlite3 "$data/index.sqlite" 'SELECT count(*) FROM recordings') recordings"
fi

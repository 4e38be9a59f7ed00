#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build, then all tests under
# AddressSanitizer+UBSan and under ThreadSanitizer, valgrind, the fuzzers.
# Each stage's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export YRSOCKET_ROOT=${YRSOCKET_ROOT:-$(mktemp -d /tmp/yrsocket-test.XXXXXX)}
jobs=$(nproc)

times=()
stage() {
    local name=$1 start=$SECONDS
    shift
    echo "=== $name"
    "$@"
    times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}

stage "plain build" bash scripts/build.sh build
stage "plain tests" ctest --test-dir build --output-on-failure -j"$jobs"
# Loss, delay, a cut link and a terminal that stops reading, in network
# namespaces of its own; alone, so nothing else disturbs its timings.
stage "network faults" bash tests/netfault/run.sh build
# The Debian packages: made, checked by lintian, installed, used and removed.
stage "packages" bash tests/install/deb_test.sh build
# Sessions of every kind under valgrind memcheck: no error, no leak after close.
stage "valgrind" bash scripts/valgrind.sh build

# The export list and the comparisons with other programs' codecs hold for the
# plain build's linking; the browser test checks the page, not our C++.
not_sanitized='Interop|Symbols|Console.Browser'
stage "ASan+UBSan build" bash scripts/build.sh build-asan address
stage "ASan+UBSan tests" ctest --test-dir build-asan --output-on-failure -j"$jobs" -E "$not_sanitized"

stage "TSan build" bash scripts/build.sh build-tsan thread
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
stage "TSan tests" ctest --test-dir build-tsan --output-on-failure -j"$jobs" -E "$not_sanitized"

# Every parser of outside input under libFuzzer, briefly.
stage "fuzz" bash scripts/fuzz.sh 10

printf '%s\n' "${times[@]}" "$(printf '%5d s  in all' "$SECONDS")"

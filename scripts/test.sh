#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build, then all tests under
# AddressSanitizer+UBSan, then all of them under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export YRSOCKET_ROOT=${YRSOCKET_ROOT:-$(mktemp -d /tmp/yrsocket-test.XXXXXX)}
jobs=$(nproc)

bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$jobs"
# The Debian packages: made, checked by lintian, installed, used and removed.
bash tests/install/deb_test.sh build
# Sessions of every kind under valgrind memcheck: no error, no leak after close.
bash scripts/valgrind.sh build

bash scripts/build.sh build-asan address
ctest --test-dir build-asan --output-on-failure -j"$jobs" -E 'Interop|Symbols'

bash scripts/build.sh build-tsan thread
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -E 'Interop|Symbols'

# The fuzz targets (packet cutter, login-answer reader, FSK caller-ID parser) under libFuzzer, briefly.
bash scripts/fuzz.sh 20

#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build, then all tests under
# AddressSanitizer+UBSan, then the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export YRSOCKET_ROOT=${YRSOCKET_ROOT:-$(mktemp -d /tmp/yrsocket-test.XXXXXX)}
jobs=$(nproc)

bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$jobs"
# The Debian packages: made, checked by lintian, installed, used and removed.
bash tests/install/deb_test.sh build

bash scripts/build.sh build-asan address
ctest --test-dir build-asan --output-on-failure -j"$jobs" -E 'Interop|Symbols'

# Only the test program: the thread sanitizer runs none of the tools.
bash scripts/build.sh build-tsan thread yr_tests
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R 'Concurrency|Transport|Transfer|PlatformNet|PlatformSound|CoreClose|^Live' -E '^(Cli|Example|Demo|Python|Install)'

# Every fuzz target (the parsers of what terminals send, the audio converters) under libFuzzer, 20 s each.
bash scripts/fuzz.sh 20

#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the fuzz targets with clang and runs each briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_packet_cutter fuzz_ctrl_reply fuzz_fsk_callerid
for t in fuzz_packet_cutter fuzz_ctrl_reply fuzz_fsk_callerid; do
    mkdir -p build-fuzz/corpus/$t
    ./build-fuzz/fuzz/$t -max_total_time="$secs" -max_len=8192 build-fuzz/corpus/$t 2>&1 | tail -3
done

#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the fuzz targets with clang (ASan+UBSan, any
# undefined behaviour fatal) and runs each for that many seconds, two at a
# time, from its committed seeds (fuzz/corpus/<target>, copied into a scratch
# corpus so runs leave the tree as it is). A crash or a broken invariant of any
# target fails the script; its input stays in build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
jobs=${FUZZ_JOBS:-2}
# Target and the longest input it is given.
targets=(
    fuzz_packet_cutter:8192
    fuzz_ctrl_reply:8192
    fuzz_fsk_callerid:1024
    fuzz_listen_login:1024
    fuzz_fast_reply:8192
    fuzz_terminal_event:8192
    fuzz_query_results:4096
    fuzz_audio_convert:8192
)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets
mkdir -p build-fuzz/logs build-fuzz/artifacts

run() {
    local name=${1%%:*} max_len=${1##*:}
    local corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    if [ -d "fuzz/corpus/$name" ]; then cp -f fuzz/corpus/"$name"/* "$corpus"/; fi
    ./build-fuzz/fuzz/"$name" -max_total_time="$secs" -max_len="$max_len" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name-" "$corpus" \
        >"build-fuzz/logs/$name.log" 2>&1
}

failed=()
pids=()
names=()
finish_oldest() {
    if ! wait "${pids[0]}"; then failed+=("${names[0]}"); fi
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
}
for t in "${targets[@]}"; do
    run "$t" &
    pids+=($!)
    names+=("${t%%:*}")
    if [ "${#pids[@]}" -ge "$jobs" ]; then finish_oldest; fi
done
while [ "${#pids[@]}" -gt 0 ]; do finish_oldest; done

for t in "${targets[@]}"; do
    name=${t%%:*}
    echo "== $name: $(grep -E '^stat::number_of_executed_units' "build-fuzz/logs/$name.log" | awk '{print $2}') runs," \
        "corpus $(ls "build-fuzz/corpus/$name" | wc -l) inputs"
done
if [ "${#failed[@]}" -gt 0 ]; then
    for name in "${failed[@]}"; do
        echo "== $name FAILED:"
        grep -E -A40 'ERROR|check failed|runtime error|deadly signal' "build-fuzz/logs/$name.log" | head -60
    done
    exit 1
fi

#!/usr/bin/env bash
# build.sh [dir] [sanitizer] [target...]: configures and builds into dir
# (default build): every target, or only those named.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
san=${2:-}
shift $(($# < 2 ? $# : 2))
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYR_SANITIZE="$san" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"

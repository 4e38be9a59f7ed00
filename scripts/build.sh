#!/usr/bin/env bash
# build.sh [dir] [sanitizer]: configures and builds into dir (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
san=${2:-}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYR_SANITIZE="$san" >/dev/null
cmake --build "$dir" -j"$(nproc)"

#!/usr/bin/env bash
# Sets up, builds and runs the demo: yrctl against yrsim (tools/cli/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
export YRSOCKET_ROOT=${YRSOCKET_ROOT:-$(mktemp -d /tmp/yrsocket-demo.XXXXXX)}
./build/tools/cli/yrdemo "$@"

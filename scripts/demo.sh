#!/usr/bin/env bash
# Sets up, builds and runs the demo: yrctl against yrsim (tools/cli/demo.sh),
# then the recording centre, yrconsole, against three simulated terminals
# (scripts/console_demo.sh) until Ctrl-C.
#   scripts/demo.sh [--seconds N]   N: how long the console demo runs
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
export YRSOCKET_ROOT=${YRSOCKET_ROOT:-$(mktemp -d /tmp/yrsocket-demo.XXXXXX)}
./build/tools/cli/yrdemo
YRSIM=build/tools/sim/yrsim YRCONSOLE=build/tools/console/yrconsole bash scripts/console_demo.sh "$@"

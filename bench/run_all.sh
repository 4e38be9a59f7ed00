#!/usr/bin/env bash
# Runs every benchmark once, one after the other, and prints each one's
# output under a heading with its command line, exit status and wall time.
#
#   bench/run_all.sh BUILD_DIR > results.md
#
# BUILD_DIR is a Release (or RelWithDebInfo) build. The benches are pinned to
# the CPUs in YR_BENCH_CPUS (default 10-14) when taskset is there. Sizes are
# the benches' defaults except the live monitor (30 s of audio a format
# rather than 60), so that the whole run takes about 10 minutes; the
# console's benches add a few minutes (three drive a yrconsole process; the
# fleet archiver's writes 6 GB below /tmp and removes them again).
set -uo pipefail

if [[ $# -ne 1 || ! -d "$1/bench" ]]; then
    echo "usage: $0 BUILD_DIR (a build with bench/*_bench in it)" >&2
    exit 2
fi
bin=$(cd "$1/bench" && pwd)
cpus=${YR_BENCH_CPUS:-10-14}
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpus"); fi

# name and arguments, in the order they run
benches=(
    "command_latency_bench"
    "stuck_terminal_bench"
    "transport_bench"
    "scale_bench"
    "accept_rate_bench"
    "transfer_download_bench"
    "fast_transfer_bench"
    "monitor_latency_bench 30"
    "playback_cpu_bench"
    "audio_basic_bench"
    "audio_codec_bench"
    "small_job_bench"
    "console_event_bench"
    "console_fleet_archive_bench"
    "console_search_bench"
    "console_archive_bench"
    "console_index_bench"
    "console_index_bench 1000000 postgresql"
)

echo "# Benchmark run"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- machine: $(nproc --all) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "- kernel: $(uname -r)"
echo "- pinned to: ${pin[*]:-(not pinned)}"
echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
failed=0
start=$SECONDS
for entry in "${benches[@]}"; do
    read -r name args <<<"$entry"
    echo
    echo "## $name ${args:-}"
    echo
    echo "command: \`${pin[*]:+${pin[*]} }$bin/$name ${args:-}\`"
    echo
    if [[ ! -x "$bin/$name" ]]; then
        echo "NOT BUILT"
        failed=1
        continue
    fi
    t0=$SECONDS
    # shellcheck disable=SC2086  # the arguments are words
    "${pin[@]}" "$bin/$name" $args 2>&1
    rc=$?
    echo
    echo "exit status $rc, $((SECONDS - t0)) s, load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
    [[ $rc -eq 0 ]] || failed=1
done
echo
echo "whole run: $((SECONDS - start)) s"
exit $failed

#!/usr/bin/env bash
# Benchmark of the log's memory: the real window (offscreen) idle, then after LINES lines
# (default 500,000) went through its log pump, with the log's line limit and, for comparison,
# without it; then the hostile case: CYCLES checks (default 10,000), each rejected by the
# service with a 256 KiB error text, whose lines the log cuts as they are queued. The program
# reports its own resident memory; GNU time reports the peak. Not part of the test suite.
#
#   bench/log_memory.sh [BUILD_DIR] [LINES] [CYCLES]   (default: build, the release lane's folder)
#
# Builds bench/log_memory_bench.cpp in BUILD_DIR.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
lines=${2:-500000}
cycles=${3:-10000}
[ -x /usr/bin/time ] || { echo "this benchmark needs GNU time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Building the benchmark in $build ..."
cmake --build "$build" --target bench_log_memory >/dev/null

# A throw-away home: nothing is offered at start-up, and the update check goes to a closed port.
mkdir -p "$work/home/.brenvik-restarter"
cat >"$work/home/.brenvik-restarter/config.json" <<'JSON'
{"username": "bench", "base_url": "http://127.0.0.1:9", "extension_prompted": true}
JSON

run_bench() {
  HOME="$work/home" QT_QPA_PLATFORM=offscreen /usr/bin/time -f "peak resident:    %M KiB" \
    "$build/bench/bench_log_memory" "$@"
}

for mode in "" --unbounded; do
  echo
  echo "== $lines lines${mode:+, $mode}"
  run_bench "$lines" $mode
done
echo
echo "== $cycles cycles, each with a 256 KiB error text, --hostile"
run_bench "$cycles" --hostile

#!/usr/bin/env bash
# Benchmark of the log's memory: the real window (offscreen) idle, then after LINES lines
# (default 500,000) went through its log pump, with the log's line limit and, for comparison,
# without it. The program reports its own resident memory; GNU time reports the peak. Not part
# of the test suite.
#
#   bench/log_memory.sh [BUILD_DIR] [LINES]     (default: build, the release lane's folder)
#
# Needs BUILD_DIR built (restarter_gui and the core libraries); compiles
# bench/log_memory_bench.cpp against it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
lines=${2:-500000}
libs=("$build/gui/librestarter_gui.a" "$build/core/librestarter_core.a"
  "$build/core/librestarter_platform.a")
for needed in "${libs[@]}"; do
  [ -e "$needed" ] || { echo "missing $needed: build $build first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "this benchmark needs GNU time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Compiling the benchmark against $build ..."
c++ -std=c++20 -O2 -fPIC -I"$root/gui" -I"$root/core" "$root/bench/log_memory_bench.cpp" \
  "${libs[@]}" $(pkg-config --cflags --libs Qt6Widgets Qt6Network libcurl libzip) -lpthread \
  -o "$work/log_memory_bench"

# A throw-away home: nothing is offered at start-up, and the update check goes to a closed port.
mkdir -p "$work/home/.brenvik-restarter"
cat >"$work/home/.brenvik-restarter/config.json" <<'JSON'
{"username": "bench", "base_url": "http://127.0.0.1:9", "extension_prompted": true}
JSON

for mode in "" --unbounded; do
  echo
  echo "== $lines lines${mode:+, $mode}"
  HOME="$work/home" QT_QPA_PLATFORM=offscreen /usr/bin/time -f "peak resident:    %M KiB" \
    "$work/log_memory_bench" "$lines" $mode
done

#!/usr/bin/env bash
# The heap that the idle program holds 3 s after exec, under heaptrack, against the bare Qt
# window with the same widgets (bench/bare_window.cpp), in Xvfb. Not part of the test suite.
#
#   bench/heap_at_rest.sh [BUILD_DIR] [SECONDS]     (default: build, 3)
#
# Each program runs under heaptrack in a throw-away home (the program does not prompt and checks
# for updates against a closed port) and is ended with SIGTERM after SECONDS; what it had not
# freed by then is the heap it holds at rest. Prints heaptrack's summary for both, and the
# program's heap at rest grouped by the innermost function of the program on each allocation's
# stack (Qt's own where none is). BENCH_BASELINE=PATH adds an earlier build of the program.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-3}
baseline=${BENCH_BASELINE:-}
require_tools Xvfb heaptrack heaptrack_print

cmake --build "$build" --target brenvik-restarter bench_bare_window >/dev/null
program=$build/gui/BrenvikRestarter
bare=$build/bench/bench_bare_window

work_in_xvfb

# profile NAME PROGRAM: heaptrack's data of one run in $work/NAME.zst.
profile() {
  local name=$1 home=$work/home-$1 pid
  bench_home "$home"
  HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
    heaptrack -o "$work/$name" "$2" >"$work/$name.out" 2>"$work/$name.err" &
  # heaptrack runs the program as its child, after its own interpreter; wait for the program.
  for _ in $(seq 100); do
    pid=$(ps -o pid=,args= --ppid "$!" | awk -v p="$2" '$2 == p { print $1 }' || true)
    [ -n "$pid" ] && break
    sleep 0.05
  done
  [ -n "$pid" ] || { echo "$name did not start under heaptrack" >&2; cat "$work/$name.err" >&2; exit 1; }
  sleep "$seconds"
  kill "$pid"
  wait "$!" 2>/dev/null || true
  [ -s "$work/$name.zst" ] || { echo "heaptrack wrote nothing for $name" >&2; exit 1; }
}

summary() {
  heaptrack_print -f "$work/$1.zst" --print-leaks 0 --print-peaks 0 --print-allocators 0 \
    --print-temporary 0 2>/dev/null |
    grep -E '^(calls to allocation functions|peak heap memory consumption|total memory leaked)' |
    sed 's/total memory leaked/heap held at the end/; s/^/  /'
}

sides=(program bare)
[ -z "$baseline" ] || sides+=(baseline)
for side in "${sides[@]}"; do
  case "$side" in
    program) profile program "$program" ;;
    bare) profile bare "$bare" ;;
    baseline) profile baseline "$baseline" ;;
  esac
  echo "$side, ${seconds} s after exec:"
  summary "$side"
done

echo
echo "The program's heap at rest by the innermost function of its own on the stack (KiB):"
heaptrack_print -f "$work/program.zst" --flamegraph-cost-type leaked -F "$work/program.stacks" \
  >/dev/null 2>&1
awk '{
  cost = $NF; $NF = ""; n = split($0, frames, ";"); key = ""
  for (i = 1; i <= n; i++) if (frames[i] ~ /restarter_/) key = frames[i]
  if (key == "") for (i = 1; i <= n; i++) if (frames[i] ~ /^Q[A-Za-z]*::/) { key = "Qt: " frames[i]; break }
  if (key == "") key = "elsewhere"
  held[substr(key, 1, 110)] += cost
} END { for (k in held) printf "%8.1f  %s\n", held[k] / 1024, k }' "$work/program.stacks" |
  sort -rn | head -n 15

#!/usr/bin/env bash
# Instructions from exec to the first window map, counted by valgrind's callgrind, for the
# program and for the bare Qt window with the same widgets (bench/bare_window.cpp), and for the
# bare window with the libraries the program needs and it does not preloaded (as in
# bench/startup_memory.sh), and for the bare window in the fonts of the program's theme
# (bench_bare_window_fonts), without and with those libraries: what the theme's fonts and the
# libraries cost on their own, and what the program adds beyond them. Not part of the test
# suite.
#
#   bench/startup_instructions.sh [BUILD_DIR] [RUNS]     (default: build, 3)
#
# In Xvfb (no window manager), each start runs under callgrind with --dump-before=xcb_map_window:
# callgrind writes its first dump just before the process asks the X server to map its first
# window, and that dump holds every instruction from exec up to there, of every thread, the
# dynamic loader's included. The script waits for that dump and ends the process. A count does
# not depend on the machine's load, so the runs show how far it moves from start to start.
# Each start gets a throw-away home: the program does not prompt and checks for updates
# against a closed port. The sides take turns in ABBA order.
#
# BENCH_BASELINE=PATH adds an earlier build of the program (its BrenvikRestarter) to the turns,
# to count a change before and after in the same run.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
baseline=${BENCH_BASELINE:-}
require_tools Xvfb valgrind

cmake --build "$build" --target brenvik-restarter bench_bare_window bench_bare_window_fonts >/dev/null
program=$build/gui/BrenvikRestarter
bare=$build/bench/bench_bare_window
fonts=$build/bench/bench_bare_window_fonts
extra_libraries=$(extra_libraries "$program" "$bare")
# shellcheck disable=SC2086 # one name a word
preload=$(preload_paths $extra_libraries)

work_in_xvfb

# count NAME RUN PRELOAD PROGRAM: one start under callgrind, with LD_PRELOAD=PRELOAD (valgrind
# hands it to the program; its own tool is linked statically); appends the instructions up to
# the first map to $work/NAME.
count() {
  local name=$1 run=$2 home=$work/home-$1-$2 out=$work/$1-$2.callgrind pid total=
  shift 2
  bench_home "$home"
  HOME="$home" XDG_RUNTIME_DIR="$home/runtime" LD_PRELOAD=$1 \
    valgrind --tool=callgrind --callgrind-out-file="$out" --dump-before=xcb_map_window \
    "$2" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  # A dump is complete once its totals line is written; 120 s is ample under callgrind.
  for _ in $(seq 1200); do
    total=$(sed -n 's/^totals: *//p' "$out.1" 2>/dev/null || true)
    [ -n "$total" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$total" ] || { echo "$name: run $run mapped no window within 120 s" >&2; cat "$work/$name.err" >&2; exit 1; }
  echo "$total" >>"$work/$name"
  rm -rf "$home" "$out" "$out".*
}

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
sides=(program bare preloaded fonts fonts_preloaded)
[ -z "$baseline" ] || sides+=(baseline)
for run in $(seq "$runs"); do
  for side in $(abba_order "$run" "${sides[@]}"); do
    case "$side" in
      program) count program "$run" "" "$program" ;;
      bare) count bare "$run" "" "$bare" ;;
      preloaded) count preloaded "$run" "$preload" "$bare" ;;
      fonts) count fonts "$run" "" "$fonts" ;;
      fonts_preloaded) count fonts_preloaded "$run" "$preload" "$fonts" ;;
      baseline) count baseline "$run" "" "$baseline" ;;
    esac
  done
done
echo "Load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Each run (instructions from exec to the first map):"
paste -d ' ' "$work/program" "$work/bare" "$work/preloaded" "$work/fonts" "$work/fonts_preloaded" |
  awk '{ printf "  program %11d   bare %11d   + libraries %11d   theme fonts %11d   fonts + libraries %11d\n", $1, $2, $3, $4, $5 }'
spread() { sort -n "$work/$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f %%", (hi - lo) * 100 / lo }'; }
echo
echo "Medians of $runs runs (libraries preloaded: $extra_libraries)"
printf '  %-14s %14s %8s %10s\n' "" instructions ratio spread
a=$(median <"$work/program")
b=$(median <"$work/bare")
c=$(median <"$work/preloaded")
awk -v v="$a" -v b="$b" -v s="$(spread program)" 'BEGIN { printf "  %-14s %14d %7.2fx %10s\n", "program", v, v / b, s }'
awk -v v="$b" -v s="$(spread bare)" 'BEGIN { printf "  %-14s %14d %7.2fx %10s\n", "bare Qt", v, 1, s }'
awk -v v="$c" -v b="$b" -v s="$(spread preloaded)" 'BEGIN { printf "  %-14s %14d %7.2fx %10s\n", "bare + libs", v, v / b, s }'
f=$(median <"$work/fonts")
g=$(median <"$work/fonts_preloaded")
awk -v v="$f" -v b="$b" -v s="$(spread fonts)" 'BEGIN { printf "  %-14s %14d %7.2fx %10s\n", "theme fonts", v, v / b, s }'
awk -v v="$g" -v b="$b" -v s="$(spread fonts_preloaded)" 'BEGIN { printf "  %-14s %14d %7.2fx %10s\n", "fonts + libs", v, v / b, s }'
if [ -n "$baseline" ]; then
  d=$(median <"$work/baseline")
  awk -v v="$d" -v b="$b" -v s="$(spread baseline)" 'BEGIN { printf "  %-14s %14d %7.2fx %10s\n", "baseline", v, v / b, s }'
  echo "  (baseline: $baseline; each run: $(paste -sd ' ' "$work/baseline"))"
fi
echo "  (ratios against the bare window; spread: (highest - lowest) / lowest of the runs)"
awk -v a="$a" -v g="$g" 'BEGIN { printf "  program against the bare window in the theme'"'"'s fonts with the libraries: %.2fx (%+d)\n", a / g, a - g }'

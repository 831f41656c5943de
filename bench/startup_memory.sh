#!/usr/bin/env bash
# Start-up time and idle memory of the program's window against a bare Qt window with the same
# widgets (bench/bare_window.cpp), both built in BUILD_DIR with the same build type. Not part of
# the test suite.
#
#   bench/startup_memory.sh [BUILD_DIR] [RUNS]     (default: build, 5)
#
# In Xvfb (no window manager), bench_launch_probe starts each program and takes the time from
# exec to the map of its window, then reads its resident memory (VmRSS) 3 s after exec. The two
# programs take turns, run after run (after one warm-up run each that is not counted), so that
# the load of other work on the machine falls on both alike. Each run gets a throw-away home:
# the program is configured not to prompt and to check for updates against a closed port.
# A third program splits the difference: the bare window again, with the shared libraries that
# the program needs and the bare window does not (libcurl, libzip) loaded into it
# with LD_PRELOAD, and so everything they load in turn, unused. A fourth is that window in the
# fonts of the program's theme (bench_bare_window_fonts), with the same libraries preloaded:
# what the program holds beyond its theme's fonts and its libraries. Prints the medians, their
# ratios, and which mapped files make up the difference in memory.
#
# BENCH_BASELINE=PATH adds an earlier build of the program (its BrenvikRestarter) to the turns,
# to measure a change before and after in the same run.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
baseline=${BENCH_BASELINE:-}
require_tools Xvfb

cmake --build "$build" --target brenvik-restarter bench_bare_window bench_bare_window_fonts \
  bench_launch_probe >/dev/null
program=$build/gui/BrenvikRestarter
bare=$build/bench/bench_bare_window
fonts=$build/bench/bench_bare_window_fonts
probe=$build/bench/bench_launch_probe
extra_libraries=$(extra_libraries "$program" "$bare")
# shellcheck disable=SC2086 # one name a word
preload=$(preload_paths $extra_libraries)

work_in_xvfb

# probe NAME RUN PROGRAM: one start in a fresh home; appends "mapped_ms rss_kib" to $work/NAME.
probe() {
  local name=$1 run=$2 home=$work/home-$1-$2 result
  shift 2
  bench_home "$home"
  result=$(HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
    "$probe" --rss-after 3 --smaps "$work/$name.smaps" -- "$@" 2>>"$work/$name.err") ||
    { echo "$name: run $run failed" >&2; cat "$work/$name.err" >&2; exit 1; }
  rm -rf "$home"
  [ "$run" = warm-up ] && return
  sed -E 's/mapped_ms=([^ ]+) rss_kib=([^ ]+)/\1 \2/' <<<"$result" >>"$work/$name"
}

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
probe program warm-up "$program"
probe bare warm-up "$bare"
probe preloaded warm-up env LD_PRELOAD="$preload" "$bare"
probe fonts warm-up env LD_PRELOAD="$preload" "$fonts"
sides=(program bare preloaded fonts)
if [ -n "$baseline" ]; then
  probe baseline warm-up "$baseline"
  sides+=(baseline)
fi
for run in $(seq "$runs"); do
  for side in $(abba_order "$run" "${sides[@]}"); do
    case "$side" in
      program) probe program "$run" "$program" ;;
      bare) probe bare "$run" "$bare" ;;
      preloaded) probe preloaded "$run" env LD_PRELOAD="$preload" "$bare" ;;
      fonts) probe fonts "$run" env LD_PRELOAD="$preload" "$fonts" ;;
      baseline) probe baseline "$run" "$baseline" ;;
    esac
  done
done
echo "Load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Each run (exec -> mapped ms, RSS KiB at 3 s):"
paste -d ' ' "$work/program" "$work/bare" "$work/preloaded" "$work/fonts" |
  awk '{ printf "  program %6.1f ms %6d KiB   bare %6.1f ms %6d KiB   + libraries %6.1f ms %6d KiB   theme fonts + libraries %6.1f ms %6d KiB\n", $1, $2, $3, $4, $5, $6, $7, $8 }'
med() { cut -d' ' -f"$2" "$work/$1" | median; }
echo
echo "Medians of $runs runs, taken in turns (ABBA order) (libraries preloaded: $extra_libraries)"
printf '  %-24s %10s %10s %10s %10s %10s\n' "" program "bare Qt" ratio "bare + libs" ratio
awk -v a="$(med program 1)" -v b="$(med bare 1)" -v c="$(med preloaded 1)" \
  'BEGIN { printf "  %-24s %7.1f ms %7.1f ms %9.2fx %7.1f ms %9.2fx\n", "exec -> window mapped", a, b, a / b, c, c / b }'
awk -v a="$(med program 2)" -v b="$(med bare 2)" -v c="$(med preloaded 2)" \
  'BEGIN { printf "  %-24s %6.1f MiB %6.1f MiB %9.2fx %6.1f MiB %9.2fx\n", "RSS 3 s after exec", a / 1024, b / 1024, a / b, c / 1024, c / b }'
echo "  (the second ratio is the bare window with the libraries against the bare window)"
awk -v a="$(med program 1)" -v c="$(med fonts 1)" -v r="$(med program 2)" -v f="$(med fonts 2)" \
  'BEGIN { printf "  bare window in the theme'"'"'s fonts, libraries preloaded: %.1f ms, %.1f MiB; program - it: %+.1f ms, %+d KiB\n", c, f / 1024, a - c, r - f }'
if [ -n "$baseline" ]; then
  echo
  echo "Against the baseline $baseline (each run: mapped ms, RSS KiB):"
  awk '{ printf "  baseline %6.1f ms %6d KiB\n", $1, $2 }' "$work/baseline"
  awk -v a="$(med program 2)" -v b="$(med baseline 2)" \
    'BEGIN { printf "  RSS 3 s after exec: program %.1f MiB, baseline %.1f MiB, program - baseline %+d KiB\n", a / 1024, b / 1024, a - b }'
fi

# Resident KiB per mapped file (anonymous memory, heap and stack under their own names).
per_file() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { f = (NF >= 6) ? $6 : "[anonymous]"; next }
       /^Rss:/ { rss[f] += $2 }
       END { for (f in rss) printf "%s\t%d\n", f, rss[f] }' "$1" | sort
}
per_file "$work/program.smaps" >"$work/program.files"
per_file "$work/bare.smaps" >"$work/bare.files"
per_file "$work/preloaded.smaps" >"$work/preloaded.files"
per_file "$work/fonts.smaps" >"$work/fonts.files"
# difference OTHER LINES: the files whose resident KiB differ most, program - OTHER.
difference() {
  join -t $'\t' -a 1 -a 2 -e 0 -o 0,1.2,2.2 "$work/program.files" "$work/$1.files" |
    awk -F '\t' '{ d = $2 - $3; if (d != 0) printf "%8d  %s\n", d, $1 }' | sort -rn | head -n "$2"
}
echo
echo "Where the difference lies (last run, resident KiB per mapped file, program - bare):"
difference bare 40
only=$(join -t $'\t' -v 1 "$work/program.files" "$work/bare.files" | grep -c '\.so' || true)
only_kib=$(join -t $'\t' -v 1 "$work/program.files" "$work/bare.files" | grep '\.so' |
  awk -F '\t' '{ s += $2 } END { print s + 0 }')
echo "  shared libraries only the program maps: $only, resident $only_kib KiB"
echo
echo "Beyond the libraries (last run, resident KiB per mapped file, program - bare + libraries):"
difference preloaded 16
echo
echo "Beyond the libraries and the theme's fonts (last run, resident KiB per mapped file,"
echo "program - bare in the theme's fonts + libraries):"
difference fonts 16

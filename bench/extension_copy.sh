#!/usr/bin/env bash
# Installing the companion extension from a folder of 2,000 files: the program's own copy
# (install_extension_files, through bench/extension_copy_bench.cpp) against `cp -a`, in the same
# run. Not part of the test suite.
#
#   bench/extension_copy.sh [BUILD_DIR] [RUNS] [FILES]     (default: build, 5, 2000)
#
# The shipped extension (resources/browser-extension) plus generated files of 0-16 KiB in 20
# subfolders make up FILES files. The program's installation makes two copies of the folder (one
# for the Chromium family, one for Firefox), so the comparison is two `cp -a` of it. The bench
# program sits in a packaged layout (bin/ beside share/brenvik-restarter/) so that it finds the
# folder as an installed program does, and writes into a throw-away home. The two take turns,
# run after run, each into an empty place, after `sync`; the first pair's copies are compared.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
files=${3:-2000}

cmake --build "$build" --target bench_extension_copy >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

resources=$work/package/share/brenvik-restarter
source=$resources/browser-extension
mkdir -p "$work/package/bin" "$resources" "$work/home"
cp "$build/bench/bench_extension_copy" "$work/package/bin/"
cp "$root/resources/icon.png" "$resources/"
cp -r "$root/resources/browser-extension" "$source"
echo "Making an extension folder of $files files ..."
head -c $((16 * 1024 * 1024)) /dev/urandom | base64 -w 76 >"$work/text"
shipped=$(find "$source" -type f | wc -l)
for ((i = shipped; i < files; i++)); do
  folder=$source/assets/part$((i % 20))
  [ -d "$folder" ] || mkdir -p "$folder"
  head -c $(((i * 7919) % 16384)) "$work/text" >"$folder/file$i.js"
done
echo "  $(find "$source" -type f | wc -l) files, $(du -sk "$source" | cut -f1) KiB"

installed=$work/home/.brenvik-restarter/extension
# run_ms COMMAND...: COMMAND's wall time in ms, with no copy in place before it, after sync.
run_ms() {
  rm -rf "$installed" "$work/cp"
  sync
  wall_ms "$@"
}
two_cp() {
  mkdir "$work/cp"
  cp -a "$source" "$work/cp/chrome"
  cp -a "$source" "$work/cp/firefox"
}

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Each side starts from an empty place, so the first copy is compared before the other side runs.
ours() {
  run_ms env HOME="$work/home" "$work/package/bin/bench_extension_copy" >>"$work/ours.ms"
  if [ "$run" = 1 ]; then
    diff -r "$source" "$installed/chrome" >/dev/null || { echo "the Chromium copy differs" >&2; exit 1; }
  fi
}
theirs() { run_ms two_cp >>"$work/theirs.ms"; }
for run in $(seq "$runs"); do
  for side in $(abba_order "$run" ours theirs); do "$side"; done
done
echo "Load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Each run (ms): ours $(tr '\n' ' ' <"$work/ours.ms")/ cp -a $(tr '\n' ' ' <"$work/theirs.ms")"
a=$(median <"$work/ours.ms")
b=$(median <"$work/theirs.ms")
echo "Medians of $runs runs, taken in turns (ABBA order): two copies of $files files"
awk -v a="$a" -v b="$b" 'BEGIN { printf "  install_extension_files %7.1f ms\n  cp -a, twice            %7.1f ms\n  ratio                   %7.2fx\n", a, b, a / b }'

#!/usr/bin/env bash
# Unpacking an update archive of about 200 MiB that stores Unix modes: the program's own
# extraction (_unzip_preserving_permissions, through bench/unzip_bench.cpp) against Info-ZIP
# `unzip`, on the same archive in the same run. Not part of the test suite.
#
#   bench/unzip.sh [BUILD_DIR] [RUNS]     (default: build, 5)
#
# The archive is made with Info-ZIP `zip` from a generated tree shaped like an application:
# 80 MiB of large compressible files (bin/, 0755), 80 MiB of incompressible libraries (lib/,
# 0644 and 0755) and 2,000 small text files (share/, 40 MiB), with a private folder (0700)
# and a private file (0600). The two extractors take turns, run after run, each into an empty
# folder, after `sync`, so that neither inherits the other's unwritten pages; the first pair's
# trees are compared, contents and modes. Uses about 1 GiB of temporary disk space.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
for tool in zip unzip; do
  command -v "$tool" >/dev/null || { echo "this benchmark needs Info-ZIP $tool (scripts/setup)" >&2; exit 1; }
done

cmake --build "$build" --target bench_unzip >/dev/null
ours=$build/bench/bench_unzip

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT

echo "Making the archive ..."
tree=$work/tree/app
mkdir -p "$tree/bin" "$tree/lib/plugins" "$tree/private"
cat "$root"/core/*.cpp "$root"/gui/*.cpp >"$work/text"
for i in 1 2 3 4; do
  head -c $((15 * 1024 * 1024)) /dev/urandom | base64 -w 76 >"$tree/bin/tool$i"
  truncate -s 20M "$tree/bin/tool$i"
done
chmod 0755 "$tree"/bin/*
for i in $(seq 40); do
  head -c $((2 * 1024 * 1024)) /dev/urandom >"$tree/lib/lib$i.so"
done
mv "$tree"/lib/lib3?.so "$tree/lib/plugins/"
chmod 0644 "$tree"/lib/*.so
chmod 0755 "$tree"/lib/plugins/*.so
for d in $(seq 20); do
  mkdir -p "$tree/share/doc$d"
  for f in $(seq 100); do
    head -c $((((d * 100 + f) * 7919) % 40960)) "$work/text" >"$tree/share/doc$d/page$f.txt"
  done
done
echo "secret" >"$tree/private/key"
chmod 0600 "$tree/private/key"
chmod 0700 "$tree/private"
(cd "$work/tree" && zip -q -r "$work/update.zip" app)
rm -rf "$work/tree"
echo "  $(du -m "$work/update.zip" | cut -f1) MiB packed, $(unzip -Zt "$work/update.zip")"

# run_ms DEST COMMAND...: COMMAND's wall time in ms, into an empty DEST, after sync.
run_ms() {
  local dest=$1
  shift
  chmod -R u+rwx "$dest" 2>/dev/null || true
  rm -rf "$dest"
  sync
  wall_ms "$@"
}

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
ours() { run_ms "$work/ours" "$ours" "$work/update.zip" "$work/ours" >>"$work/ours.ms"; }
theirs() { run_ms "$work/theirs" unzip -q "$work/update.zip" -d "$work/theirs" >>"$work/theirs.ms"; }
for run in $(seq "$runs"); do
  for side in $(abba_order "$run" ours theirs); do "$side"; done
  if [ "$run" = 1 ]; then
    diff -r "$work/ours" "$work/theirs" >/dev/null || { echo "the two trees differ" >&2; exit 1; }
    (cd "$work/ours" && find . -printf '%m %p\n' | sort) >"$work/ours.modes"
    (cd "$work/theirs" && find . -printf '%m %p\n' | sort) >"$work/theirs.modes"
    diff "$work/ours.modes" "$work/theirs.modes" >&2 || { echo "the modes differ" >&2; exit 1; }
  fi
done
echo "Load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Each run (ms): ours $(tr '\n' ' ' <"$work/ours.ms")/ unzip $(tr '\n' ' ' <"$work/theirs.ms")"
a=$(median <"$work/ours.ms")
b=$(median <"$work/theirs.ms")
echo "Medians of $runs runs, taken in turns (ABBA order); trees and modes identical"
awk -v a="$a" -v b="$b" 'BEGIN { printf "  _unzip_preserving_permissions %6.0f ms\n  unzip -q                      %6.0f ms\n  ratio                         %6.2fx\n", a, b, a / b }'

#!/usr/bin/env bash
# Benchmark of the update download: 1 GiB from the dev service over HTTPS on loopback, through
# download_file, against `curl -o` on the same file in the same run; and the download's peak
# resident memory against the idle figure. Not part of the test suite.
#
#   bench/download_throughput.sh [BUILD_DIR] [RUNS]     (default: build, the release lane's folder; 3)
#
# The two take turns, run after run, so that the load of other work on the machine falls on
# both alike; the medians are compared.
#
# Builds bench/download_bench.cpp and the dev service in BUILD_DIR. Uses about 2 GiB of
# temporary disk space, removed at the end.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
size_mib=${BENCH_SIZE_MIB:-1024}
fixtures=$root/tests/fixtures
service=$build/tools/dev-service/brenvik-dev-service
bench=$build/bench/bench_download

work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "Building the benchmark in $build ..."
cmake --build "$build" --target bench_download brenvik-dev-service >/dev/null

echo "Writing ${size_mib} MiB of random data ..."
mkdir -p "$work/downloads" "$work/out"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/downloads/big.bin"
head -c 1024 /dev/urandom >"$work/downloads/small.bin"

"$service" --cert "$fixtures/server.pem" --key "$fixtures/server.key" \
  --downloads "$work/downloads" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/service.out" 2>/dev/null && break
  sleep 0.1
done
origin=$(sed -n 's/^listening on //p' "$work/service.out")
[ -n "$origin" ] || { echo "the dev service did not start" >&2; cat "$work/service.err" >&2; exit 1; }

field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
ours() {
  result=$("$bench" "$fixtures/test-ca.pem" "$origin/downloads/small.bin" \
    "$origin/downloads/big.bin" "$work/out/ours.bin")
  cmp -s "$work/downloads/big.bin" "$work/out/ours.bin" || { echo "download differs" >&2; exit 1; }
  rm -f "$work/out/ours.bin" "$work/out/ours.bin.warm-up"
  field mib_per_s "$result" >>"$work/ours"
  field idle_rss_kib "$result" >>"$work/idle"
  field peak_rss_kib "$result" >>"$work/peak"
  echo "  download_file: $result"
}
theirs() {
  curl_speed=$(curl -sS --cacert "$fixtures/test-ca.pem" -o "$work/out/curl.bin" \
    -w '%{speed_download}' "$origin/downloads/big.bin")
  cmp -s "$work/downloads/big.bin" "$work/out/curl.bin" || { echo "curl download differs" >&2; exit 1; }
  rm -f "$work/out/curl.bin"
  awk -v b="$curl_speed" 'BEGIN { printf "%.1f\n", b / 1048576 }' >>"$work/theirs"
  echo "  curl -o: $(tail -n 1 "$work/theirs") MiB/s"
}
for run in $(seq "$runs"); do
  order=$(abba_order "$run" ours theirs)
  echo "Run $run: $(tr '\n' ' ' <<<"$order")"
  for side in $order; do "$side"; done
done
echo "Load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

ours=$(median <"$work/ours")
theirs=$(median <"$work/theirs")
idle=$(median <"$work/idle")
peak=$(sort -n "$work/peak" | tail -n 1)
echo
echo "Download of ${size_mib} MiB over HTTPS on loopback, medians of $runs runs taken in turns (ABBA order)"
printf '  %-26s %8s MiB/s\n' "download_file" "$ours" "curl -o" "$theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "  %-26s %8.2fx\n", "download_file / curl", a / b }'
printf '  %-26s %8s KiB\n' "RSS idle (after warm-up)" "$idle" "RSS peak (highest run)" "$peak"
echo "  peak - idle: $(((peak - idle) / 1024)) MiB"

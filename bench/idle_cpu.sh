#!/usr/bin/env bash
# Idle CPU of the program's window, with the watchdog stopped and with it running against the
# local dev service, against the bare Qt window with the same widgets (bench/bare_window.cpp).
# Not part of the test suite.
#
#   bench/idle_cpu.sh [BUILD_DIR] [ROUNDS] [SECONDS]     (default: build, 5, 60)
#
# Each round starts the three side by side in one Xvfb, with a private session bus as a desktop
# session has, each with a throw-away home, and measures them over the same SECONDS, so the
# load of other work on the machine falls on all three alike. The dev service (plain HTTP on
# loopback) knows the member "bench" as active; both copies of the program point at it. In one
# copy START is pressed from the keyboard (xdotool) and the script waits for its first status
# request; the other stays stopped. 3 s later the CPU time of each is read, and again SECONDS
# later: utime + stime from /proc/PID/stat, in clock ticks (10 ms), and, finer, the nanoseconds
# on CPU from /proc/PID/task/*/schedstat of the threads present at both reads (threads that
# started or ended in between are missed). The watchdog checks at the default interval, 30 s.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
seconds=${3:-60}
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "this benchmark needs $tool (scripts/setup)" >&2; exit 1; }
done

cmake --build "$build" --target brenvik-restarter bench_bare_window brenvik-dev-service >/dev/null
program=$build/gui/BrenvikRestarter
bare=$build/bench/bench_bare_window
service=$build/tools/dev-service/brenvik-dev-service
tick=$(getconf CLK_TCK)

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  session_bus_stop
  rm -rf "$work"
}
trap cleanup EXIT

# within SECONDS WHAT COMMAND...: retries COMMAND until it succeeds; fails naming WHAT.
within() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    ((SECONDS < deadline)) || { echo "gave up after $1 s waiting for $what" >&2; exit 1; }
    sleep 0.2
  done
}

"$service" --user bench=active --request-log "$work/requests.log" >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
within 10 "the dev service to listen" grep -q '^listening on ' "$work/service.out"
origin=$(sed -n 's/^listening on //p' "$work/service.out")

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
pids+=($!)
within 10 "Xvfb to start" test -s "$work/display"
DISPLAY=":$(cat "$work/display")"
export DISPLAY QT_QPA_PLATFORM=xcb
session_bus_start "$work" || exit 1

# start NAME PROGRAM: starts PROGRAM with a fresh home in the background; sets $started.
start() {
  local home=$work/home-$1
  rm -rf "$home"
  mkdir -p "$home/.brenvik-restarter" "$home/runtime"
  chmod 700 "$home/runtime"
  cat >"$home/.brenvik-restarter/config.json" <<JSON
{"username": "bench", "browser": "Firefox", "base_url": "$origin", "extension_prompted": true}
JSON
  HOME="$home" XDG_RUNTIME_DIR="$home/runtime" "$2" >"$work/$1.out" 2>"$work/$1.err" &
  started=$!
  pids+=("$started")
}

# window_of PID: the id of PID's mapped window, waiting for it at most 20 s.
window_of() {
  timeout 20 xdotool search --sync --onlyvisible --pid "$1" | head -n 1 ||
    { echo "no window of process $1 appeared within 20 s" >&2; exit 1; }
}

# cpu_ticks PID: utime + stime of PID so far.
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  awk '{ print $12 + $13 }' <<<"$stat"
}

# thread_ns PID: "TID NANOSECONDS" for each thread PID has now: its time on CPU so far.
thread_ns() {
  local task
  for task in /proc/"$1"/task/*; do
    echo "${task##*/} $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null)"
  done
}

# ns_between BEFORE AFTER: the CPU nanoseconds between two thread_ns lists, over the threads in
# both.
ns_between() {
  awk 'NR == FNR { before[$1] = $2; next } ($1 in before) && $2 != "" { s += $2 - before[$1] }
       END { printf "%.0f\n", s }' <(echo "$1") <(echo "$2")
}

status_requests() { grep -c $'^GET\t/api/surf-status' "$work/requests.log" 2>/dev/null || true; }

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$rounds"); do
  start bare "$bare"
  bare_pid=$started
  start stopped "$program"
  stopped_pid=$started
  start running "$program"
  running_pid=$started
  window_of "$bare_pid" >/dev/null
  window_of "$stopped_pid" >/dev/null
  window=$(window_of "$running_pid")

  before=$(status_requests)
  timeout 10 xdotool windowfocus --sync "$window" || { echo "the window did not take the focus within 10 s" >&2; exit 1; }
  # Focus starts in the user name entry; START is the sixth control in the tab order.
  timeout 10 xdotool key --delay 100 Tab Tab Tab Tab Tab space
  has_checked() { (($(status_requests) > before)); }
  within 20 "the running watchdog's first status request" has_checked

  sleep 3
  start_time=$EPOCHREALTIME
  t0=("$(cpu_ticks "$bare_pid")" "$(cpu_ticks "$stopped_pid")" "$(cpu_ticks "$running_pid")")
  n0=("$(thread_ns "$bare_pid")" "$(thread_ns "$stopped_pid")" "$(thread_ns "$running_pid")")
  checks0=$(status_requests)
  sleep "$seconds"
  t1=("$(cpu_ticks "$bare_pid")" "$(cpu_ticks "$stopped_pid")" "$(cpu_ticks "$running_pid")")
  n1=("$(thread_ns "$bare_pid")" "$(thread_ns "$stopped_pid")" "$(thread_ns "$running_pid")")
  end_time=$EPOCHREALTIME
  checks=$(($(status_requests) - checks0))
  awk -v tick="$tick" -v s="$start_time" -v e="$end_time" -v checks="$checks" \
    -v b="$((t1[0] - t0[0]))" -v p="$((t1[1] - t0[1]))" -v r="$((t1[2] - t0[2]))" \
    -v nb="$(ns_between "${n0[0]}" "${n1[0]}")" -v np="$(ns_between "${n0[1]}" "${n1[1]}")" \
    -v nr="$(ns_between "${n0[2]}" "${n1[2]}")" \
    'BEGIN { printf "%.0f %.0f %.0f %.1f %.1f %.1f %.3f %d\n", b * 1000 / tick, p * 1000 / tick,
             r * 1000 / tick, nb / 1e6, np / 1e6, nr / 1e6, e - s, checks }' \
    >>"$work/rounds"
  for pid in "$bare_pid" "$stopped_pid" "$running_pid"; do kill "$pid"; wait "$pid" 2>/dev/null || true; done
  pids=("${pids[@]:0:2}")
done
echo "Load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Each round: CPU ms over ${seconds} s from utime + stime (bare, stopped, running), the same"
echo "from the threads' schedstat, the seconds measured, and the status checks in them"
sed 's/^/  /' "$work/rounds"
column_median() { cut -d' ' -f"$1" "$work/rounds" | median; }
echo "Medians of $rounds rounds, side by side: CPU time over ${seconds} s and its share of one core"
echo "(of the median seconds measured, $(column_median 7))"
printf '  %-28s %20s %20s\n' "" "utime + stime" "threads' schedstat"
for row in "1 4 bare Qt window" "2 5 program, watchdog stopped" "3 6 program, watchdog running"; do
  read -r ticks fine name <<<"$row"
  awk -v a="$(column_median "$ticks")" -v b="$(column_median "$fine")" -v s="$(column_median 7)" -v name="$name" \
    'BEGIN { printf "  %-28s %7.0f ms %7.3f %% %7.1f ms %7.3f %%\n", name, a, a / s / 10, b, b / s / 10 }'
done
awk -v b="$(column_median 4)" -v p="$(column_median 5)" -v r="$(column_median 6)" 'BEGIN {
  if (b > 0) printf "  stopped / bare (schedstat)     %6.2fx\n", p / b
  if (p > 0) printf "  running / stopped (schedstat)  %6.2fx\n", r / p
}'

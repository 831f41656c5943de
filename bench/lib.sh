# shellcheck shell=bash
# Shared by the benchmark scripts.

# shellcheck source=scripts/session_bus.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/session_bus.sh"

# median: the median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# wall_ms COMMAND...: runs COMMAND with its output discarded and prints its wall time in ms.
wall_ms() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}

# abba_order RUN ITEM...: the items, one a line, in the order run RUN takes them: as given in
# odd runs, reversed in even ones (A B, B A, A B, ...). A pair measured in turns on a machine
# whose load or caches change during a round then gives neither side the same place every time.
abba_order() {
  local run=$1
  shift
  if ((run % 2)); then printf '%s\n' "$@"; else printf '%s\n' "$@" | tac; fi
}

# extra_libraries PROGRAM BARE: the shared libraries PROGRAM names (NEEDED) and BARE does not,
# space-separated.
extra_libraries() {
  local needed_program needed_bare
  needed_program=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
  needed_bare=$(readelf -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
  comm -23 <(echo "$needed_program") <(echo "$needed_bare") | paste -sd ' '
}

# preload_paths LIBRARY...: the 64-bit files of these libraries, as LD_PRELOAD takes them.
preload_paths() {
  local library
  for library in "$@"; do
    ldconfig -p | awk -v l="$library" '$1 == l && /x86-64/ { print $NF; exit }'
  done | paste -sd :
}

# require_tools TOOL...: ends the script, naming the first tool that is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "this benchmark needs $tool" >&2; exit 1; }
  done
}

# work_in_xvfb: a temporary folder in $work and a virtual X server without a window manager on
# a free display, exported in DISPLAY (with QT_QPA_PLATFORM=xcb), with the private session bus
# a desktop session has (in DBUS_SESSION_BUS_ADDRESS); at exit the bus and the server are
# stopped and the folder removed.
work_in_xvfb() {
  work=$(mktemp -d)
  xvfb_pid=
  trap stop_xvfb_and_remove_work EXIT
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start within 10 s" >&2; cat "$work/xvfb.err" >&2; exit 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY QT_QPA_PLATFORM=xcb
  session_bus_start "$work" || exit 1
}

stop_xvfb_and_remove_work() {
  session_bus_stop
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}

# bench_home DIR: a throw-away home for the program: nothing is offered at start-up and the
# update check goes to a closed port; DIR/runtime serves as XDG_RUNTIME_DIR.
bench_home() {
  mkdir -p "$1/.brenvik-restarter" "$1/runtime"
  chmod 700 "$1/runtime"
  cat >"$1/.brenvik-restarter/config.json" <<'JSON'
{"username": "bench", "base_url": "http://127.0.0.1:9", "extension_prompted": true}
JSON
}

#!/usr/bin/env bash
# One copy per user, with the real program in a real X server under a real window manager
# (openbox), all on one throw-away home folder:
#  1. start, minimise, start again: the second start ends with status 0 and changes nothing,
#     one window is left, and the first one is back on screen and active;
#  2. kill -9, then start: the lock the killed copy left does not block the new one;
#  3. a second start while the first is still building its window (the first is stopped with
#     SIGSTOP right after it took the lock, as the kernel's lock table shows it, on a lock file
#     that was there before it started): the second waits for the first, ends with status 0,
#     and the first window comes up active.
# Usage: test_single_instance_e2e.sh PROGRAM REQUEST_WINDOW_CLOSE
set -euo pipefail

program=$1
request_window_close=$2

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools Xvfb openbox xdotool xprop xwininfo

# all_threads_stopped PID: whether every thread of PID is in the stopped state (T).
all_threads_stopped() {
  local stat state
  for stat in /proc/"$1"/task/*/stat; do
    state=$(sed 's/^.*) \(.\).*/\1/' "$stat" 2>/dev/null) || return 1
    [[ $state == T ]] || return 1
  done
}

# holds_lock PID INODE: whether process PID holds an flock() lock on the file INODE now, as the
# kernel's lock table says. A lock file exists before it is locked (the program opens or
# creates it, then locks it), so its existence says nothing of the lock. Builtins only, without
# a process started per look: the window comes up some 30 ms after the lock is taken.
holds_lock() {
  local id type advisory mode pid device rest
  while read -r id type advisory mode pid device rest; do
    [[ $type == FLOCK && $pid == "$1" && ${device##*:} == "$2" ]] && return 0
  done </proc/locks
  return 1
}

# identity FILE: what changes whenever the file is written, replaced or renamed over.
identity() { stat -c '%i %s %y' "$1"; }

home="$work/home"
config_dir="$home/.brenvik-restarter"
config="$config_dir/config.json"
lock="$config_dir/instance/lock"
mkdir -p "$config_dir"
# The update check at start-up goes to a closed port and ends at once, silently.
cat >"$config" <<JSON
{"username": "ann", "base_url": "http://127.0.0.1:9", "extension_prompted": true}
JSON

start_xvfb
start_openbox

# start NAME: starts a copy of the program in the background (its output in $work/NAME.log and
# NAME.err, checked for sanitizer reports at exit); its pid goes to $started.
start() {
  start_program "$1" env HOME="$home" QT_QPA_PLATFORM=xcb "$program"
  started=$program_pid
}

# finish PID NAME: waits (bounded) for the copy to end and checks it ended cleanly.
finish() { expect_clean_exit "$2" "$1" 20; }

windows() { xdotool search --name '^Brenvik Restarter$' 2>/dev/null || true; }
visible_windows() { xdotool search --onlyvisible --name '^Brenvik Restarter$' 2>/dev/null || true; }
is_minimised() { [[ $(map_state "$1") == IsUnMapped ]]; }

# close PID WINDOW NAME: a window manager's close request; the copy ends cleanly.
close() {
  request_close "$2"
  finish "$1" "$3"
}

# --- 1. start, minimise, start again --------------------------------------------------------
start first
first=$started
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
  fail "the first window did not appear"
eventually 10 is_shown_and_active "$window" || fail "the first window did not become active"
xdotool windowminimize --sync "$window"
eventually 10 is_minimised "$window" || fail "the window manager did not minimise the window"
[[ $(active_window) != "$window" ]] || fail "the minimised window is still the active one"
settings_before=$(identity "$config")
ls -A "$config_dir" >"$work/config-dir.before"

start second
second=$started
finish "$second" second
ended "$first" && fail "the first copy ended when the second started"
eventually 10 is_shown_and_active "$window" ||
  fail "the first window was not brought back and activated (map state $(map_state "$window"))"
[[ $(visible_windows | wc -l) -eq 1 ]] || fail "more than one window: $(visible_windows | tr '\n' ' ')"
[[ $(identity "$config") == "$settings_before" ]] || fail "the second start wrote the settings"
ls -A "$config_dir" | cmp -s - "$work/config-dir.before" ||
  fail "the second start changed the settings folder: $(ls -A "$config_dir")"
echo "ok: a second start brought the minimised first window back, active, and ended with 0"

# --- 2. kill -9, then start -----------------------------------------------------------------
kill -KILL "$first"
eventually 10 ended "$first" || fail "kill -9 did not end the first copy"
wait "$first" 2>/dev/null || true
[[ -e $lock ]] || fail "the killed copy left no lock behind, so this case tests nothing"
eventually 10 test -z "$(windows)" || fail "the killed copy's window stayed"

start third
third=$started
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
  fail "after kill -9 a new start did not open its window: $(cat "$work/third.err")"
ended "$third" && fail "the new start ended instead of running"
close "$third" "$window" third
[[ ! -e $lock ]] || fail "a copy that ended cleanly left its lock behind"
echo "ok: the lock of a killed copy did not block the next start"

# --- 3. a second start while the first is still building its window -------------------------
# A lock file left behind, as by a copy that was killed: the next copy locks this very file.
(umask 077 && : >"$lock") || fail "could not leave a lock file behind"
lock_inode=$(stat -c %i "$lock")
start fourth
fourth=$started
# Stop it as soon as it holds the lock, long before its window is up.
deadline=$((SECONDS + 30))
until holds_lock "$fourth" "$lock_inode"; do
  ((SECONDS < deadline)) || fail "the first copy never took the lock: $(cat /proc/locks)"
done
kill -STOP "$fourth"
# SIGSTOP returns before the process has stopped: every thread stops only once it next runs.
eventually 10 all_threads_stopped "$fourth" || fail "the first copy did not stop within 10s"
[[ -z $(windows) ]] ||
  fail "the window was up before the first copy could be stopped mid-start (nothing to test)"

start fifth
fifth=$started
sleep 1
[[ -z $(windows) ]] || fail "the second start opened a window while the first was starting"
kill -CONT "$fourth"
finish "$fifth" fifth
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
  fail "the first window did not appear once it went on"
eventually 10 is_shown_and_active "$window" || fail "the first window did not become active"
ended "$fourth" && fail "the first copy ended"
[[ $(visible_windows | wc -l) -eq 1 ]] || fail "more than one window: $(visible_windows | tr '\n' ' ')"
close "$fourth" "$window" fourth
echo "ok: a start during the first one's start-up left one copy, its window active"
echo "PASS"

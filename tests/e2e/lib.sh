# shellcheck shell=bash
# Shared by the end-to-end scripts: a work folder removed at exit, background processes that
# are stopped at exit (and the script's own exit steps, `at_exit`), failing with the logs
# shown, bounded retries, starting the dev service, an X session of the script's own (an X
# server with a private session bus) that nothing started in it may outlive,
# and watching our own programs: each one's standard error is kept, and the script fails on a
# sanitizer report in it, and on a non-zero exit when the program was closed cleanly.
# Source it after `set -euo pipefail`.

# shellcheck source=scripts/session_bus.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/session_bus.sh"

work=$(mktemp -d)
pids=()
watched=() # names of the programs started with start_program
xvfb_pid=  # the X server of start_xvfb, stopped last
session_mark= # set by start_session_bus: what the session's processes carry

# What AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer and ThreadSanitizer write
# when they find something.
sanitizer_report='ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|ThreadSanitizer: |runtime error:|ERROR: UndefinedBehaviorSanitizer|SUMMARY: [A-Za-z]+Sanitizer'

# sanitizer_reports: the standard error files of watched programs that hold a report.
sanitizer_reports() {
  local name
  for name in "${watched[@]}"; do
    grep -Elq "$sanitizer_report" "$work/$name.err" 2>/dev/null && echo "$work/$name.err"
  done
  return 0
}

# at_exit COMMAND...: runs COMMAND (a function or program and its arguments) when the script
# ends, before lib.sh stops the background processes; steps run in the order they were added,
# each in a subshell (so a step cannot change the script's variables or descriptors). Scripts
# add their own steps this way and never set a trap of their own: the EXIT trap below is the
# one place that knows the script's exit status. A step that fails fails the test.
exit_steps=()
at_exit() {
  local step
  printf -v step '%q ' "$@"
  exit_steps+=("$step")
}

# cleanup STATUS: the EXIT trap. STATUS is the status the script was ending with; the trap
# hands it over before anything else runs, since every command in here replaces $?.
cleanup() {
  local status=$1 step step_status pid reports
  for step in "${exit_steps[@]}"; do
    step_status=0
    # In a subshell, so that a step that calls fail (or exit) cannot cut the cleanup short.
    (eval "$step") || step_status=$?
    if ((step_status != 0)); then
      echo "FAIL: the exit step '$step' ended with status $step_status" >&2
      ((status != 0)) || status=1
    fi
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do stop_within 10 "$pid"; done
  session_bus_stop
  # While the X server still runs: what lives as long as it does (a bus that dbus-launch
  # autolaunched for it, say) is left over as much as what would outlive it.
  if ! nothing_left_of_the_session; then ((status != 0)) || status=1; fi
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    stop_within 10 "$xvfb_pid"
  fi
  # A report written while the test passed still fails it.
  reports=$(sanitizer_reports)
  if [[ -n $reports ]]; then
    echo "FAIL: sanitizer report in the standard error of a program under test" >&2
    for log in $reports; do echo "--- $log" >&2; cat "$log" >&2; done
    ((status != 0)) || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap 'cleanup $?' EXIT

# stop_within SECONDS PID: waits for the child PID, which was sent SIGTERM, to end; one still
# running after SECONDS is killed, with a message.
stop_within() {
  if ! eventually "$1" ended "$2"; then
    echo "process $2 ($(tr '\0' ' ' 2>/dev/null <"/proc/$2/cmdline")) still ran $1s after" \
      "SIGTERM; killed" >&2
    kill -KILL "$2" 2>/dev/null || true
  fi
  wait "$2" 2>/dev/null || true
}

# fail MESSAGE: says what went wrong, shows the tail of every log in the work folder, exits 1.
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log "$work"/*.err; do
    [[ -f $log ]] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# eventually SECONDS COMMAND...: retries COMMAND until it succeeds or time runs out.
eventually() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# start_program NAME COMMAND...: starts one of our programs in the background, its standard
# output in $work/NAME.log and its standard error in $work/NAME.err, and sets $program_pid.
# Its standard error is checked for sanitizer reports at exit. Use `env VAR=value PROGRAM` to
# give it an environment of its own.
start_program() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>"$work/$name.err" &
  program_pid=$!
  pids+=("$program_pid")
  watched+=("$name")
}

# ended PID: whether the child PID has ended (gone, or a zombie not yet waited for).
ended() {
  [[ ! -e /proc/$1/stat ]] && return 0
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [[ ${stat%% *} == Z ]]
}

# expect_clean_exit NAME PID SECONDS: after the program was asked to end cleanly, it must end
# within SECONDS with exit status 0 and no sanitizer report.
expect_clean_exit() {
  local name=$1 pid=$2 limit=$3 status=0 kept=() other
  eventually "$limit" ended "$pid" || fail "$name still runs ${limit}s after it was asked to end"
  wait "$pid" || status=$?
  for other in "${pids[@]}"; do [[ $other == "$pid" ]] || kept+=("$other"); done
  pids=("${kept[@]}")
  ((status == 0)) || fail "$name ended with status $status after it was asked to end cleanly"
  if grep -Eq "$sanitizer_report" "$work/$name.err"; then
    fail "$name wrote a sanitizer report (see $work/$name.err below)"
  fi
}

# request_close WINDOW: sends the X11 window WINDOW the close request a window manager sends
# when its close button is clicked (WM_DELETE_WINDOW), with the helper $request_window_close.
request_close() {
  watched+=(close-request)
  timeout 10 "$request_window_close" "$1" >"$work/close-request.log" 2>"$work/close-request.err" ||
    fail "the close request was not sent within 10s"
}

# start_xvfb [SCREEN]: starts a real X server (Xvfb) on a free display, stopped at exit, and
# exports DISPLAY. SCREEN is WIDTHxHEIGHTxDEPTH, 1024x768x24 unless given. Keys do not repeat
# (-r): xdotool holds each key between its press and its release, and on a loaded machine it
# can be held past the repeat delay; a repeated Tab would move the focus on, past the widget a
# script meant to reach. Nor does the server reset when its last client leaves (-noreset): a
# reset drops every client still connecting, so a tool started as a program ends (xdotool
# right after a window closed) could find no display.
# The session's private bus (start_session_bus) is started with the server, once DISPLAY is
# set.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768x24}" -nolisten tcp -r -noreset 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  eventually 10 test -s "$work/display" || fail "Xvfb did not start within 10s"
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  start_session_bus
}

# start_session_bus: the session bus a desktop session has, private to this script (see
# scripts/session_bus.sh), with DBUS_SESSION_BUS_ADDRESS exported; start_xvfb starts it, and a
# script without an X server calls it itself (called before start_xvfb, it would hand the
# programs it starts no display). It ends at exit, with everything it started, and the script
# fails when anything started in the session from then on is left after its own processes were
# stopped. Starts nothing when the script's bus already runs.
start_session_bus() {
  [[ -z $session_bus_pid ]] || return 0
  require_tools dbus-daemon setsid
  # What the session starts carries this mark, in its environment, whatever session or parent
  # it ends up with; nothing_left_of_the_session looks for it.
  session_mark=$work
  export RESTARTER_TEST_SESSION=$session_mark
  session_bus_start "$work" || fail "the session bus did not start"
}

# session_processes: the processes still running whose environment carries this script's
# session mark, other than this script (and the subshell asking) and its X server.
session_processes() {
  [[ -n $session_mark ]] || return 0
  local file pid
  for file in $(grep -lsxzF "RESTARTER_TEST_SESSION=$session_mark" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [[ $pid == "$$" || $pid == "$BASHPID" || $pid == "$xvfb_pid" ]] && continue
    ended "$pid" || echo "$pid"
  done
}
no_session_processes() { [[ -z $(session_processes) ]]; }

# nothing_left_of_the_session: true when no process started in the script's session (after
# start_session_bus) is left, waiting up to 3 s for what is still ending; otherwise names the
# processes left over, kills them and returns 1.
nothing_left_of_the_session() {
  local left
  eventually 3 no_session_processes && return 0
  left=$(session_processes)
  [[ -n $left ]] || return 0
  echo "FAIL: processes of the test's session are left after the test:" >&2
  ps -o pid=,args= -p "$(paste -sd, <<<"$left")" >&2 || true
  # shellcheck disable=SC2086
  kill -KILL $left 2>/dev/null || true
  return 1
}

# start_dev_service SERVICE [OPTIONS...]: starts it in the background and sets $origin and
# $service_pid.
start_dev_service() {
  local service=$1
  shift
  start_program service "$service" "$@"
  service_pid=$program_pid
  eventually 10 grep -q '^listening on ' "$work/service.log" ||
    fail "the dev service did not start within 10s"
  origin=$(sed -n 's/^listening on //p' "$work/service.log")
}

# require_tools TOOL...: fails, naming the install fault, when a tool the test needs is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      fail "this test needs $tool, which is not installed: an install fault of scripts/setup"
  done
}

# missing_prerequisite WHAT [WHERE]: the test cannot run because WHAT is missing. Under CI=true
# that is an install fault of scripts/setup and fails the test; elsewhere the test is skipped
# (exit status 77, which ctest reports as skipped where the test allows it).
missing_prerequisite() {
  local where=${2:+ ($2)}
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $1 — an install fault: scripts/setup installs it$where" >&2
    exit 1
  fi
  echo "SKIPPED: $1 (scripts/setup installs it$where)"
  exit 77
}

# start_openbox: a real window manager (openbox) on the script's X server, stopped at exit;
# returns once it manages the screen.
start_openbox() {
  require_tools openbox xprop
  openbox --sm-disable >"$work/openbox.log" 2>"$work/openbox.err" &
  pids+=($!)
  eventually 10 window_manager_running || fail "openbox did not start within 10s"
}
window_manager_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Under the window manager: map_state WINDOW is IsViewable, IsUnMapped (minimised, say) or
# IsUnviewable; active_window is the window it has made active, in decimal (nothing when none).
map_state() { xwininfo -id "$1" | sed -n 's/^ *Map State: //p'; }
active_window() {
  local id
  id=$(xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*window id # //p')
  [[ -n $id ]] && printf '%d\n' "$id"
}
is_shown_and_active() { [[ $(map_state "$1") == IsViewable && $(active_window) == "$1" ]]; }

# record_browser_starts COMMAND...: stand-ins for these browser commands in $work/bin (put it
# first on the program's search path); each writes every argument it is started with on a line
# of its own to $work/COMMAND.record.
record_browser_starts() {
  local command
  mkdir -p "$work/bin"
  for command in "$@"; do
    printf '#!/bin/sh\nfor argument in "$@"; do printf '"'"'%%s\\n'"'"' "$argument"; done >>%q\n' \
      "$work/$command.record" >"$work/bin/$command"
    chmod +x "$work/bin/$command"
  done
}

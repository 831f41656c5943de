#!/usr/bin/env bash
# The demo of scripts/run, in a real X server (Xvfb), with the built program and dev service
# and a recording browser in place of Chromium. The demo runs in a session of its own, with a
# home folder of the test's own standing for the user's:
#   START -> the demo's status request reaches the service -> the member's session stalls ->
#   the program starts the browser on the surf link, with the demo's profile and the companion
#   extension -> the window gets a window manager's close request -> scripts/run ends with
#   status 0, no process of its session and no browser is left, the demo folder is gone and
#   the user's home is as it was. A recorded browser id that by then belongs to another
#   process (a session of the test's own, recorded with another start time, as when Chromium
#   handed the address to a running copy and its number was used again) is left running, and
#   the demo says so. The demo runs as on a machine without a desktop session, with no session
#   bus to reach: it starts its own, which the program uses, and ends it.
# Usage: test_demo_e2e.sh RUN_SCRIPT PROGRAM DEV_SERVICE REQUEST_WINDOW_CLOSE
set -euo pipefail

run_script=$1
program=$2
service=$3
request_window_close=$4

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools Xvfb xdotool setsid dbus-send

# The browser: records its arguments, whether the extension folder it was given holds a
# manifest, and its process id; then stays, as a browser does, until it is ended.
mkdir -p "$work/bin" "$work/user-home"
cat >"$work/bin/recording-browser" <<'SCRIPT'
#!/bin/sh
for argument in "$@"; do
  printf '%s\n' "$argument"
  case $argument in
    --load-extension=*) [ -f "${argument#--load-extension=}/manifest.json" ] && echo "EXTENSION LOADABLE" ;;
  esac
done >>"$BROWSER_RECORD"
echo "$$" >>"$BROWSER_PIDS"
printf 'END\n' >>"$BROWSER_RECORD"
exec sleep 600
SCRIPT
chmod +x "$work/bin/recording-browser"
export BROWSER_RECORD="$work/browser.log" BROWSER_PIDS="$work/browser-pids"
echo "the user's own settings" >"$work/user-home/untouched"

start_xvfb

# A background child of this script leads no process group, so setsid makes it the leader of
# a new session without forking: the demo's process id is its session's id. The demo is not
# told of the test's session bus, nor of a user's bus in a runtime folder.
start_program demo setsid env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR \
  HOME="$work/user-home" QT_QPA_PLATFORM=xcb \
  RESTARTER_RUN_PROGRAM="$program" RESTARTER_RUN_SERVICE="$service" \
  RESTARTER_DEMO_BROWSER="$work/bin/recording-browser" bash "$run_script"
demo_pid=$program_pid
eventually 10 grep -q '^Demo folder: ' "$work/demo.log" || fail "the demo did not name its folder within 10s"
[[ $(ps -o sid= -p "$demo_pid" | tr -d ' ') == "$demo_pid" ]] || fail "the demo does not lead a session of its own"
demo_folder=$(sed -n 's/^Demo folder: \([^ ]*\) .*/\1/p' "$work/demo.log")
origin=$(sed -n 's/^Demo: the local stand-in service runs at \([^ ]*\) .*/\1/p' "$work/demo.log")
[[ -d $demo_folder && -n $origin ]] || fail "the demo's folder or origin is not in its output: $(cat "$work/demo.log")"
eventually 10 grep -q '^Session bus: ' "$work/demo.log" ||
  fail "the demo did not say it started a session bus of its own: $(cat "$work/demo.log")"
demo_bus=$(sed -n 's/^Session bus: none was running, so the demo started its own (\(.*\)); it ends with the demo\.$/\1/p' "$work/demo.log")
[[ -n $demo_bus ]] || fail "the demo named no bus address: $(grep '^Session bus: ' "$work/demo.log")"
bus_answers() { timeout 10 dbus-send --bus="$demo_bus" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; }
bus_answers || fail "the demo's session bus $demo_bus does not answer"

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
  fail "the window did not appear within 20s"
# The program runs with the demo's bus; its own D-Bus library has no cause to start another.
program_in_demo=$(ps -o pid=,args= -s "$demo_pid" | awk -v p="$program" '$2 == p { print $1 }')
[[ -n $program_in_demo ]] || fail "no process of the demo runs $program: $(ps -o pid=,args= -s "$demo_pid")"
tr '\0' '\n' <"/proc/$program_in_demo/environ" | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$demo_bus" ||
  fail "the program does not run with the demo's session bus $demo_bus"
timeout 10 xdotool windowfocus --sync "$window" || fail "the window did not take the focus within 10s"
# Focus starts in the user name entry; START is the sixth control in the tab order.
timeout 10 xdotool key --delay 100 Tab Tab Tab Tab Tab space || fail "the key presses were not sent within 10s"

status_request=$'^GET\t/api/surf-status.php?username=demo\tBrenvikRestarter/1.0$'
eventually 15 grep -q "$status_request" "$demo_folder/requests.log" ||
  fail "no status request of the demo member reached the service within 15s"

# The member stalls 20 s after the service started; the next check (every 5 s) sees it.
eventually 45 grep -q '^END$' "$BROWSER_RECORD" 2>/dev/null || fail "the browser was not started within 45s"
record=$(sed -n '1,/^END$/p' "$BROWSER_RECORD")
[[ $(grep -vx END <<<"$record" | tail -n 1) == "$origin/surf/demo" ]] ||
  fail "the browser's last argument is not the surf link $origin/surf/demo: $record"
grep -qx "EXTENSION LOADABLE" <<<"$record" || fail "the browser got no loadable extension folder: $record"
grep -qx -- "--user-data-dir=$demo_folder/chromium-profile" <<<"$record" ||
  fail "the browser got no profile inside the demo folder: $record"
browser_pid=$(head -n 1 "$BROWSER_PIDS")
stat=$(cat "/proc/$browser_pid/stat")
read -ra fields <<<"${stat##*) }"
grep -qx "$browser_pid ${fields[19]}" "$demo_folder/browser-pids" ||
  fail "the demo did not record the browser $browser_pid with its start time ${fields[19]}: $(cat "$demo_folder/browser-pids")"

# Someone else's session, under a number the demo recorded for a browser that started earlier:
# the demo leaves it alone and says so, which is the one line it writes in this test.
# A background child leads no process group, so setsid makes it a session leader in place.
setsid sleep 600 &
other_pid=$!
pids+=("$other_pid")
eventually 5 [ "$(ps -o sid= -p "$other_pid" | tr -d ' ')" = "$other_pid" ] ||
  fail "the other session did not start within 5s"
stat=$(cat "/proc/$other_pid/stat")
read -ra fields <<<"${stat##*) }"
echo "$other_pid $((fields[19] - 1))" >>"$demo_folder/browser-pids"
# The stall came from the service's clock, not from a switch.
! grep -q $'\t/dev/users/' "$demo_folder/requests.log" || fail "something set the member's state by hand"

request_close "$window"
expect_clean_exit demo "$demo_pid" 30
members=$(ps -o pid=,args= -s "$demo_pid" || true)
[[ -z $members ]] || fail "processes of the demo's session are left: $members"
ended "$browser_pid" || fail "the browser (process $browser_pid) is left running"
! ended "$other_pid" || fail "the demo stopped process $other_pid, which it did not start"
grep -q "the browser the demo recorded as process $other_pid has ended, and that number now names another process; left alone" "$work/demo.err" ||
  fail "the demo did not say it left process $other_pid alone: $(cat "$work/demo.err")"
! bus_answers || fail "the demo's session bus $demo_bus still answers after the demo ended"
[[ ! -e $demo_folder ]] || fail "the demo folder $demo_folder is left behind"
[[ $(ls -A "$work/user-home") == untouched && $(cat "$work/user-home/untouched") == "the user's own settings" ]] ||
  fail "the user's home was changed: $(ls -A "$work/user-home")"
echo "PASS: the demo opened $origin/surf/demo after the stall and left nothing behind"

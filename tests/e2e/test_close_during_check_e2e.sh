#!/usr/bin/env bash
# The real program, closed by a real close request while its status check hangs: START is
# pressed with the service address pointing at a listener that takes the connection and never
# answers, and once that listener holds the status request the window gets the close request a
# window manager sends (WM_DELETE_WINDOW). The process must end at once with status 0, with no
# sanitizer report, and without writing its settings again (START saved them; closing does not).
# Usage: test_close_during_check_e2e.sh PROGRAM SILENT_SERVER REQUEST_WINDOW_CLOSE
set -euo pipefail

program=$1
silent_server=$2
request_window_close=$3

# How long the process may take to end after the close request. A close that waited for the
# hung check would take the rest of the program's 10-second request timeout, or forever.
exit_deadline=5

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools Xvfb xdotool

# identity FILE: what changes whenever the file is written, replaced or renamed over.
identity() { stat -c '%i %s %y' "$1"; }

start_program server "$silent_server"
eventually 10 grep -q '^listening on ' "$work/server.log" || fail "the silent listener did not start"
origin=$(sed -n 's/^listening on //p' "$work/server.log")

config_dir="$work/home/.brenvik-restarter"
config="$config_dir/config.json"
mkdir -p "$config_dir"
cat >"$config" <<JSON
{"username": "john doe", "browser": "Firefox", "interval": 5, "cooldown": 90, "base_url": "$origin",
 "extension_prompted": true}
JSON
before_start=$(identity "$config")

start_xvfb

start_program program env HOME="$work/home" QT_QPA_PLATFORM=xcb "$program"

window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
  fail "the window did not appear"
timeout 10 xdotool windowfocus --sync "$window" || fail "the window did not take the focus within 10s"
# Focus starts in the user name entry; START is the sixth control in the tab order.
timeout 10 xdotool key --delay 100 Tab Tab Tab Tab Tab space || fail "the key presses were not sent within 10s"

# The listener reports "request N <request line>"; the update check at start-up may hold a
# connection of its own, so wait for the status request in particular.
status_request=$'^request [0-9]+ GET /api/surf-status\\.php\\?username=john%20doe HTTP/'
eventually 30 grep -Eq "$status_request" "$work/server.log" || fail "START never sent a status check"
connection=$(grep -E "$status_request" "$work/server.log" | head -n 1 | cut -d' ' -f2)

# START saved the settings before the check began; this is the state closing must leave alone.
after_start=$(identity "$config")
[[ $after_start != "$before_start" ]] || fail "START did not save the settings"
cp "$config" "$work/config.after-start"
ls -A "$config_dir" >"$work/config-dir.after-start"

grep -qx "closed $connection" "$work/server.log" &&
  fail "the status check ended before the close request (the machine was too slow to test this)"
ended "$program_pid" && fail "the program ended before the close request"

close_requested_at=$(date +%s%N)
request_close "$window"
eventually "$exit_deadline" ended "$program_pid" ||
  fail "the program still runs ${exit_deadline}s after the close request"
ended_at=$(date +%s%N)
expect_clean_exit program "$program_pid" 0
cmp -s "$config" "$work/config.after-start" || fail "closing changed the settings file"
[[ $(identity "$config") == "$after_start" ]] || fail "closing wrote the settings file again"
ls -A "$config_dir" | cmp -s - "$work/config-dir.after-start" ||
  fail "closing left files in the settings folder: $(ls -A "$config_dir")"
# The hung check's connection ended with the process, not before the close request.
eventually 5 grep -qx "closed $connection" "$work/server.log" ||
  fail "the status check's connection outlived the program"

echo "PASS: the program ended $(((ended_at - close_requested_at) / 1000000)) ms after the close" \
  "request, with the status check still in flight"

#!/usr/bin/env bash
# The real program against the dev service: a stalled session makes it open the surf link in
# the chosen browser, here a recording stand-in for Firefox first on the search path. The
# program runs in a real X server (Xvfb); START is pressed from the keyboard with xdotool. At
# the end the window gets the close request a window manager sends (WM_DELETE_WINDOW): the
# program must end with status 0 and no sanitizer report while its watchdog still runs.
# Usage: test_watchdog_e2e.sh PROGRAM DEV_SERVICE REQUEST_WINDOW_CLOSE
set -euo pipefail

program=$1
service=$2
request_window_close=$3

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools Xvfb xdotool

# The browser: records each argument on a line of its own.
mkdir -p "$work/bin" "$work/home/.brenvik-restarter"
cat >"$work/bin/firefox" <<'SCRIPT'
#!/bin/sh
for argument in "$@"; do printf '%s\n' "$argument"; done >>"$BROWSER_RECORD"
printf 'END\n' >>"$BROWSER_RECORD"
SCRIPT
chmod +x "$work/bin/firefox"
export BROWSER_RECORD="$work/browser.log"

start_dev_service "$service" --user "john doe=stalled" --request-log "$work/requests.log"

cat >"$work/home/.brenvik-restarter/config.json" <<JSON
{"username": "john doe", "browser": "Firefox", "interval": 5, "cooldown": 90, "base_url": "$origin",
 "extension_prompted": true}
JSON

start_xvfb

start_program program env HOME="$work/home" PATH="$work/bin:$PATH" QT_QPA_PLATFORM=xcb "$program"

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
  fail "the window did not appear within 20s"
timeout 10 xdotool windowfocus --sync "$window" || fail "the window did not take the focus within 10s"
# Focus starts in the user name entry; START is the sixth control in the tab order.
timeout 10 xdotool key --delay 100 Tab Tab Tab Tab Tab space || fail "the key presses were not sent within 10s"

eventually 30 grep -q '^END$' "$BROWSER_RECORD" 2>/dev/null ||
  fail "the browser was not started within 30s"
expected="$origin/surf/john doe"
[ "$(sed -n 1,2p "$BROWSER_RECORD")" = "$(printf '%s\nEND' "$expected")" ] ||
  fail "the browser got $(cat "$BROWSER_RECORD"), expected the single argument '$expected'"
grep -q $'^GET\t/api/surf-status.php?username=john%20doe\tBrenvikRestarter/1.0$' "$work/requests.log" ||
  fail "no status query with the encoded user name: $(cat "$work/requests.log")"
# The run saved its settings at START.
grep -q '"interval": 5' "$work/home/.brenvik-restarter/config.json" || fail "settings not saved at START"

# Closed as a window manager closes it, with the watchdog running, the program ends cleanly.
ended "$program_pid" && fail "the program ended before the close request"
request_close "$window"
expect_clean_exit program "$program_pid" 10
echo "PASS: the stalled session was reopened at $expected"

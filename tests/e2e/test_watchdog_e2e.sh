#!/usr/bin/env bash
# The real program against the dev service: a stalled session makes it open the surf link in
# the chosen browser, here a recording stand-in for Firefox first on the search path. The
# program runs in a real X server (Xvfb); START is pressed from the keyboard with xdotool.
# Usage: test_watchdog_e2e.sh PROGRAM DEV_SERVICE
set -euo pipefail

program=$1
service=$2

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "FAIL: this test needs $tool (scripts/setup installs it)" >&2; exit 1; }
done

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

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

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
pids+=($!)
eventually 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

HOME="$work/home" PATH="$work/bin:$PATH" QT_QPA_PLATFORM=xcb "$program" \
  >"$work/program.log" 2>&1 &
pids+=($!)

window=$(timeout 20 xdotool search --sync --name '^Brenvik Restarter$' | head -n 1) ||
  fail "the window did not appear"
xdotool windowfocus --sync "$window"
# Focus starts in the user name entry; START is the sixth control in the tab order.
xdotool key --delay 100 Tab Tab Tab Tab Tab space

eventually 30 grep -q '^END$' "$BROWSER_RECORD" 2>/dev/null || fail "the browser was never started"
expected="$origin/surf/john doe"
[ "$(sed -n 1,2p "$BROWSER_RECORD")" = "$(printf '%s\nEND' "$expected")" ] ||
  fail "the browser got $(cat "$BROWSER_RECORD"), expected the single argument '$expected'"
grep -q $'^GET\t/api/surf-status.php?username=john%20doe\tBrenvikRestarter/1.0$' "$work/requests.log" ||
  fail "no status query with the encoded user name: $(cat "$work/requests.log")"
# The run saved its settings at START.
grep -q '"interval": 5' "$work/home/.brenvik-restarter/config.json" || fail "settings not saved at START"
echo "PASS: the stalled session was reopened at $expected"

#!/usr/bin/env bash
# The whole loop with a real browser, which the real program starts: the program runs in a real
# X server (Xvfb) against the dev service, with the member's state "auto" and a short stall
# time, and the browser shows its windows there too (not headless).
#   START -> the service reports the session stalled -> the program opens the surf link in the
#   browser -> the surf page reports activity -> the service reports it active, and so does the
#   program's next check -> the surf tab is closed -> the session stalls again -> the program
#   reopens the link once the cooldown since the first opening has passed, and only once.
# The browser command on the search path is a small wrapper that gives the real browser a
# throw-away profile and a remote-control port (WebDriver BiDi for Firefox, DevTools for
# Chromium) through which the test reads and closes tabs. Everything talks to loopback only.
# The program is closed at the end as a window manager closes it, and must exit cleanly.
# Usage: test_browser_loop_e2e.sh PROGRAM DEV_SERVICE REQUEST_WINDOW_CLOSE Firefox|Chromium
#        [BIDI_DRIVER]
# Exits 77 (reported by ctest as skipped) when the browser is not installed, except under
# CI=true, where that is an install fault.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

program=$1
service=$2
request_window_close=$3
label=$4
driver=${5:-}
stall_after=10
cooldown=60

case "$label" in
  Firefox)
    real_browser=$(command -v firefox || true)
    [[ -n $real_browser ]] || missing_prerequisite "firefox is not installed" "scripts/packages/firefox.txt"
    command -v node >/dev/null || missing_prerequisite "node is not installed" "the machine's Node.js"
    [[ -f $driver ]] || { echo "FAIL: no WebDriver BiDi driver given" >&2; exit 1; }
    command_name=firefox ;;
  Chromium)
    real_browser=$(command -v chromium || command -v chromium-browser || true)
    [[ -n $real_browser ]] || missing_prerequisite "chromium is not installed" "scripts/packages/chromium.txt"
    command_name=chromium ;;
  *) echo "FAIL: unknown browser '$label' (Firefox, Chromium)" >&2; exit 1 ;;
esac
require_tools Xvfb xdotool curl

# shellcheck source=tests/e2e/firefox.sh
source "$(dirname "$0")/firefox.sh"

# The program starts the browser in a session of its own, so the browser is no child of this
# script: the wrapper writes down its process id, which stays the browser's, and everything in
# that session ends with the test.
stop_browser_sessions() {
  [[ -f $work/browser-pids ]] || return 0
  local sid members deadline
  while read -r sid; do
    members=$(ps -o pid= -s "$sid" 2>/dev/null || true)
    [[ -n $members ]] || continue
    # shellcheck disable=SC2086
    kill $members 2>/dev/null || true
    deadline=$((SECONDS + 10))
    while [[ -n $(ps -o pid= -s "$sid" 2>/dev/null || true) ]] && ((SECONDS < deadline)); do
      sleep 0.2
    done
    members=$(ps -o pid= -s "$sid" 2>/dev/null || true)
    if [[ -n $members ]]; then
      echo "the browser session $sid did not end within 10 s; killing it" >&2
      # shellcheck disable=SC2086
      kill -KILL $members 2>/dev/null || true
    fi
  done <"$work/browser-pids"
}
program_pid=
# The program first, so that it starts no browser while the browsers are being ended.
stop_program() {
  [[ -n $program_pid ]] || return 0
  kill "$program_pid" 2>/dev/null || true
  stop_within 10 "$program_pid"
}
at_exit stop_program
at_exit stop_browser_sessions

# --- the browser on the search path: the real one with a throw-away profile ----------------
profile="$work/profile"
mkdir -p "$work/bin" "$work/home/.brenvik-restarter" "$profile"
case "$label" in
  Firefox)
    firefox_profile "$profile"
    flags=(--profile "$profile" --remote-debugging-port=0) ;;
  Chromium)
    flags=(--user-data-dir="$profile" --remote-debugging-port=0 --no-first-run
      --no-default-browser-check --disable-background-networking --disable-component-update
      --disable-sync --disable-quic --disable-default-apps --disable-domain-reliability
      --disable-client-side-phishing-detection --disable-dev-shm-usage --password-store=basic)
    # Chromium refuses to run as root inside its sandbox.
    [[ $(id -u) == 0 ]] && flags+=(--no-sandbox) ;;
esac
cat >"$work/bin/$command_name" <<'SCRIPT'
#!/bin/sh
# Records each start (time and arguments), then becomes the real browser.
printf '%s %s\n' "$(date +%s.%N)" "$*" >>"$BROWSER_RECORD"
echo $$ >>"$BROWSER_PIDS"
exec >>"$BROWSER_LOG" 2>&1
SCRIPT
{
  printf 'exec %q' "$real_browser"
  printf ' %q' "${flags[@]}"
  echo ' "$@"'
} >>"$work/bin/$command_name"
chmod +x "$work/bin/$command_name"
export BROWSER_RECORD="$work/browser-starts" BROWSER_PIDS="$work/browser-pids"
export BROWSER_LOG="$work/browser.log"
touch "$BROWSER_RECORD"

# --- tabs, through the browser's remote control ---------------------------------------------
devtools=
connect_browser() {
  case "$label" in
    Firefox) bidi_connect "$profile" "$driver" ;;
    Chromium)
      eventually 60 test -s "$profile/DevToolsActivePort" || fail "Chromium did not start its DevTools listener"
      devtools="http://127.0.0.1:$(head -n 1 "$profile/DevToolsActivePort")" ;;
  esac
}
tabs() {
  case "$label" in
    Firefox) firefox_tabs ;;
    Chromium)
      curl -sS --max-time 5 "$devtools/json/list" | tr -d '\n' | sed 's/}/}\n/g' |
        grep '"type": *"page"' | sed -n 's/.*"url": *"\([^"]*\)".*/\1/p' ;;
  esac
}
open_blank_tab() {
  case "$label" in
    Firefox) bidi open about:blank ;;
    Chromium) curl -sS --max-time 5 -X PUT "$devtools/json/new?about:blank" >/dev/null ||
                fail "DevTools did not open a blank tab" ;;
  esac
}
close_tab() {
  case "$label" in
    Firefox) bidi close "$1"; [[ $reply == 1 ]] || fail "closed $reply tabs showing $1" ;;
    Chromium)
      local id
      id=$(curl -sS --max-time 5 "$devtools/json/list" | tr -d '\n' | sed 's/}/}\n/g' |
        grep -F "\"url\": \"$1\"" | sed -n 's/.*"id": *"\([^"]*\)".*/\1/p' | head -n 1)
      [[ -n $id ]] || fail "no tab shows $1: $(tabs)"
      curl -sS --max-time 5 "$devtools/json/close/$id" >/dev/null || fail "DevTools did not close $1" ;;
  esac
}
tab_open() { tabs | grep -qxF "$1"; }

# --- the service, and what it says -----------------------------------------------------------
start_dev_service "$service" --user ann=auto --stall-after "$stall_after" \
  --request-log "$work/requests.log"
surf_url="$origin/surf/ann"
status() { curl -sS --max-time 5 "$origin/api/surf-status.php?username=ann"; }
service_says_stalled() { status | grep -q '"stalled": *true'; }
service_says_active() { status | grep -q '"stalled": *false'; }
log_lines() { wc -l <"$work/requests.log"; }
# Requests since log line $1 matching the pattern $2 (method, tab, target), counted.
requests_since() { tail -n +"$1" "$work/requests.log" | grep -c "^$2" || true; }
program_check=$'GET\t/api/surf-status.php?username=ann\tBrenvikRestarter/'
activity=$'POST\t/api/surf-activity.php?username=ann\t'
program_checked_since() { (($(requests_since "$1" "$program_check") >= 1)); }
activity_since() { (($(requests_since "$1" "$activity") >= 1)); }
starts() { wc -l <"$BROWSER_RECORD"; }
started() { (($(starts) >= $1)); }
start_time() { sed -n "${1}p" "$BROWSER_RECORD" | cut -d' ' -f1; }

cat >"$work/home/.brenvik-restarter/config.json" <<JSON
{"username": "ann", "browser": "$label", "interval": 5, "cooldown": $cooldown, "base_url": "$origin",
 "extension_prompted": true}
JSON

# With the X server, the session bus a desktop has: a second "firefox URL" hands the address
# to the running Firefox over it, which then opens it in a new tab.
start_xvfb 1280x900x24

# The member is stalled once the stall time has passed without activity.
eventually $((stall_after + 10)) service_says_stalled || fail "the service never reported ann stalled"

began=$SECONDS
start_program program env HOME="$work/home" PATH="$work/bin:$PATH" QT_QPA_PLATFORM=xcb "$program"
# Only a window that is shown can take the focus.
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
  fail "the window did not appear"
xdotool windowfocus --sync "$window"
# Focus starts in the user name entry; START is the sixth control in the tab order.
xdotool key --delay 100 Tab Tab Tab Tab Tab space

# --- stalled: the program opens the surf link in the real browser --------------------------
eventually 30 started 1 || fail "the program never started the browser"
[[ $(sed -n '1s/^[^ ]* //p' "$BROWSER_RECORD") == "$surf_url" ]] ||
  fail "the browser got '$(sed -n '1s/^[^ ]* //p' "$BROWSER_RECORD")', expected '$surf_url'"
connect_browser
eventually 60 tab_open "$surf_url" || fail "the surf page did not open in $label: $(tabs)"

# --- the page reports activity; the service and the program's next check see it ------------
eventually 30 activity_since 1 || fail "the surf page never reported activity"
mark=$(($(log_lines) + 1))
service_says_active || fail "the service does not report ann active after the page's report: $(status)"
eventually 15 program_checked_since "$mark" || fail "the program made no status check after the activity"
# The surf page goes on reporting while it is open, so the service's answer to that check
# was "active", and the program did not open the link again.
service_says_active || fail "the service reported ann stalled again with the page open: $(status)"
[[ $(starts) == 1 ]] || fail "the program opened the link again while ann was active: $(cat "$BROWSER_RECORD")"
echo "active after $((SECONDS - began)) s"

# --- the tab is closed: stalled again, reopened once the cooldown has passed ----------------
open_blank_tab
close_tab "$surf_url"
eventually 10 tab_open about:blank || fail "the blank tab did not stay: $(tabs)"
tab_open "$surf_url" && fail "the surf tab is still open: $(tabs)"
eventually $((stall_after + 15)) service_says_stalled ||
  fail "the service did not report ann stalled after the surf tab was closed: $(status)"
stalled_mark=$(($(log_lines) + 1))
first_start=$(start_time 1)
awk -v first="$first_start" -v now="$(date +%s.%N)" -v cooldown="$cooldown" \
  'BEGIN { exit !(now - first < cooldown - 10) }' ||
  fail "ann stalled again only near the end of the cooldown; the loop was too slow to show it"
eventually $((cooldown + 15)) started 2 || fail "the program did not reopen the surf link after the cooldown"
awk -v first="$first_start" -v second="$(start_time 2)" -v cooldown="$cooldown" \
  'BEGIN { exit !(second - first >= cooldown) }' ||
  fail "the program reopened the link $(awk -v a="$first_start" -v b="$(start_time 2)" 'BEGIN{print b-a}') s after the first time, within the cooldown of $cooldown s"
# The checks while ann was stalled within the cooldown did not open the link.
(($(requests_since "$stalled_mark" "$program_check") >= 2)) ||
  fail "the program made no check while ann was stalled within the cooldown"
[[ $(sed -n '2s/^[^ ]* //p' "$BROWSER_RECORD") == "$surf_url" ]] ||
  fail "the browser got '$(sed -n '2s/^[^ ]* //p' "$BROWSER_RECORD")' the second time"
eventually 60 tab_open "$surf_url" || fail "the surf page did not open again in $label: $(tabs)"
reopened_mark=$(($(log_lines) + 1))
eventually 30 activity_since "$reopened_mark" || fail "the reopened surf page never reported activity"
eventually 10 service_says_active || fail "the service did not report ann active again: $(status)"
mark=$(($(log_lines) + 1))
eventually 15 program_checked_since "$mark" || fail "the program made no status check after the reopening"
service_says_active || fail "the service reported ann stalled with the reopened page open: $(status)"
[[ $(starts) == 2 ]] || fail "the program opened the link more than once after the stall: $(cat "$BROWSER_RECORD")"
request_close "$window"
expect_clean_exit program "$program_pid" 20
program_pid=
echo "PASS: $label loop in $((SECONDS - began)) s (first opening to reopening: $(awk -v a="$first_start" -v b="$(start_time 2)" 'BEGIN{printf "%.1f", b-a}') s)"

#!/usr/bin/env bash
# A release, end to end on one machine: the built program (version 1.2.0) runs in a real X
# server (Xvfb) against the dev service, which has no release yet; scripts/release writes the
# manifest of a 1.2.1 release into the service's downloads folder, from which the service
# serves its version endpoint; the program's next start logs the newer version and the
# release's page (on Linux that is all it does). The window's log is read through the
# clipboard: the log view is focused, its text selected and copied, and read with xclip.
# Usage: test_release_loop_e2e.sh RELEASE_SCRIPT PROGRAM DEV_SERVICE REQUEST_WINDOW_CLOSE
set -euo pipefail

release_script=$1
program=$2
service=$3
request_window_close=$4

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools Xvfb xdotool xclip jq

downloads=$work/site/downloads
mkdir -p "$downloads" "$work/home/.brenvik-restarter"
start_dev_service "$service" --manifest-file "$downloads/restarter-version.json" \
  --downloads "$downloads" --request-log "$work/requests.log"
cat >"$work/home/.brenvik-restarter/config.json" <<JSON
{"username": "ann", "base_url": "$origin", "extension_prompted": true}
JSON

start_xvfb

version_requests() { grep -c $'^GET\t/api/restarter-version.php\tBrenvikRestarter/1.2.0$' "$work/requests.log" || true; }
version_requested() { (($(version_requests) >= $1)); }

# start_window NAME: starts the program, waits for its window and focuses its log view; sets
# $window and $program_pid.
start_window() {
  start_program "$1" env HOME="$work/home" QT_QPA_PLATFORM=xcb "$program"
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
    fail "the window of the $1 start did not appear within 20s"
  timeout 10 xdotool windowfocus --sync "$window" || fail "the window did not take the focus within 10s"
  # Focus starts in the user name entry; the log view is last in the tab order.
  timeout 10 xdotool key --delay 100 shift+Tab || fail "the key press was not sent within 10s"
}
# The log's text, copied to the clipboard from the focused log view.
log_text() {
  timeout 10 xdotool key --delay 100 ctrl+a ctrl+c || fail "the key presses were not sent within 10s"
  timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}
log_shows() { log_text | grep -qF -- "$1"; }
close_window() {
  request_close "$window"
  expect_clean_exit "$1" "$program_pid" 10
}

# 1. The 1.2.0 program runs; the service has no release yet.
start_window first
eventually 15 version_requested 1 || fail "the first start asked for no version within 15s"

# 2. A 1.2.1 release is published into the service's folder.
notes='Fixes <b>"quoted"</b> notes & more'
bash "$release_script" --manifest-only --version 1.2.1 --notes "$notes" "$origin/downloads" \
  "$downloads" >"$work/release.log" 2>&1 || fail "scripts/release failed: $(cat "$work/release.log")"
served=$(curl -sS --max-time 5 "$origin/api/restarter-version.php") || fail "the version endpoint did not answer"
[[ $(jq -r .version <<<"$served") == 1.2.1 && $(jq -r .notes <<<"$served") == "$notes" &&
  $(jq -r .downloads.windows <<<"$served") == "$origin/downloads/BrenvikRestarterSetup.exe" ]] ||
  fail "the service serves another manifest than the release's: $served"
close_window first

# 3. The next start logs the newer version and the release's page.
start_window second
eventually 15 version_requested 2 || fail "the second start asked for no version within 15s"
expected="Version 1.2.1 is available: $origin/downloads/"
eventually 15 log_shows "$expected" || fail "the second start did not log '$expected': $(log_text)"
close_window second
echo "PASS: the 1.2.0 program logged the published 1.2.1 release at its next start"

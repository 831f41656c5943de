#!/usr/bin/env bash
# The program as the .deb installs it: unpacked with dpkg-deb -x into a throw-away root and
# started from there in a real X server (Xvfb), with a throw-away home folder.
#  - It is a packaged run: the extension setup copies its files from the root's
#    usr/share/brenvik-restarter/browser-extension, which alone holds a marker file put there
#    for this test (a development run would copy the source tree's resources/ instead).
#  - Ticking the autostart box writes the login entry, whose Exec is the installed executable.
#  - Closed the way a window manager asks, it ends with status 0.
# Usage: test_installed_run.sh OUT_DIR REQUEST_WINDOW_CLOSE
set -euo pipefail

out=$1
request_window_close=$2
exit_deadline=10 # seconds from the close request to the end of the process

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/../../../tests/e2e/lib.sh"
require_tools Xvfb xdotool dpkg-deb

debs=("$out"/brenvik-restarter_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb in $out, found: ${debs[*]}"
root=$work/root
dpkg-deb -x "${debs[0]}" "$root"
program=$root/usr/bin/BrenvikRestarter
marker=packaged-run-marker.txt
echo "from the unpacked package" >"$root/usr/share/brenvik-restarter/browser-extension/$marker"

# A recording stand-in for Firefox, the browser the extension setup opens.
mkdir -p "$work/bin" "$work/home/.brenvik-restarter"
cat >"$work/bin/firefox" <<'SCRIPT'
#!/bin/sh
for argument in "$@"; do printf '%s\n' "$argument"; done >>"$BROWSER_RECORD"
SCRIPT
chmod +x "$work/bin/firefox"
export BROWSER_RECORD="$work/browser.log"
# The update check goes to a closed loopback port and ends at once.
cat >"$work/home/.brenvik-restarter/config.json" <<'JSON'
{"username": "alice", "browser": "Firefox", "interval": 60, "cooldown": 90,
 "base_url": "http://127.0.0.1:9", "extension_prompted": true}
JSON

start_xvfb

start_program program env -C / -u XDG_CONFIG_HOME HOME="$work/home" PATH="$work/bin:$PATH" \
  QT_QPA_PLATFORM=xcb "$program"

window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
  fail "the window did not appear"
xdotool windowfocus --sync "$window"

# Focus starts in the user name entry; the autostart box is the fifth control in the tab order.
autostart_entry=$work/home/.config/autostart/com.brenvik.restarter.desktop
xdotool key --delay 100 Tab Tab Tab Tab space
eventually 10 test -f "$autostart_entry" || fail "ticking the autostart box wrote no $autostart_entry"
exec_line=$(grep '^Exec=' "$autostart_entry")
[[ $exec_line == "Exec=$program" ]] ||
  fail "the autostart entry has '$exec_line', expected 'Exec=$program'"

# START is next and STOP is disabled, so two more tabs reach the extension's "Set up".
xdotool key --delay 100 Tab Tab space
copied=$work/home/.brenvik-restarter/extension/firefox
eventually 10 test -f "$copied/$marker" ||
  fail "the extension setup did not copy the package's resources (no $copied/$marker)"
eventually 10 grep -q '^about:debugging' "$BROWSER_RECORD" 2>/dev/null ||
  fail "the extension setup did not open Firefox's add-on page"
finish=$(timeout 10 xdotool search --sync --onlyvisible --name '^Finish setting up the extension$' | head -n 1) ||
  fail "the extension setup's closing box did not appear"
xdotool windowfocus --sync "$finish" key Return
eventually 10 bash -c "! xdotool search --name '^Finish setting up the extension$' >/dev/null" ||
  fail "the extension setup's closing box did not close"

request_close "$window"
expect_clean_exit program "$program_pid" "$exit_deadline"
echo "PASS: the installed program ran as packaged from $root, registered '$exec_line' and ended with 0"

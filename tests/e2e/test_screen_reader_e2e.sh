#!/usr/bin/env bash
# The real window on the accessibility bus, walked and driven as a screen reader and voice
# control do it, with the platform's own stack: at-spi2-core's bus launcher and registry on a
# private session bus, and its client library (libatspi through GObject introspection) in
# screen_reader.py. Accessibility is turned on as a desktop turns it on, through the bus
# launcher's org.a11y.Status IsEnabled, before the program starts (Qt reads it once, at start).
# The program runs in Xvfb against the dev service, with recording stand-ins for the browsers.
# At the end the window gets a window manager's close request and must end with status 0, and
# the session bus ends with everything it started (the accessibility bus, its registry).
# Usage: test_screen_reader_e2e.sh PROGRAM DEV_SERVICE REQUEST_WINDOW_CLOSE
set -euo pipefail

program=$1
service=$2
request_window_close=$3
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"
require_tools Xvfb xdotool gdbus
# Debian's interpreter, the one python3-gi and the Atspi typelib are installed for (a python3
# earlier on the search path may be another).
python=/usr/bin/python3
[[ -x $python ]] && "$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  missing_prerequisite "libatspi for Python (python3-gi, gir1.2-atspi-2.0)" "scripts/packages/accessibility.txt"
[[ -x /usr/libexec/at-spi-bus-launcher ]] ||
  missing_prerequisite "at-spi2-core's bus launcher" "scripts/packages/accessibility.txt"

home="$work/home"
mkdir -p "$home/.brenvik-restarter" "$work/xdg"
record_browser_starts firefox chromium

start_dev_service "$service" --user ann=active
# The extension not offered yet, so that the first-run question comes up.
cat >"$home/.brenvik-restarter/config.json" <<JSON
{"base_url": "$origin", "extension_prompted": false}
JSON

# The session's runtime folder, where the accessibility bus puts its socket (else the user's
# cache folder). The X server comes with the session's private bus (start_xvfb).
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_xvfb
timeout 20 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' \
  >"$work/enable.log" 2>&1 || fail "accessibility could not be turned on: $(cat "$work/enable.log")"

start_program program env HOME="$home" XDG_CONFIG_HOME="$work/xdg" PATH="$work/bin:$PATH" \
  QT_QPA_PLATFORM=xcb "$program"
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brenvik Restarter$' | head -n 1) ||
  fail "the window did not appear within 20s"

timeout 120 "$python" "$here/screen_reader.py" "$origin" "$home" "$work/xdg" "$work" \
  >"$work/screen-reader.log" 2>&1 || fail "the screen reader's walk failed (its log below)"
cat "$work/screen-reader.log"

ended "$program_pid" && fail "the program ended before the close request"
request_close "$window"
expect_clean_exit program "$program_pid" 10
echo "PASS: every control, event and box read on the accessibility bus, and its actions do what the user's input does"

#!/usr/bin/env bash
# The X server of start_xvfb, as the scripts rely on it:
# - one key press arrives for each press sent, however long the key is held: a script stalled
#   between the press and the release of a Tab (a loaded machine) must not move the focus
#   twice. The key is held longer than the server's repeat delay, in an xev window;
# - it keeps its state when its last client leaves: a server that resets then drops every
#   client still connecting. A root window property outliving the client that set it shows it;
# - it comes with a session bus of its own, which everything started in the session reaches,
#   and which hands the session's display to the programs it starts on demand and ends them
#   with itself, even one that does not end when its bus goes (a probe service that only
#   sleeps).
set -euo pipefail

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools Xvfb xdotool xev xprop dbus-send

# The probe service, where the session bus looks for services of the user's.
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME/dbus-1/services"
cat >"$work/probe" <<SCRIPT
#!/bin/sh
echo "\$\$ \$DISPLAY" >"$work/probe-started"
exec sleep 600
SCRIPT
chmod +x "$work/probe"
printf '[D-BUS Service]\nName=org.brenvik.HarnessProbe\nExec=%s\n' "$work/probe" \
  >"$XDG_DATA_HOME/dbus-1/services/org.brenvik.HarnessProbe.service"

start_xvfb 1024x768x24

# 1. The server keeps its state with no client connected.
xprop -root -f HARNESS_MARK 8s -set HARNESS_MARK kept || fail "xprop could not set a property"
sleep 0.5 # time for the server to notice that the client left
[[ $(xprop -root HARNESS_MARK) == 'HARNESS_MARK(STRING) = "kept"' ]] ||
  fail "the X server reset when its last client left: $(xprop -root HARNESS_MARK 2>&1)"

# 2. A key held down arrives once.
xev -name held-key-probe -event keyboard >"$work/events.log" 2>"$work/xev.err" &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^held-key-probe$' | head -n 1) ||
  fail "the xev window did not appear within 20s"
timeout 10 xdotool windowfocus --sync "$window" || fail "the xev window did not take the focus within 10s"
timeout 10 xdotool keydown Tab || fail "the key press was not sent within 10s"
sleep 1.5 # longer than any repeat delay the server starts with (660 ms unless told)
timeout 10 xdotool keyup Tab || fail "the key release was not sent within 10s"
# Anything sent after the release arrives after it: once the mark is in, so is every Tab.
timeout 10 xdotool key Escape || fail "the mark key was not sent within 10s"
eventually 10 grep -q 'keysym 0xff1b, Escape' "$work/events.log" || fail "the mark key did not arrive"
presses=$(grep -A2 '^KeyPress event' "$work/events.log" | grep -c 'keysym 0xff09, Tab' || true)
((presses == 1)) || fail "one Tab held down arrived as $presses key presses"

# 3. The session bus: reached by what the session starts, and ending what it started.
[[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || fail "start_xvfb exported no session bus address"
[[ $DBUS_SESSION_BUS_ADDRESS == "$(head -n 1 "$work/session-bus.address")" ]] ||
  fail "DBUS_SESSION_BUS_ADDRESS is not the bus start_xvfb started: $DBUS_SESSION_BUS_ADDRESS"
timeout 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetId >"$work/bus-id.log" 2>&1 || fail "the session bus did not answer: $(cat "$work/bus-id.log")"
# Sent without waiting for an answer, which the probe never gives: the bus starts it anyway.
timeout 10 dbus-send --session --dest=org.brenvik.HarnessProbe / org.brenvik.HarnessProbe.Hello ||
  fail "the message to the probe service was not sent"
eventually 10 test -s "$work/probe-started" || fail "the session bus did not start the probe service"
read -r probe probe_display <"$work/probe-started"
[[ $probe_display == "$DISPLAY" ]] ||
  fail "the bus started the probe with DISPLAY '$probe_display', not the session's $DISPLAY"
session_bus_stop
ended "$probe" || fail "the probe service the bus started (process $probe) outlived the bus"
[[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]] || fail "the ended bus's address is still exported"
echo "PASS: the scripts' X server neither repeats a held key nor resets when its last client" \
  "leaves, and its session bus ends with what it started"

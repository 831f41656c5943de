#!/usr/bin/env bash
# The real program on a real Wayland compositor: weston 10 with Qt's Wayland platform. weston
# runs on its X11 backend inside Xvfb, which gives it a seat (keyboard and pointer) that
# xdotool drives; its headless backend has no seat, and without one there is no keyboard focus
# and no clipboard. What weston itself sees is read through its debug protocol (--debug): the
# scene graph (each window with its title, app id, process and place in the stack) and the
# protocol log of every client. Checks:
#  1. the window appears, drawn, with its title and the menu entry's app id;
#  2. the first-run offer answered with Return sets the extension up, and the folder's path is
#     on the Wayland clipboard (read back with wl-paste);
#  3. a second start, with an activation token from its launcher, ends with status 0, leaves
#     one window, and the first copy takes the token to the compositor. weston 10 offers no
#     xdg_activation_v1 and xdg-shell has no raise, so there the window stays under the one
#     above it, which is checked too;
#  4. the window's close button ends the program with status 0.
# Usage: test_wayland_e2e.sh PROGRAM QT_PLUGIN_DIR
set -euo pipefail

program=$1
qt_plugins=$2

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools Xvfb xdotool convert
for tool in weston weston-debug weston-info weston-screenshooter weston-simple-shm wl-paste; do
  command -v "$tool" >/dev/null || missing_prerequisite "$tool" scripts/packages/wayland.txt
done
[[ -e $qt_plugins/platforms/libqwayland-generic.so ]] ||
  missing_prerequisite "Qt's Wayland platform (qt6-wayland)" scripts/packages/wayland.txt

home="$work/home"
config_dir="$home/.brenvik-restarter"
mkdir -p "$config_dir" "$work/bin" "$work/shots"
# Firefox is the browser, so the setup needs no picker; the update check goes to a closed port.
cat >"$config_dir/config.json" <<JSON
{"username": "ann", "browser": "Firefox", "base_url": "http://127.0.0.1:9"}
JSON
# The browser the setup opens: records its arguments.
cat >"$work/bin/firefox" <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$@" >>"$BROWSER_RECORD"
SCRIPT
chmod +x "$work/bin/firefox"
export BROWSER_RECORD="$work/browser.log"

start_xvfb 1024x768x24
# A runtime folder of the test's own, as the compositor and its clients need, and a socket name
# of its own in it.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export WAYLAND_DISPLAY="brenvik-e2e-$$"
# No animations: the screen's fade-in at start-up would tint what the screenshot sees.
cat >"$work/weston.ini" <<'INI'
[shell]
startup-animation=none
animation=none
close-animation=none
focus-animation=none
INI
# In a process group of its own, with the clients it starts itself (its shell and its on-screen
# keyboard), so that the test can see all of them end.
setsid weston --backend=x11-backend.so --use-pixman --width=1024 --height=768 \
  --config="$work/weston.ini" --debug --socket="$WAYLAND_DISPLAY" --log="$work/weston.log" \
  >"$work/weston.out" 2>&1 &
weston=$!
pids+=("$weston")
# group_ended GROUP: whether every process of the process group has ended (zombies count).
group_ended() {
  local stat rest
  for stat in /proc/[0-9]*/stat; do
    rest=$(cat "$stat" 2>/dev/null) || continue
    rest=${rest##*) }
    read -r state _ group _ <<<"$rest"
    [[ $group == "$1" && $state != Z ]] && return 1
  done
  return 0
}
end_weston() {
  kill -TERM -- "-$weston" 2>/dev/null || true
  eventually 10 group_ended "$weston" || {
    echo "weston's processes still ran 10s after SIGTERM: killed" >&2
    kill -KILL -- "-$weston" 2>/dev/null || true
    return 1
  }
}
at_exit end_weston
eventually 10 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || fail "weston did not start within 10s"
[[ $(ps -o pgid= -p "$weston" | tr -d ' ') == "$weston" ]] || fail "weston leads no process group"
# Every client's requests and events, as weston logs them.
weston-debug --output "$work/protocol.txt" proto >"$work/weston-debug.out" 2>&1 &
pids+=($!)
# point_at X Y: puts weston's pointer on X,Y of its output. Its X11 backend moves the pointer by
# as much as the X pointer moved, not to where it is: a sweep to two opposite corners first
# pins both to the same place.
point_at() {
  timeout 10 xdotool mousemove 1023 767 mousemove 0 0 mousemove "$1" "$2" ||
    fail "the pointer was not moved within 10s"
}

# toplevels: weston's windows, top of the stack first, one a line: PID, title, app id and
# the corners "X1 Y1 X2 Y2", separated by tabs.
toplevels() {
  timeout 10 weston-debug scene-graph 2>/dev/null | awk '
    /^\tView [0-9]+ \(role xdg_toplevel, PID [0-9]+,/ {
      pid = $0; sub(/.*PID /, "", pid); sub(/,.*/, "", pid)
      title = $0; sub(/^[^\047]*\047/, "", title); app = title
      sub(/\047 of .*/, "", title); sub(/.*\047 of /, "", app); sub(/, 0x[0-9a-f]+\):$/, "", app)
      view = 1; next
    }
    view && /position:/ {
      corners = $0; gsub(/[^0-9 -]/, "", corners); gsub(/ +-? */, " ", corners)
      sub(/^ /, "", corners)
      printf "%s\t%s\t%s\t%s\n", pid, title, app, corners; view = 0
    }'
}
windows_titled() { toplevels | awk -F'\t' -v title="$1" '$2 == title' || true; }
window_count_is() { [[ $(windows_titled "$1" | grep -c .) -eq $2 ]]; }
top_window_title() { toplevels | head -n 1 | cut -f2; }
# The client (weston's name for a connection in its protocol log) that made a request.
client_of() { grep -F -m 1 "$1" "$work/protocol.txt" | sed -n 's/.*\] client \(0x[0-9a-f]*\) rq .*/\1/p'; }
requests_of() { grep -c "\] client $1 rq $2" "$work/protocol.txt" || true; }

# main_window: the program's main window among weston's windows (the first-run offer that
# comes up 400 ms after start-up bears the same title): at least 620 by 640, its size plus the
# frame Qt draws around it (weston draws none).
main_window() {
  windows_titled "Brenvik Restarter" | while IFS=$'\t' read -r pid title app corners; do
    read -r x1 y1 x2 y2 <<<"$corners"
    ((x2 - x1 >= 620 && y2 - y1 >= 640)) && printf '%s\t%s\t%s\t%s\n' "$pid" "$title" "$app" "$corners"
  done
}
has_main_window() { [[ $(main_window | grep -c .) -eq 1 ]]; }
# answer TITLE: answers the box of that title with Return, on its default button. A click on
# the box's margin first gives it the keyboard focus: weston gives it to the window it maps
# last, which need not be the box.
answer() {
  local corners x1 y1 x2 y2
  corners=$(windows_titled "$1" | grep -v -F -x "$(main_window)" | head -n 1 | cut -f4)
  [[ -n $corners ]] || fail "no box '$1' to answer: $(toplevels)"
  read -r x1 y1 x2 y2 <<<"$corners"
  point_at $((x1 + 6)) $((y1 + 36))
  timeout 10 xdotool click 1 key Return || fail "the click and key press were not sent within 10s"
}

start_program first env -u DISPLAY HOME="$home" PATH="$work/bin:$PATH" QT_QPA_PLATFORM=wayland \
  "$program"
first=$program_pid

# --- 1. the window appears with its title ---------------------------------------------------
eventually 20 has_main_window || fail "no window 'Brenvik Restarter' within 20s: $(toplevels)"
IFS=$'\t' read -r pid _ app_id corners < <(main_window)
[[ $pid == "$first" ]] || fail "the window belongs to process $pid, not to the program ($first)"
[[ $app_id == com.brenvik.restarter ]] || fail "the window's app id is '$app_id'"
read -r x1 y1 x2 y2 <<<"$corners"
echo "ok: the window 'Brenvik Restarter' of com.brenvik.restarter appears, $((x2 - x1))x$((y2 - y1))"

# --- 2. the extension folder's path reaches the Wayland clipboard ---------------------------
eventually 10 window_count_is "Brenvik Restarter" 2 || fail "the first-run offer did not come up"
answer "Brenvik Restarter" # Yes
eventually 15 window_count_is "Finish setting up the extension" 1 ||
  fail "the setup did not reach its last box: $(toplevels)"
answer "Finish setting up the extension"
eventually 10 window_count_is "Finish setting up the extension" 0 || fail "the last box stayed open"
folder="$config_dir/extension/firefox"
[[ -f $folder/manifest.json ]] || fail "the setup made no Firefox copy in $folder"
clipboard=$(timeout 10 wl-paste --no-newline) || fail "wl-paste read no clipboard"
[[ $clipboard == "$folder" ]] || fail "the clipboard holds '$clipboard', expected '$folder'"
grep -qx 'about:debugging#/runtime/this-firefox' "$BROWSER_RECORD" ||
  fail "the browser was not asked for its add-ons page: $(cat "$BROWSER_RECORD" 2>/dev/null)"
echo "ok: the extension folder's path is on the Wayland clipboard"

# Drawn: with the boxes gone, most of the window shows the body colour in weston's own
# screenshot.
window_count_is "Brenvik Restarter" 1 || fail "a box is still open: $(toplevels)"
(cd "$work/shots" && timeout 10 weston-screenshooter >/dev/null 2>&1) ||
  fail "weston-screenshooter took no screenshot"
shot=$(find "$work/shots" -name '*.png' | head -n 1)
[[ -n $shot ]] || fail "weston-screenshooter wrote no file"
body_share=$(convert "$shot" -crop "$((x2 - x1))x$((y2 - y1))+$x1+$y1" +repage -fill white \
  -opaque '#07080b' -fill black +opaque white -format '%[fx:mean]' info:)
awk -v share="$body_share" 'BEGIN { exit !(share > 0.3) }' ||
  fail "only $body_share of the window shows the body colour #07080b: not drawn"
echo "ok: the window is drawn ($body_share of it in the body colour)"

# --- 3. a second start ------------------------------------------------------------------------
# Another window on top, holding the focus.
start_program other weston-simple-shm
other=$program_pid
eventually 10 eval '[[ $(top_window_title) == simple-shm ]]' ||
  fail "the other window did not come on top: $(toplevels)"
first_client=$(client_of 'set_title("Brenvik Restarter")')
[[ -n $first_client ]] || fail "weston logged no client that set the title"
registries_before=$(requests_of "$first_client" 'wl_display@1.get_registry')

start_program second env -u DISPLAY HOME="$home" XDG_ACTIVATION_TOKEN=launcher-token-1 \
  QT_QPA_PLATFORM=wayland "$program"
expect_clean_exit second "$program_pid" 20
ended "$first" && fail "the first copy ended when the second started"
# The first copy took the token and looked on its connection for the compositor's activation.
eventually 10 eval '(($(requests_of "$first_client" "wl_display@1.get_registry") > registries_before))' ||
  fail "the first copy did not look for xdg_activation_v1 after the second start"
window_count_is "Brenvik Restarter" 1 || fail "not one window after the second start: $(toplevels)"
[[ $(windows_titled "Brenvik Restarter" | cut -f1) == "$first" ]] ||
  fail "the window is not the first copy's any more"
# What weston 10 does: it offers no activation, so the first window stays under the other one.
globals=$(timeout 10 weston-info 2>/dev/null) || fail "weston-info listed no globals"
[[ $globals == *"interface: 'xdg_wm_base'"* ]] || fail "weston-info did not list xdg_wm_base"
[[ $globals != *"interface: 'xdg_activation_v1'"* ]] ||
  fail "weston now offers xdg_activation_v1: check here that the window comes to the front"
! grep -q 'xdg_activation' "$work/protocol.txt" || fail "an activation request reached weston 10"
[[ $(top_window_title) == simple-shm ]] || fail "the stack changed: $(toplevels)"
echo "ok: a second start ended with 0 and left one window, under the other (weston 10 has no activation)"

# --- 4. the close button ----------------------------------------------------------------------
kill "$other"
stop_within 10 "$other"
eventually 10 eval '[[ $(top_window_title) == "Brenvik Restarter" ]]' ||
  fail "the window did not come on top once the other one had gone: $(toplevels)"
IFS=$'\t' read -r _ _ _ corners < <(windows_titled "Brenvik Restarter")
read -r x1 y1 x2 y2 <<<"$corners"
# Qt draws the frame: its close button is the rightmost one of the 30-pixel title bar.
point_at $((x2 - 20)) $((y1 + 15))
timeout 10 xdotool click 1 || fail "the click was not sent within 10s"
expect_clean_exit first "$first" 10
eventually 10 window_count_is "Brenvik Restarter" 0 || fail "the window stayed after the program ended"
echo "ok: the close button ended the program with 0"
echo "PASS"

#!/usr/bin/env bash
# The whole program by keyboard alone: the real program in a real X server (Xvfb) under a real
# window manager (openbox), against the dev service, driven by xdotool key events only. No
# pointer is used at all; the window manager gives each new window the focus, as a desktop does.
#  1. the first-run question is answered with Enter (Yes); the picker, reached with Down and
#     Tab, is answered with Enter on Continue; the box that ends the setup is closed with
#     Escape: Chromium's extensions page opens and the extension copy is made;
#  2. Tab through the form to START, Space: the error box for the empty user name, closed with
#     Enter;
#  3. Shift+Tab back to the user name, then through the form in order: the name typed, a
#     browser chosen with Down, both numbers typed, the autostart box ticked with Space, START
#     pressed with Enter; the focus moves to STOP, which Space presses;
#  4. the browser put back with Up, Tab on to Set up, Space: the picker, closed with the
#     window manager's Alt+F4, sets nothing up;
#  5. Tab on to the log, whose text is copied with Ctrl+A Ctrl+C; Alt+F4 closes the window and
#     the program ends with status 0.
# Every step is checked on what the program did: the settings file, the autostart entry, the
# service's requests, the browsers started, the log's lines.
# Usage: test_keyboard_e2e.sh PROGRAM DEV_SERVICE
set -euo pipefail

program=$1
service=$2

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools Xvfb openbox xdotool xprop xclip

home="$work/home"
config="$home/.brenvik-restarter/config.json"
autostart_entry="$work/xdg/autostart/com.brenvik.restarter.desktop"
mkdir -p "$home/.brenvik-restarter" "$work/xdg"
# The browsers the extension setup can pick between.
record_browser_starts firefox chromium

start_dev_service "$service" --user ann=active --request-log "$work/requests.log"
# No user name yet and the extension not offered yet: the first start asks.
cat >"$config" <<JSON
{"base_url": "$origin", "extension_prompted": false}
JSON

start_xvfb
start_openbox

start_program program env HOME="$home" XDG_CONFIG_HOME="$work/xdg" PATH="$work/bin:$PATH" \
  QT_QPA_PLATFORM=xcb "$program"

# The main window is the normal one; the boxes, which share its title, are dialogs.
window_type() { xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | sed -n 's/.*= //p'; }
find_main_window() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Brenvik Restarter$' 2>/dev/null); do
    if [[ $(window_type "$id") == _NET_WM_WINDOW_TYPE_NORMAL ]]; then
      main=$id
      return 0
    fi
  done
  return 1
}
main=
eventually 20 find_main_window || fail "the window did not appear within 20s"

active_window() { xdotool getactivewindow 2>/dev/null; }
# dialog_has_focus TITLE: the window with the focus is a dialog of the program titled TITLE.
dialog_has_focus() {
  local id
  id=$(active_window) || return 1
  [[ $id != "$main" && $(xdotool getwindowname "$id" 2>/dev/null) == "$1" ]] &&
    [[ $(window_type "$id") == _NET_WM_WINDOW_TYPE_DIALOG* ]]
}
# wait_for_dialog TITLE WHAT: until the dialog has the focus; its id goes to $dialog.
wait_for_dialog() {
  eventually 20 dialog_has_focus "$1" || fail "$2 did not come up with the focus within 20s"
  dialog=$(active_window)
}
main_has_focus() { [[ $(active_window) == "$main" ]]; }
wait_for_main() { eventually 20 main_has_focus || fail "the window did not get the focus back: $1"; }
window_gone() { ! xdotool getwindowname "$1" >/dev/null 2>&1; }
wait_gone() { eventually 20 window_gone "$1" || fail "$2 stayed open"; }
keys() { timeout 20 xdotool key --delay 100 "$@" || fail "the keys $* were not sent within 20s"; }

# --- 1. the first-run question, the picker and the closing box ------------------------------
wait_for_dialog "Brenvik Restarter" "the first-run question"
question=$dialog
keys Return # Yes, the default answer
wait_gone "$question" "the first-run question"
wait_for_dialog "Which browser?" "the browser picker"
picker=$dialog
# Focus starts on the drop-down (Firefox, then Chromium): Down chooses Chromium, Tab reaches
# Continue, Enter presses it.
keys Down Tab Return
wait_gone "$picker" "the picker"
wait_for_dialog "Finish setting up the extension" "the box that ends the setup"
keys Escape
wait_gone "$dialog" "the box that ends the setup"
wait_for_main "after the extension setup"
[[ $(cat "$work/chromium.record" 2>/dev/null) == chrome://extensions/ ]] ||
  fail "Chromium did not open its extensions page: $(cat "$work/chromium.record" 2>/dev/null)"
[[ -f $home/.brenvik-restarter/extension/chrome/manifest.json ]] ||
  fail "the extension copy for Chromium was not made"
[[ ! -e $work/firefox.record ]] || fail "Firefox was started: $(cat "$work/firefox.record")"
echo "ok: first-run question, picker and closing box answered from the keyboard"

# --- 2. START with no user name: the error box -----------------------------------------------
# From the user name entry: the drop-down, both numbers, the autostart box, START.
keys Tab Tab Tab Tab Tab space
wait_for_dialog "Brenvik Restarter" "the box for the empty user name"
keys Return
wait_gone "$dialog" "the box for the empty user name"
wait_for_main "after the error box"
! grep -q surf-status "$work/requests.log" || fail "a run started without a user name"
echo "ok: the error box for an empty user name closed with Enter"

# --- 3. through the form in order, START and STOP ---------------------------------------------
keys shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
timeout 20 xdotool type --delay 60 ann || fail "the user name was not typed within 20s"
# A field reached with Tab has its text selected, so typing replaces it.
keys Tab Down Tab 7 Tab 4 5 Tab space
eventually 10 test -f "$autostart_entry" || fail "Space on the autostart box registered nothing"
keys Tab Return
status_checked() { grep -q $'^GET\t/api/surf-status.php?username=ann\t' "$work/requests.log"; }
eventually 20 status_checked || fail "START from the keyboard did not start a run"
# The focus went from START to STOP.
keys space
settings_saved() {
  grep -q '"username": "ann"' "$config" && grep -q '"browser": "Firefox"' "$config" &&
    grep -q '"interval": 7' "$config" && grep -q '"cooldown": 45' "$config" &&
    grep -q '"autostart": true' "$config" && grep -q '"extension_prompted": true' "$config"
}
eventually 10 settings_saved || fail "START did not save what was typed: $(cat "$config")"
echo "ok: the form filled in tab order, the run started with Enter and stopped with Space"

# --- 4. the picker closed by the window manager ----------------------------------------------
# From START (where the focus went back): to the drop-down, Up to System Default, then the
# numbers, the autostart box, START, and Set up (STOP is disabled and skipped).
keys shift+Tab shift+Tab shift+Tab shift+Tab Up Tab Tab Tab Tab Tab space
wait_for_dialog "Which browser?" "the picker from Set up"
keys alt+F4
wait_gone "$dialog" "the picker"
wait_for_main "after the picker was closed"
[[ $(wc -l <"$work/chromium.record") -eq 1 && ! -e $work/firefox.record ]] ||
  fail "a browser was started after the picker was closed"
echo "ok: the picker closed with Alt+F4 set nothing up"

# --- 5. the log, read by keyboard; the window closed -----------------------------------------
keys Tab ctrl+a ctrl+c
log=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
for line in \
  "Extension extracted to $home/.brenvik-restarter/extension/chrome — folder path copied to clipboard." \
  "Autostart enabled." \
  "Started — checking every 7s, restarting via Firefox." \
  "Stopped."; do
  grep -qF -- "  $line" <<<"$log" || fail "the log has no line '$line'; it holds: $log"
done
# The stop came after the start, and the first check after the start.
[[ $(grep -n 'Started —' <<<"$log" | cut -d: -f1) -lt $(grep -n '  Stopped\.$' <<<"$log" | cut -d: -f1) ]] ||
  fail "the log's lines are out of order: $log"

ended "$program_pid" && fail "the program ended before it was closed"
keys alt+F4
expect_clean_exit program "$program_pid" 20
echo "PASS: the first-run question, the picker, the boxes, the form, START, STOP, Set up and the log, all from the keyboard"

#!/usr/bin/env bash
# The Windows program under Wine as a user meets it on a desktop (openbox on an X server of its
# own), for the Windows user "Ann Lée", whose profile folder C:\users\Ann Lée holds a space and a
# letter outside ASCII; the program is installed in that profile, as the installer installs it,
# and runs against the dev service on loopback:
#  1. START: the status requests reach the service and their lines the log; the settings file
#     in the profile holds exactly the expected bytes, with CR LF line ends;
#  2. a stalled answer opens the surf link in the stand-in Chrome that App Paths (HKCU) names,
#     then the cooldown holds; with "System Default" a new run opens it through the shell's
#     default browser, which under Wine is winebrowser, which runs the host's xdg-open (a
#     recording stand-in first on the search path);
#  3. the extension setup for Microsoft Edge: the folder's path on the clipboard (read on the X
#     side), the stand-in Edge given edge://extensions/, the box with its text, answered;
#  4. ticking the autostart box writes the Run value, quoting the path;
#  5. a second start brings the window to the front, from behind another program's window and
#     from minimised (then active too), and ends with status 0;
#  6. Wine's log-in (the session ended, then wineboot) starts the program from the Run value;
#     unticking the box there removes the value.
# The log is read through the clipboard: a click into the log view, Ctrl+A, Ctrl+C, xclip.
#
#   test_user_flows_e2e.sh CMAKE BUILD_DIR DEV_SERVICE RECORDING_BROWSER FOREGROUND_TITLE
#                          EXTENSION_SOURCE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/../e2e/lib.sh"
# shellcheck source=tests/windows/wine_session.sh
source "$here/wine_session.sh"
# shellcheck source=tests/windows/wine_desktop.sh
source "$here/wine_desktop.sh"

cmake=$1 build=$2 service=$3 recording_browser=$4 foreground_title=$5 extension_source=$6
require_tools Xvfb openbox xdotool xprop xwininfo xclip iconv curl wine

# Wine names the Windows user, and with it the profile folder, after the Unix user name in USER
# (read as UTF-8 under a UTF-8 locale) when it creates the prefix; every Wine process of the
# prefix then runs as that user.
export LC_ALL=C.UTF-8 USER="Ann Lée" LOGNAME="Ann Lée"
windows_profile='C:\users\Ann Lée'
wine_desktop_start
start_openbox
[[ $profile == */drive_c/users/"Ann Lée" ]] || fail "the profile folder is $profile, not Ann Lée's"
install_program "$cmake" "$build" "$profile/AppData/Local/Programs/Brenvik Restarter"
windows_program="$windows_profile\\AppData\\Local\\Programs\\Brenvik Restarter\\bin\\BrenvikRestarter.exe"

# Stand-in browsers in the profile, named in the user's App Paths: each records its arguments.
stand_ins="$profile/AppData/Local/Stand-in Browsers"
mkdir -p "$stand_ins"
for browser in chrome msedge; do
  cp "$recording_browser" "$stand_ins/$browser.exe"
  bounded 60 "App Paths to name $browser.exe" wine reg add \
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\$browser.exe" /ve /f \
    /d "$windows_profile\\AppData\\Local\\Stand-in Browsers\\$browser.exe" ||
    fail "could not register $browser.exe in App Paths"
done
# The host's xdg-open, which winebrowser runs from the search path: records its arguments.
record_browser_starts xdg-open

start_dev_service "$service" --user "ann lée=active" --request-log "$work/requests.log"
config_dir="$profile/.brenvik-restarter"
config="$config_dir/config.json"
mkdir -p "$config_dir"
# Asked once already about the extension, so that the window is the only one at start. An
# interval below the least one, which START raises to 5.
printf '{"username": "ann l\\u00e9e", "browser": "Google Chrome", "interval": 2, "cooldown": 3600, "base_url": "%s", "extension_prompted": true}' \
  "$origin" >"$config"

keys() { timeout 20 xdotool key --delay 100 "$@" || fail "the keys $* were not sent within 20s"; }
clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true; }
clipboard_holds() { [[ $(clipboard) == "$1" ]]; }
# A click into the log view, at the foot of the window: every keyboard path below starts there
# (reading the log moves the focus there too) and follows the window's tab order (the form,
# START, STOP, Set up, the log), in which a disabled button is passed over.
focus_log() { click_into "$window" $((WIDTH / 2)) $((HEIGHT - 60)); }
log_text() {
  focus_log
  keys ctrl+a ctrl+c
  clipboard
}
# log_has LINE_PATTERN: a line of the log is the time of day, two spaces and a message that
# matches the extended regular expression LINE_PATTERN in whole.
log_lines() { log_text | grep -cE "^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  $1\$" || true; }
log_has() { (($(log_lines "$1") >= ${2:-1})); }
# expect_log LINE_PATTERN [COUNT]: waits until the log holds COUNT such lines (1 unless given).
expect_log() { eventually 20 log_has "$@" || fail "the log shows no line '$1' (${2:-1} wanted): $(log_text)"; }
escaped() { sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$1"; }
records() { cat "$1" 2>/dev/null || true; }

# expect_settings AUTOSTART BROWSER: the settings file, byte for byte: the seven keys in their
# order, two spaces of indentation, pure ASCII, CR LF line ends and none after the brace.
expect_settings() {
  printf '{\r\n  "username": "ann l\\u00e9e",\r\n  "browser": "%s",\r\n  "interval": 5,\r\n  "cooldown": 3600,\r\n  "base_url": "%s",\r\n  "autostart": %s,\r\n  "extension_prompted": true\r\n}' \
    "$2" "$origin" "$1" >"$work/expected-config.json"
  cmp -s "$config" "$work/expected-config.json" ||
    fail "the settings file holds other bytes than expected:
$(od -c "$config" | head -n 30)
expected:
$(od -c "$work/expected-config.json" | head -n 30)"
}

# The Run value as reg export writes it (UTF-16, so the path's letters come through exactly):
# a REG_SZ value is "name"="data", with backslashes and quotes escaped.
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() {
  rm -f "$work/run.reg"
  bounded 60 "reg export of the Run key" wine reg export "$run_key" "$work/run.reg" /y ||
    fail "could not export $run_key"
  iconv -f UTF-16 -t UTF-8 "$work/run.reg" | tr -d '\r' | grep '^"BrenvikRestarter"=' || true
}
expected_run_value="\"BrenvikRestarter\"=\"\\\"${windows_program//\\/\\\\}\\\"\""

# The title of the window Windows has in front, which it gives the keyboard.
windows_foreground() { timeout 30 wine "$foreground_title" 2>/dev/null </dev/null || true; }
windows_has_in_front() { [[ $(windows_foreground) == "$1" ]]; }
top_window() { xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*[#,] *//p' | xargs printf '%d\n'; }
is_in_front() { [[ $(top_window) == "$1" && $(map_state "$1") == IsViewable ]]; }
is_in_front_and_active() { is_in_front "$1" && [[ $(active_window) == "$1" ]]; }
is_minimised() { [[ $(map_state "$1") == IsUnMapped ]]; }
is_not_shown() { [[ $(map_state "$1" 2>/dev/null) != IsViewable ]]; }
# The processes of this prefix running the installed program, started by anyone: Wine names
# such a process after the path it was started by, the Unix one (wine PATH) or the Windows one
# (a Windows program's CreateProcess).
program_processes() {
  local proc
  for proc in /proc/[0-9]*; do
    { tr '\0' '\n' <"$proc/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      tr '\0' '\n' <"$proc/cmdline" | head -n 1 | grep -qxF -e "$program" -e "$windows_program" &&
      echo "${proc#/proc/}"; } 2>/dev/null || true
  done
}
program_runs() { [[ -n $(program_processes) ]]; }
program_ended() { [[ -z $(program_processes) ]]; }

# --- 1. START --------------------------------------------------------------------------------
start_program window env PATH="$work/bin:$PATH" wine "$program"
window_pid=$program_pid
find_window "Brenvik Restarter"
eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
eventually 10 is_shown_and_active "$window" || fail "the window did not come up active"
[[ $(program_processes) == "$window_pid" ]] ||
  fail "the program runs as '$(program_processes)', not as the process $window_pid started"
# The focus starts in the user name entry; START is the fifth control after it.
keys Tab Tab Tab Tab Tab space
expect_log "Started — checking every 5s, restarting via Google Chrome\."
expect_log "Active \(last activity [0-9]+s ago\)\."
grep -q $'^GET\t/api/surf-status.php?username=ann%20l%C3%A9e\tBrenvikRestarter/1.0$' "$work/requests.log" ||
  fail "no status request for 'ann lée' with the program's User-Agent: $(cat "$work/requests.log")"
expect_settings false "Google Chrome"
echo "ok: START ran the watchdog, logged the service's answer and saved the settings with CR LF"

# --- 2. a stalled session, reopened through App Paths and through the default browser --------
curl -sS --max-time 5 -d '' "$origin/dev/users/ann%20l%C3%A9e?state=stalled" >/dev/null ||
  fail "the dev service did not switch the session to stalled"
surf_url="$origin/surf/ann lée"
eventually 20 test -s "$stand_ins/chrome.exe.launches" || fail "the stand-in Chrome was not started"
[[ $(records "$stand_ins/chrome.exe.launches") == "$surf_url" ]] ||
  fail "the stand-in Chrome got '$(records "$stand_ins/chrome.exe.launches")', not the single argument '$surf_url'"
expect_log "Stalled — opening $(escaped "$surf_url") in Google Chrome\."
expect_log "Stalled, but still in cooldown \(35[0-9]{2}s left\)\."
[[ $(wc -l <"$stand_ins/chrome.exe.launches") -eq 1 ]] || fail "the cooldown did not hold: $(records "$stand_ins/chrome.exe.launches")"

# STOP (a running watchdog's STOP is the second control before the log), "System Default" (the
# first entry of the drop-down), START.
focus_log
keys shift+Tab shift+Tab space shift+Tab shift+Tab shift+Tab shift+Tab Home Tab Tab Tab Tab space
expect_log "Started — checking every 5s, restarting via System Default\."
expect_log "Stalled — opening $(escaped "$surf_url") in System Default\."
eventually 20 test -s "$work/xdg-open.record" || fail "the default browser's chain did not reach xdg-open"
# The program hands the shell the address as it is; winebrowser passes it on as a URI, with the
# space percent-encoded. Nothing else of the program runs xdg-open on Windows.
[[ $(records "$work/xdg-open.record") == "$origin/surf/ann%20lée" ]] ||
  fail "xdg-open got '$(records "$work/xdg-open.record")' as its arguments, one a line"
[[ $(wc -l <"$stand_ins/chrome.exe.launches") -eq 1 ]] || fail "System Default started Chrome"
focus_log
keys shift+Tab shift+Tab space
expect_log "Stopped\." 2
echo "ok: a stall opened the surf link in the App Paths browser, and in the default one through winebrowser and xdg-open"

# --- 3. the extension setup for Microsoft Edge (the last entry of the drop-down) --------------
focus_log
keys shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab End Tab Tab Tab Tab Tab space
main_window=$window
find_window "Finish setting up the extension" 20
box=$window
window=$main_window
folder="$windows_profile\\.brenvik-restarter\\extension\\chrome"
# Wine hands the Windows clipboard to X a moment after the program set it.
eventually 10 clipboard_holds "$folder" ||
  fail "the clipboard holds '$(clipboard)', not the folder '$folder'"
# The box's title, text and buttons, as Ctrl+C in a message box copies them.
cat >"$work/expected-box.txt" <<TEXT
---------------------------
Finish setting up the extension
---------------------------
The extension folder is ready and its path is already on your clipboard:

$folder

In the Microsoft Edge tab that just opened:
1. Turn on Developer mode (top-right switch)
2. Click "Load unpacked" and select the folder
3. Paste the path (⌘V / Ctrl+V) and confirm

That's it — browsers don't allow installing extensions silently, this last click is the only manual step.
---------------------------
OK
---------------------------
TEXT
box_text() {
  keys ctrl+c
  clipboard | sed 's/ *$//' >"$work/box.txt"
  cmp -s "$work/box.txt" "$work/expected-box.txt"
}
eventually 10 box_text || fail "the box says: $(cat "$work/box.txt")"
# The stand-in Edge writes its record a moment after it was started.
eventually 20 test -s "$stand_ins/msedge.exe.launches" ||
  fail "the stand-in Edge was not started (Chrome got '$(records "$stand_ins/chrome.exe.launches")', xdg-open '$(records "$work/xdg-open.record")')"
[[ $(records "$stand_ins/msedge.exe.launches") == "edge://extensions/" ]] ||
  fail "the stand-in Edge got '$(records "$stand_ins/msedge.exe.launches")', not edge://extensions/"
diff -r "$extension_source" "$config_dir/extension/chrome" >"$work/extension.diff" ||
  fail "the extension folder differs from the shipped extension: $(head -n 20 "$work/extension.diff")"
keys Return
eventually 10 is_not_shown "$box" ||
  fail "the box did not close when answered"
expect_log "Extension extracted to $(escaped "$folder") — folder path copied to clipboard\."
expect_settings false "System Default"
echo "ok: the extension setup for Edge put the folder on the clipboard, opened edge://extensions/ and showed its box"

# --- 4. autostart on --------------------------------------------------------------------------
focus_log
keys shift+Tab shift+Tab shift+Tab space
expect_log "Autostart enabled\."
[[ $(run_value) == "$expected_run_value" ]] ||
  fail "the Run value is '$(run_value)', not '$expected_run_value'"
expect_settings true "System Default"
echo "ok: ticking the box wrote the Run value $windows_program in quotes"

# --- 5. a second start, twice -----------------------------------------------------------------
settings_before=$(stat -c '%i %s %y' "$config")
# second_start NAME: a second copy, which must end with status 0 and write nothing.
second_start() {
  start_program "$1" wine "$program"
  expect_clean_exit "$1" "$program_pid" 30
  [[ $(stat -c '%i %s %y' "$config") == "$settings_before" ]] || fail "the $1 start wrote the settings"
}
one_window() {
  local shown
  shown=$(shown_windows "Brenvik Restarter")
  [[ $shown == "$window" ]] || fail "not one window is shown but: $(tr '\n' ' ' <<<"$shown")"
}
# Behind another program's window, which has the focus (Notepad, of the prefix): the window
# comes to the front and becomes the foreground window of Windows (the AllowSetForegroundWindow
# of the second copy lets it). The X server's focus stays with Notepad: Wine 8's X11 driver asks
# the window manager for no activation when a program takes the foreground. The other program
# is a Windows one because Wine stacks its windows by its own order, in which a window of
# another X client has no place: Wine does not restack the window that leads that order.
start_program notepad wine notepad
main_window=$window
find_window "Untitled - Notepad" 30
other=$window
window=$main_window
eventually 10 is_in_front_and_active "$other" ||
  fail "Notepad's window did not come to the front with the focus"
[[ $(windows_foreground) == "Untitled - Notepad" ]] ||
  fail "Windows has '$(windows_foreground)' in front, not Notepad"
second_start second
eventually 10 is_in_front "$window" ||
  fail "the window did not come to the front of the other program's (stacking $(xprop -root _NET_CLIENT_LIST_STACKING))"
eventually 10 windows_has_in_front "Brenvik Restarter" ||
  fail "Windows has '$(windows_foreground)' in front, not the window"
one_window
# Minimised: the window comes back, in front, and the window manager gives it the focus.
xdotool windowminimize --sync "$window"
eventually 10 is_minimised "$window" || fail "the window was not minimised"
second_start third
eventually 10 is_shown_and_active "$window" ||
  fail "the minimised window was not brought back and activated (map state $(map_state "$window"))"
[[ $(top_window) == "$window" ]] || fail "the window that came back is not in front of the others"
[[ $(windows_foreground) == "Brenvik Restarter" ]] ||
  fail "Windows has '$(windows_foreground)' in front, not the window that came back"
one_window
echo "ok: a second start brought the window to the front, from behind another and minimised, and ended with 0"

# --- 6. Wine's log-in starts the program from the Run value ----------------------------------
keys alt+F4
expect_clean_exit window "$window_pid" 30
program_ended || fail "the program still runs after its window closed"
# The session ends with every process of the prefix; a wineboot without --init, unlike the one
# a new session runs by itself, then starts what the Run keys name, as a log-in on Windows does.
bounded 60 "the prefix's session to end (wineserver -k)" wineserver -k || fail "could not end the session"
bounded 120 "Wine's boot of the prefix (wineboot)" wineboot || fail "wineboot failed"
prefix_processes() {
  local proc
  for proc in /proc/[0-9]*; do
    { tr '\0' '\n' <"$proc/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "${proc#/proc/} $(tr '\0' ' ' <"$proc/cmdline")"; } 2>/dev/null || true
  done
}
eventually 60 program_runs ||
  fail "the log-in did not start the program; the Run value: '$(run_value)'; the prefix runs: $(prefix_processes)"
find_window "Brenvik Restarter" 60
eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
autostarted=$(program_processes)
[[ $autostarted =~ ^[0-9]+$ && $(tr '\0' '\n' <"/proc/$autostarted/cmdline" | head -n 1) == "$windows_program" ]] ||
  fail "no single copy started as $windows_program runs after the log-in: '$autostarted'"
eventually 10 is_shown_and_active "$window" || fail "the started window did not come up active"
focus_log
keys shift+Tab shift+Tab shift+Tab space
expect_log "Autostart disabled\."
[[ -z $(run_value) ]] || fail "unticking left the Run value: $(run_value)"
expect_settings false "System Default"
keys alt+F4
eventually 30 program_ended || fail "the started copy did not end when its window closed"
echo "ok: wineboot started the program from the Run value, where unticking the box removed it"
echo "PASS: the watchdog, the browsers, the extension setup, autostart and the second start under Wine for Ann Lée"

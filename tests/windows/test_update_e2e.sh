#!/usr/bin/env bash
# The whole self-update with real windows, under Wine, as a Windows user meets it. In a fresh
# prefix of its own, on an X server of its own, against the dev service on loopback:
#
# 1. scripts/release makes the NEXT_VERSION release of this tree (its Windows program alone, in
#    a build folder of its own) and its manifest, signed by the test publisher whose installers
#    this build's program accepts; the dev service serves them.
# 2. The real installer (this build's, VERSION) installs the program silently and starts it.
#    Published first: an earlier release's genuine installer, then NEXT_VERSION re-signed by
#    another publisher. Each time the window logs the new version, downloads it, asks, is
#    answered Yes in its real question box, and shows the "Update failed" box, while VERSION
#    runs on.
# 3. Published then: the release. Answered Yes, VERSION ends, the installer replaces it and starts
#    NEXT_VERSION, whose own version check reaches the service as BrenvikRestarter/NEXT_VERSION;
#    the installed files are NEXT_VERSION's, and no process runs VERSION's program any more.
#
# The boxes' texts are read through the clipboard: a message box of Qt's Windows build copies
# its title and text on Ctrl+C, and Wine hands the clipboard to X, where xclip reads it.
#
#   test_update_e2e.sh RELEASE_SCRIPT RELEASE_BUILD DEV_SERVICE INSTALLER OLDER_INSTALLER PKI
#                      TRUST_ROOT PRODUCT_VERSION VERSION OLDER_VERSION NEXT_VERSION PUBLISHER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/../e2e/lib.sh"
# shellcheck source=tests/windows/wine_session.sh
source "$here/wine_session.sh"
# shellcheck source=tests/windows/wine_desktop.sh
source "$here/wine_desktop.sh"

release_script=$1 release_build=$2 service=$3 installer=$4 older_installer=$5 pki=$6
trust_root=$7 product_version=$8 version=$9 older_version=${10} next_version=${11}
publisher=${12}
require_tools Xvfb xdotool xclip wine winepath osslsigncode jq

downloads=$work/downloads
mkdir -p "$downloads/older" "$downloads/other"
start_dev_service "$service" --user ann=active --request-log "$work/requests.log" \
  --manifest-file "$work/manifest.json" --downloads "$downloads"

# --- The releases the service offers ------------------------------------------------------------
# Each in a folder of downloads/ with its manifest, restarter-version.json, which names version
# NEXT_VERSION and the folder's BrenvikRestarterSetup.exe; publish NAME serves that manifest.
# The release itself, made by scripts/release from this tree.
bash "$release_script" --only windows --version "$next_version" \
  --windows-cert "$pki/publisher.pem" --windows-key "$pki/publisher.key" \
  --windows-build "$release_build" "$origin/downloads/release" "$downloads/release" \
  >"$work/release.log" 2>&1 || fail "scripts/release could not make the $next_version release"
[[ -f $downloads/release/BrenvikRestarterSetup.exe ]] || fail "scripts/release made no installer"
# The release's program trusts the publisher that signed it, as this build's program does.
grep -qxF "RESTARTER_UPDATE_PUBLISHER:STRING=$publisher" "$release_build/CMakeCache.txt" ||
  fail "the release's program does not trust its signer \"$publisher\""
# A genuine, signed installer of an earlier release, offered as the update.
cp "$older_installer" "$downloads/older/BrenvikRestarterSetup.exe"
# The release's installer, signed again by another publisher of the trusted authority.
osslsigncode remove-signature -in "$downloads/release/BrenvikRestarterSetup.exe" \
  -out "$work/release-unsigned.exe" >/dev/null || fail "could not take the release's signature off"
osslsigncode sign -certs "$pki/other.pem" -key "$pki/other.key" -h sha256 -n "Brenvik Restarter" \
  -in "$work/release-unsigned.exe" -out "$downloads/other/BrenvikRestarterSetup.exe" >/dev/null ||
  fail "could not sign the release as another publisher"
for name in older other; do
  bash "$release_script" --manifest-only --version "$next_version" "$origin/downloads/$name" \
    "$downloads/$name" >>"$work/release.log" 2>&1 || fail "scripts/release wrote no manifest for $name"
done
publish() {
  cp "$downloads/$1/restarter-version.json" "$work/manifest.json.part"
  mv "$work/manifest.json.part" "$work/manifest.json"
}

# Only now the prefix, whose home folder is the test's: scripts/release found Qt for Windows in
# the user's cache.
wine_desktop_start
# The test authority that signs the installers, a trusted root of this prefix.
wine "$trust_root" >"$work/trust-root.log" 2>&1 || fail "the test authority could not be trusted"

# --- Reading the windows ------------------------------------------------------------------------
# clipboard_after WINDOW KEY...: clicks into WINDOW's top left corner (the keyboard goes to a Wine
# window only after a click), presses the keys and prints the clipboard, without CRs.
clipboard_after() {
  local target=$1
  shift
  click_into "$target" 8 8
  timeout 10 xdotool key --delay 100 "$@" 2>>"$work/xdotool.err" ||
    fail "the keys $* were not sent within 10s"
  timeout 5 xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true
}
# box_text WINDOW: a message box's title and text, as it copies them on Ctrl+C.
box_text() { clipboard_after "$1" ctrl+c; }
# The log, copied from the log view, the last widget in the tab order after the user name entry,
# where the focus is.
log_text() { clipboard_after "$window" shift+Tab ctrl+a ctrl+c; }
log_shows() { log_text | grep -qF -- "$1"; }
box_shows() { box_text "$1" | grep -qxF -- "$2"; }
version_requests() { # USER_AGENT_VERSION: the version checks that came as that version
  grep -c $'^GET\t/api/restarter-version.php\tBrenvikRestarter/'"$1"'$' "$work/requests.log" || true
}
version_requested() { (($(version_requests "$1") >= $2)); }

update_question="Brenvik Restarter $next_version has been downloaded and is ready to install."
failure_text="Couldn't install the update — the current version keeps running as-is."
# answer_the_update_with_yes: the question box, its title and first line checked, answered Yes.
# $window stays the main window.
answer_the_update_with_yes() {
  local main=$window question
  find_window "Update available" 60
  question=$window
  window=$main
  eventually 15 box_shows "$question" "Update available" ||
    fail "the question box is not titled \"Update available\": $(box_text "$question")"
  box_shows "$question" "$update_question" ||
    fail "the question box does not say \"$update_question\": $(box_text "$question")"
  # Y is the Yes button's key, wherever the focus is.
  click_into "$question" 8 8
  timeout 10 xdotool key y 2>>"$work/xdotool.err" || fail "the answer was not sent within 10s"
}
# expect_refusal MAIN_WINDOW PID REASON: the "Update failed" box with its text and REASON, which
# is closed; the program still runs with its window.
expect_refusal() {
  local main=$1 pid=$2 reason=$3 text
  find_window "Update failed" 60
  eventually 15 box_shows "$window" "Update failed" ||
    fail "the error box's title is not \"Update failed\": $(box_text "$window")"
  text=$(box_text "$window")
  grep -qxF "$failure_text" <<<"$text" ||
    fail "the error box does not begin with \"$failure_text\": $text"
  grep -qxF "$reason" <<<"$text" || fail "the error box does not name the reason \"$reason\": $text"
  timeout 10 xdotool key Return 2>>"$work/xdotool.err" ||
    fail "the error box's answer was not sent within 10s"
  eventually 10 bash -c '! xdotool search --onlyvisible --name "^Update failed\$" >/dev/null' ||
    fail "the error box did not close"
  ! ended "$pid" || fail "version $version ended after the refused update"
  xdotool getwindowname "$main" >/dev/null 2>&1 || fail "version $version's window is gone"
  window=$main
}
close_program() { # WINDOW
  click_into "$1" 310 5
  xdotool key --window "$1" alt+F4 2>>"$work/xdotool.err"
}

# --- Version VERSION, installed by the real installer --------------------------------------------
mkdir -p "$profile/.brenvik-restarter"
printf '{"username": "ann", "base_url": "%s", "extension_prompted": true}' "$origin" \
  >"$profile/.brenvik-restarter/config.json"
installed=$profile/AppData/Local/Programs/Brenvik\ Restarter/BrenvikRestarter.exe

# An earlier release is offered. The installer starts the program when it is done.
publish older
wine "$installer" /S >"$work/install.log" 2>&1 || fail "the $version installer failed"
windows_installed=$(winepath -w "$installed" 2>/dev/null) || fail "no Windows path for $installed"
installed_version() { wine "$product_version" "$windows_installed" 2>/dev/null | tr -d '\r'; }
[[ $(installed_version) == "$version" ]] ||
  fail "the installed program is version '$(installed_version)', not $version"
find_window "Brenvik Restarter" 60
first_pid=$(xdotool getwindowpid "$window") || fail "the window names no process"
answer_the_update_with_yes
expect_refusal "$window" "$first_pid" \
  "The downloaded installer was not started: it is version $older_version, which is not newer than the running version $version."
eventually 15 log_shows "Version $next_version is available — downloading in the background..." ||
  fail "the log does not show the download: $(log_text)"
log_shows "Version $next_version downloaded and ready to install." ||
  fail "the log does not show the finished download: $(log_text)"
close_program "$window"
eventually 30 ended "$first_pid" || fail "version $version did not end when its window was closed"

# Then the release, signed by another publisher. From here on the program is started as the
# Start-menu entry starts it, by its Windows path, and watched.
publish other
start_windows_program other "$windows_installed"
find_window "Brenvik Restarter" 60
answer_the_update_with_yes
expect_refusal "$window" "$program_pid" \
  "The downloaded installer was not started: it is signed by \"CN=Someone Else, O=Someone Else, C=NO\", not by \"CN=Brenvik Test Publisher, O=Brenvik Test, C=NO\"."
close_program "$window"
expect_clean_exit other "$program_pid" 30

# --- The release -------------------------------------------------------------------------------
publish release
# The program's file as /proc/PID/maps names it: device (major:minor, hexadecimal) and inode.
image_of() { local major minor inode; read -r major minor inode < <(stat -c '%Hd %Ld %i' "$1"); printf '%02x:%02x %s' "$major" "$minor" "$inode"; }
# processes_mapping IMAGE: the processes of the prefix that map that file (Wine maps a program's
# image from its file), one a line.
processes_mapping() {
  local proc
  for proc in /proc/[0-9]*; do
    { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    awk -v image="$1" '$4 " " $5 == image { found = 1 } END { exit !found }' "$proc/maps" 2>/dev/null &&
      echo "${proc#/proc/}"
  done
  return 0
}
old_image=$(image_of "$installed")
# Held open, the old file keeps its inode once the installer has removed it, so that the new
# file cannot be given the same one.
exec {old_file}<"$installed"
start_windows_program old "$windows_installed"
old_pid=$program_pid
find_window "Brenvik Restarter" 60
processes_mapping "$old_image" | grep -qxF "$old_pid" ||
  fail "the running version $version is not seen mapping its program ($old_image)"
answer_the_update_with_yes
# The program ends as its window closes, once it has started the installer.
expect_clean_exit old "$old_pid" 60
old_requests=$(version_requests "$version")
grep -q $'^GET\t/downloads/release/BrenvikRestarterSetup.exe\tBrenvikRestarter/'"$version"'$' \
  "$work/requests.log" || fail "the release's installer was not downloaded from the service"

eventually 120 version_requested "$next_version" 1 ||
  fail "no version check of $next_version reached the service after the update"
find_window "Brenvik Restarter" 60
new_pid=$(xdotool getwindowpid "$window") || fail "the new window names no process"
[[ $new_pid != "$old_pid" ]] || fail "the window is still version $version's"
[[ $(installed_version) == "$next_version" ]] ||
  fail "the installed program is version '$(installed_version)', not $next_version"
new_image=$(image_of "$installed")
[[ $new_image != "$old_image" ]] || fail "the installed program is the file version $version ran from"
# Nothing of the old version runs: no process maps its program's file, and no version check of
# it came after its end.
running_old=$(processes_mapping "$old_image")
[[ -z $running_old ]] || fail "processes $running_old still run version $version's program"
(($(version_requests "$version") == old_requests)) ||
  fail "a version check of $version came after the update"
[[ $(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\BrenvikRestarter' \
  /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '$1 == "DisplayVersion" { print $3 }') == "$next_version" ]] ||
  fail "the installed-apps entry does not name version $next_version"

exec {old_file}<&-

close_program "$window"
eventually 30 ended "$new_pid" || fail "version $next_version did not end when its window was closed"
echo "PASS: $version updated itself to $next_version, made by scripts/release, through its real windows; the earlier and the foreign installers were refused"

# shellcheck shell=bash
# The Windows program as a user meets it, under Wine, for end-to-end scripts: an X server of its
# own, a fresh prefix booted on it with its own home, the program installed by the build's own
# install rules, its window found, clicked into, photographed, and every process of the prefix
# ended at exit. Source it after tests/e2e/lib.sh and tests/windows/wine_session.sh.
#
#   wine_desktop_start [SCREEN]   Xvfb (tests/e2e/lib.sh), a home folder in the work folder and a
#                                 prefix booted on that display; sets $profile, the Unix path of
#                                 the Windows user's profile folder (C:\users\NAME)
#   install_program CMAKE BUILD_DIR [FOLDER]   cmake --install BUILD_DIR --strip into FOLDER,
#                                 by default one in the work folder; sets $program, the
#                                 installed BrenvikRestarter.exe
#   start_windows_program NAME EXE [ARGUMENTS...]   under Wine, watched as start_program does
#   find_window TITLE [SECONDS]   waits for a shown window of exactly that title; sets $window
#   shown_windows TITLE           the shown windows of exactly that title, one a line
#   click_into WINDOW X Y         a click at X,Y inside WINDOW
#   window_colours WINDOW FILE    a picture of WINDOW in FILE, and its colours with the number of
#                                 pixels of each, one "COUNT #RRGGBB" a line, most first
#
# Xvfb has no window manager: a Wine window has no frame, and it takes the keyboard only after a
# click into it (click_into). Under tests/e2e/lib.sh's start_openbox a window is framed and
# takes the keyboard when it is shown or activated, as on a desktop.

wine_desktop_start() {
  start_xvfb "${1:-1024x768x24}"
  # Wine links the profile's Documents, Desktop and the like to folders of the Unix home.
  export HOME=$work/home
  mkdir -p "$HOME"
  at_exit wine_prefix_end
  wine_prefix_start "$work/prefix" || fail "the Wine prefix $work/prefix could not be set up"
  profile=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}
  [[ -d $profile ]] || fail "the booted prefix has no profile folder $profile"
}

install_program() {
  local folder=${3:-$work/install}
  "$1" --install "$2" --prefix "$folder" --strip >"$work/install.log" 2>&1 ||
    fail "cmake --install $2 failed"
  program=$folder/bin/BrenvikRestarter.exe
  [[ -f $program ]] || fail "the installation holds no $program"
}

start_windows_program() {
  local name=$1
  shift
  start_program "$name" wine "$@"
}

find_window() {
  eventually "${2:-60}" window_titled "$1" || fail "no window titled '$1' appeared within ${2:-60}s"
}

# window_titled TITLE: sets $window to a shown window of exactly that title, if there is one.
window_titled() {
  window=$(shown_windows "$1" | head -n 1)
  [[ -n $window ]]
}

# shown_windows TITLE: the shown windows of exactly that title, one a line. xdotool ends with an
# X error when a window it walks past vanishes meanwhile, as the windows Wine makes and drops
# while a program starts do: such a search is made again.
shown_windows() {
  local found tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    if found=$(timeout 10 xdotool search --onlyvisible --name "^$1\$" 2>"$work/search.err") ||
      ! grep -q '^X Error' "$work/search.err"; then
      [[ -z $found ]] || echo "$found"
      return 0
    fi
  done
  fail "xdotool could not search the windows ($tries tries): $(cat "$work/search.err")"
}

click_into() {
  xdotool mousemove --window "$1" "$2" "$3" click 1 || fail "could not click into window $1"
}

window_colours() {
  import -window "$1" "$2" || fail "could not take a picture of window $1"
  convert "$2" -format %c histogram:info:- |
    sed -n 's/^ *\([0-9]*\):.* \(#[0-9A-F]\{6\}\).*/\1 \2/p' | sort -rn
}

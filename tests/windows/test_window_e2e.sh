#!/usr/bin/env bash
# The real window under Wine, as a Windows user meets it. BrenvikRestarter.exe, installed by the
# build's own install rules (Qt's DLLs, the platform plugin, the C++ runtime and resources\
# beside it), starts in a fresh prefix with a home of its own, as a packaged run, against the
# dev service on loopback: its window opens at 620 x 640 with its title, the icon from
# resources\icon.png and the theme's colours; its start-up version check reaches the service
# through WinHTTP; and after a click into the window (a Wine window without a window manager
# takes the keyboard only then) Alt+F4 closes it and the program ends with status 0.
#
#   test_window_e2e.sh CMAKE BUILD_DIR DEV_SERVICE ICON_PNG VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/../e2e/lib.sh"
# shellcheck source=tests/windows/wine_session.sh
source "$here/wine_session.sh"
# shellcheck source=tests/windows/wine_desktop.sh
source "$here/wine_desktop.sh"

cmake=$1 build=$2 service=$3 icon=$4 version=$5
require_tools Xvfb xdotool xprop import convert compare wine

install_program "$cmake" "$build"
wine_desktop_start
start_dev_service "$service" --user ann=active --request-log "$work/requests.log"
mkdir -p "$profile/.brenvik-restarter"
# Asked once already about the extension, so that the window is the only one.
printf '{"username": "ann", "base_url": "%s", "extension_prompted": true}' "$origin" \
  >"$profile/.brenvik-restarter/config.json"

start_windows_program window "$program"
window_pid=$program_pid
find_window "Brenvik Restarter"

eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
[[ "${WIDTH}x${HEIGHT}" == 620x640 ]] || fail "the window opened at ${WIDTH}x${HEIGHT}, not 620x640"

# The icon: Wine hands the window's icons to X as _NET_WM_ICON (width, height, then ARGB
# pixels, for each size). Each must be icon.png at that size, give or take the scaling.
xprop -id "$window" -notype 32c _NET_WM_ICON >"$work/icon.prop" ||
  fail "could not read the window's _NET_WM_ICON"
icons=$(awk -v dir="$work" '
  { sub(/^[^=]*= */, ""); gsub(/,/, " "); for (i = 1; i <= NF; i++) v[n++] = $i }
  END {
    p = 0
    while (p + 2 <= n) {
      w = v[p]; h = v[p + 1]; p += 2
      if (w < 1 || h < 1 || p + w * h > n) exit 1
      file = dir "/icon-" w ".ppm"
      printf "P3\n%d %d\n255\n", w, h > file
      for (i = 0; i < w * h; i++) {
        a = int(v[p] / 16777216); r = int(v[p] / 65536) % 256
        g = int(v[p] / 256) % 256; b = v[p] % 256; p++
        # On the window colour, as the title bar of a desktop shows it.
        printf "%d %d %d\n", (r * a + 7 * (255 - a)) / 255, (g * a + 8 * (255 - a)) / 255,
          (b * a + 11 * (255 - a)) / 255 > file
      }
      close(file)
      print w
    }
  }' "$work/icon.prop") || fail "the window's _NET_WM_ICON is not a list of icons: $(head -c 200 "$work/icon.prop")"
[[ -n $icons ]] || fail "the window has no icon"
for size in $icons; do
  convert "$icon" -background '#07080b' -flatten -resize "${size}x${size}!" "$work/expected-$size.ppm"
  # Normalised root mean square error: a few per cent for the same picture scaled by two
  # different filters, far more for another picture (Wine's default icon, say).
  difference=$( (compare -metric RMSE "$work/icon-$size.ppm" "$work/expected-$size.ppm" null: 2>&1 || true) |
    sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
  awk -v d="$difference" 'BEGIN { exit !(d != "" && d < 0.08) }' ||
    fail "the window's ${size}x${size} icon is not resources/icon.png (RMSE ${difference:-?})"
done

# The theme's colours: the body, the header band and the log view, the fields, START's face.
window_colours "$window" "$work/window.png" >"$work/colours.txt"
area=$((WIDTH * HEIGHT))
pixels() { awk -v c="$1" '$2 == c { print $1; found = 1 } END { if (!found) print 0 }' "$work/colours.txt"; }
expect_share() { # COLOUR NAME AT_LEAST_PER_MILLE
  local count
  count=$(pixels "$1")
  ((count * 1000 >= area * $3)) ||
    fail "$2 ($1) covers $count of $area pixels, less than $3 per mille: the theme is not applied"
}
expect_share '#07080B' "the body, COLOR_BG" 300
expect_share '#12151B' "the header band and the log view, COLOR_SURFACE" 100
expect_share '#1B1F27' "the entries and the drop-down, COLOR_SURFACE_ALT" 30
expect_share '#F7A81E' "START and the section headings, COLOR_PRIMARY" 5
[[ $(convert "$work/window.png" -format '%[hex:p{3,3}]' info:) == 12151B* ]] ||
  fail "the window's top left corner is not the header band's COLOR_SURFACE"

# The version check at start-up, through WinHTTP, with the program's User-Agent.
eventually 20 grep -q $'^GET\t/api/restarter-version.php\tBrenvikRestarter/'"$version"'$' "$work/requests.log" ||
  fail "the version check did not reach the dev service"

click_into "$window" 310 5
xdotool key --window "$window" alt+F4
expect_clean_exit window "$window_pid" 30
echo "PASS: the window under Wine at 620x640 with its title, icon and colours, closed with status 0"

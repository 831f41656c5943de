#!/usr/bin/env bash
# One check of the Linux packages in OUT_DIR (made by make_packages.sh):
#   check_linux_package.sh contents|desktop_entry|metainfo|lintian OUT_DIR
set -euo pipefail

check=$1
out=$2
app_id=com.brenvik.restarter

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || fail "this check needs $1 (scripts/setup installs it)"; }

# the_one GLOB: the single file in OUT_DIR matching GLOB.
the_one() {
  # shellcheck disable=SC2206 # the pattern is meant to glob
  local matches=("$out"/$1)
  [[ ${#matches[@]} -eq 1 && -f ${matches[0]} ]] ||
    fail "expected one $1 in $out, found: ${matches[*]}"
  printf '%s\n' "${matches[0]}"
}
deb=$(the_one 'brenvik-restarter_*.deb')
tgz=$(the_one 'brenvik-restarter-*.tar.gz')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
share=$work/root/usr/share

case "$check" in
  contents)
    # The packaged layout the program recognises, and the desktop files beside it.
    expected=(
      usr/bin/BrenvikRestarter
      usr/share/brenvik-restarter/icon.png
      usr/share/brenvik-restarter/browser-extension/manifest.json
      usr/share/brenvik-restarter/browser-extension/manifest.firefox.json
      "usr/share/applications/$app_id.desktop"
      "usr/share/metainfo/$app_id.metainfo.xml"
      usr/share/doc/brenvik-restarter/copyright
      usr/share/doc/brenvik-restarter/changelog.gz
    )
    for size in 16 22 24 32 48 64 128 256 512; do
      expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
    done
    for file in "${expected[@]}"; do
      [[ -f $work/root/$file ]] || fail "the .deb lacks /$file"
    done
    [[ -x $work/root/usr/bin/BrenvikRestarter ]] || fail "/usr/bin/BrenvikRestarter is not executable"
    # Each theme icon is the size its folder names.
    for size in 16 22 24 32 48 64 128 256 512; do
      icon=$share/icons/hicolor/${size}x${size}/apps/$app_id.png
      [[ $(file -b "$icon") == "PNG image data, $size x $size, "* ]] ||
        fail "$icon is $(file -b "$icon"), expected a $size x $size PNG"
    done
    # The autostart entry is written per user by the program, never installed system-wide.
    if find "$work/root" -path '*autostart*' | grep -q .; then
      fail "the .deb installs an autostart entry: $(find "$work/root" -path '*autostart*')"
    fi
    # Dependencies come from dpkg-shlibdeps: the Qt and libcurl the program links.
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libqt6widgets6 libcurl4 libzip4 libc6; do
      [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
    done
    # A Wayland desktop runs the window natively with Qt's Wayland platform, which the
    # package recommends; without it the window runs through XWayland.
    recommends=$(dpkg-deb -f "$deb" Recommends)
    [[ ,$recommends, == *[,\ ]qt6-wayland[,\ ]* ]] || fail "Recommends lacks qt6-wayland: '$recommends'"
    # The .tar.gz holds the same tree (minus /usr) under one top folder.
    tar -xzf "$tgz" -C "$work"
    top=$(tar -tzf "$tgz" | cut -d/ -f1 | sort -u)
    [[ $top != *$'\n'* ]] || fail "the .tar.gz has more than one top folder: $top"
    (cd "$work/root/usr" && find . -type f | sort) >"$work/deb-files"
    (cd "$work/$top" && find . -type f | sort) >"$work/tgz-files"
    diff -u "$work/deb-files" "$work/tgz-files" || fail "the .tar.gz and the .deb hold different files"
    echo "PASS: both packages hold the packaged layout; Depends: $depends; Recommends: $recommends"
    ;;
  desktop_entry)
    need desktop-file-validate
    entry=$share/applications/$app_id.desktop
    desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
    # Its command and icon name what the package installs.
    grep -qx 'Exec=BrenvikRestarter' "$entry" || fail "unexpected Exec line in $entry"
    grep -qx "Icon=$app_id" "$entry" || fail "unexpected Icon line in $entry"
    echo "PASS: the menu entry validates"
    ;;
  metainfo)
    need appstreamcli
    metainfo=$share/metainfo/$app_id.metainfo.xml
    appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli refused $metainfo"
    version=$(dpkg-deb -f "$deb" Version)
    grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\"/>" "$metainfo" ||
      fail "$metainfo names no release $version with a date"
    echo "PASS: the metainfo validates and names release $version"
    ;;
  lintian)
    need lintian
    # Errors fail the check; warnings and the rest are shown for the release notes.
    lintian --fail-on error --display-info "$deb" || fail "lintian reports errors for $deb"
    echo "PASS: lintian reports no errors"
    ;;
  *)
    echo "usage: check_linux_package.sh contents|desktop_entry|metainfo|lintian OUT_DIR" >&2
    exit 2
    ;;
esac

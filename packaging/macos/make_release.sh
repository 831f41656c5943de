#!/usr/bin/env bash
# The macOS release, on a Mac with Xcode's command-line tools, vcpkg and Qt's macdeployqt:
#   packaging/macos/make_release.sh "Developer ID Application: Brenvik AS (TEAMID)" NOTARY_PROFILE
# NOTARY_PROFILE is a keychain profile made once with `xcrun notarytool store-credentials`.
# Builds the bundle, deploys Qt into it, signs it with the hardened runtime, has it notarised
# and stapled, and writes build-macos/brenvik-restarter-macos.zip, the update archive: the
# folder BrenvikRestarter.app at its top, Unix modes kept, and no symbolic links, since the
# program's update step writes links as plain files and would then refuse the bundle's signature.
# Untested on the Linux machines this project is developed on (docs/releasing.md, "macOS").
set -euo pipefail

identity=$1
notary_profile=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-macos
stage=$build/stage
app=$stage/BrenvikRestarter.app
: "${VCPKG_ROOT:?set VCPKG_ROOT to the vcpkg checkout}"

# vcpkg's default macOS triplets build static libraries: Qt and the rest are linked into the
# executable, so the bundle holds no frameworks and so none of their Versions/Current links.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRESTARTER_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$VCPKG_ROOT/scripts/buildsystems/vcpkg.cmake" \
  -DCMAKE_OSX_DEPLOYMENT_TARGET=11.0
cmake --build "$build"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage"

# Whatever Qt still needs at run time (with a dynamic Qt: its frameworks and plugins).
macdeployqt "$app" -always-overwrite

# The update step would turn links into plain files; stop here rather than ship them.
links=$(find "$app" -type l)
if [[ -n $links ]]; then
  echo "The bundle holds symbolic links, which the update archive must not contain:" >&2
  echo "$links" >&2
  exit 1
fi

# Inside out: nested code first, then the bundle, all with the hardened runtime and a timestamp.
find "$app/Contents" \( -name '*.dylib' -o -name '*.so' -o -name '*.framework' \) -print0 |
  sort -rz | xargs -0 -r codesign --force --options runtime --timestamp --sign "$identity"
codesign --force --options runtime --timestamp --sign "$identity" "$app"
codesign --verify --deep --strict --verbose=2 "$app"

# Notarisation: Apple's service checks the signed bundle; the ticket is then stapled to it.
ditto -c -k --keepParent "$app" "$build/notarize.zip"
xcrun notarytool submit "$build/notarize.zip" --keychain-profile "$notary_profile" --wait
xcrun stapler staple "$app"
spctl --assess --type execute --verbose "$app"

# The update archive: zip stores each entry's Unix mode; -y is left out on purpose, and the
# check above made sure that there is no link to store.
rm -f "$build/brenvik-restarter-macos.zip"
(cd "$stage" && zip -r -X -q "$build/brenvik-restarter-macos.zip" BrenvikRestarter.app)
echo "Wrote $build/brenvik-restarter-macos.zip"

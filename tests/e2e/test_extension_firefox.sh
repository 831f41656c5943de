#!/usr/bin/env bash
# The companion extension in headless Firefox, loaded as a temporary add-on from the Firefox
# copy the program's Set up button builds, against the dev service's surf page:
# - the page's request opens the site in a real tab of the extension's own;
# - Firefox stops the idle background script (an event page) after a second here, and the
#   background script started afresh still uses that tab for the page's second site;
# - a copy whose content script forges tab ids cannot make the extension navigate a tab it did
#   not open for the page.
# Firefox is driven over WebDriver BiDi (bidi_driver.mjs) and talks only to loopback.
# Usage: test_extension_firefox.sh DEV_SERVICE INSTALL_EXTENSION BIDI_DRIVER
# Exits 77 (reported by ctest as skipped) when Firefox is not installed, except under CI=true,
# where that is an install fault.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

service=$1
install_extension=$2
driver=$3

firefox=$(command -v firefox || true)
[[ -n $firefox ]] || missing_prerequisite "firefox is not installed" "scripts/packages/firefox.txt"
command -v node >/dev/null || missing_prerequisite "node is not installed" "the machine's Node.js"

# shellcheck source=tests/e2e/firefox.sh
source "$(dirname "$0")/firefox.sh"

mkdir -p "$work/home"
HOME="$work/home" "$install_extension" >"$work/copies" 2>"$work/install.err" ||
  fail "the extension copies were not built"
extension=$(sed -n 's/^firefox //p' "$work/copies")
[[ -f $extension/manifest.json ]] || fail "the Firefox copy has no manifest.json"

start_dev_service "$service" --user ann=active --request-log "$work/requests.log"
surf_url="$origin/surf/ann"
site_prefix="$origin/dev/sites/"

browser_pid=

# start_firefox NAME [user.js LINES...]: headless Firefox on about:blank with a fresh profile,
# and a WebDriver BiDi session on it.
start_firefox() {
  local name=$1
  shift
  local profile="$work/profile-$name"
  firefox_profile "$profile" "$@"
  mkdir -p "$work/home-$name"
  HOME="$work/home-$name" "$firefox" --headless --no-remote --profile "$profile" \
    --remote-debugging-port=0 about:blank >"$work/firefox-$name.log" 2>&1 &
  browser_pid=$!
  pids+=("$browser_pid")
  bidi_connect "$profile" "$driver"
}

stop_firefox() {
  bidi_close
  kill "$browser_pid" 2>/dev/null || true
  wait "$browser_pid" 2>/dev/null || true
}

# install_extension DIR: loads DIR as a temporary add-on, and waits until its content script
# runs in newly loaded pages: Firefox reports the add-on installed before every content process
# knows about it, and a surf page loaded in that gap shows its sites in its frame.
install_extension() {
  bidi install "$1"
  [[ $reply == restarter-companion@brenvik.example ]] || fail "installed an add-on with the id '$reply'"
  content_script_answers() { bidi answers "$origin/surf/"; [[ $reply == true ]]; }
  eventually 30 content_script_answers || fail "the extension's content script never ran in a /surf/ page"
}

tabs() { firefox_tabs; }
tab_open() { tabs | grep -qxF "$1"; }
site_tab_open() { tabs | grep -q "^${site_prefix}[0-9]*$"; }
requested_since() { tail -n +"$1" "$work/requests.log" | grep -q $'^GET\t'"$2"$'\t'; }

# --- the page's request opens a real tab; a restarted background script keeps using it ------
# The Firefox copy as built, with one line added at the end of its background script that
# reports each start of the script to the dev service, so the test sees it stop and start.
cp -R "$extension" "$work/watched-extension"
printf '\n// Added by the test.\nfetch("%s/dev/sites/3?background-started", { mode: "no-cors" }).catch(() => {});\n' \
  "$origin" >>"$work/watched-extension/background.js"
background_starts() { grep -c $'^GET\t/dev/sites/3?background-started\t' "$work/requests.log" || true; }

start_firefox extension 'user_pref("extensions.background.idle.timeout", 1000);'
install_extension "$work/watched-extension"
bidi navigate "$surf_url"
eventually 30 tab_open "$surf_url" || fail "the surf page did not open: $(tabs)"
eventually 30 site_tab_open || fail "the extension opened no tab for the site: $(tabs)"
tab_open "$surf_url" || fail "the surf page tab is gone: $(tabs)"
grep -q $'^GET\t/dev/sites/1\t.*Firefox/' "$work/requests.log" ||
  fail "the first site was not requested by Firefox"
(($(background_starts) >= 1)) || fail "the background script never reported its start"
# The page moves on to its second site after 20 s; the background script has stopped by then.
eventually 40 requested_since 1 /dev/sites/2 || fail "the page never showed its second site"
eventually 10 tab_open "${site_prefix}2" || fail "the second site is not in a tab: $(tabs)"
[[ $(tabs | wc -l) == 2 ]] ||
  fail "the extension opened another tab after its background script restarted: $(tabs)"
(($(background_starts) >= 2)) ||
  fail "the background script was not stopped and started again (starts: $(background_starts))"
stop_firefox

# --- a surf page renderer cannot steer the extension to other tabs --------------------------
# As in the Chromium test: once the content script has learnt its site tab's id, it names the
# ids below it (among them the other tab's) in requests of its own, then sends a marker. The
# other tab must keep its page.
cp -R "$extension" "$work/forging-extension"
cat "$(dirname "$0")/forging_content.js" >>"$work/forging-extension/content.js"
other_url="$origin/dev/sites/3?other-tab"
forged_done() { grep -q $'^GET\t/dev/sites/2?forged-done\t' "$work/requests.log"; }
start_firefox forging
install_extension "$work/forging-extension"
bidi navigate "$other_url"
eventually 30 tab_open "$other_url" || fail "the other tab did not open: $(tabs)"
bidi open "$surf_url"
eventually 30 tab_open "$surf_url" || fail "the surf page did not open: $(tabs)"
if ! eventually 30 forged_done; then
  tab_open "$other_url" || fail "a forged tab id navigated another tab: $(tabs)"
  fail "the forged requests were not all answered: $(tabs)"
fi
tab_open "$other_url" || fail "a forged tab id navigated another tab: $(tabs)"
tab_open "$surf_url" || fail "a forged tab id navigated the surf page: $(tabs)"
(($(tabs | wc -l) <= 4)) || fail "the extension did not reuse its site tab: $(tabs)"
stop_firefox

echo "PASS: the extension worked in Firefox"

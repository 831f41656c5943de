#!/usr/bin/env bash
# The companion extension in a real browser: headless Chromium opens the dev service's surf
# page three times. Without the extension the page shows its first site in a frame and no other
# tab appears; with the extension loaded, the page's request reaches the extension, which opens
# the site in a real tab of its own, and keeps using that tab after its service worker was
# stopped. A copy of the extension whose content script forges tab ids shows that the page
# cannot make the extension navigate tabs it did not open for it. Tabs and workers are read
# through the DevTools endpoints /json/list, /json/new and /json/close.
# Chromium talks only to the dev service on loopback.
# Usage: test_extension_chromium.sh DEV_SERVICE EXTENSION_DIR
# Without Chromium: fails under CI=true, where that is an install fault of scripts/setup, and
# exits 77 (reported by ctest as skipped) elsewhere.
set -euo pipefail

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

service=$1
extension=$2

chromium=$(command -v chromium || command -v chromium-browser || true)
[[ -n $chromium ]] ||
  missing_prerequisite "chromium is not installed" "scripts/packages/chromium.txt"
require_tools curl

# The extension as the program hands it to the browser: a copy in a folder of its own.
cp -R "$extension" "$work/extension"

start_dev_service "$service" --user ann=active --request-log "$work/requests.log"
surf_url="$origin/surf/ann"
site_prefix="$origin/dev/sites/"

browser_pid=
devtools=

# start_browser NAME URL [CHROMIUM FLAGS...]: starts Chromium on URL with a fresh profile and
# sets $devtools to its DevTools origin.
start_browser() {
  local name=$1 url=$2
  shift 2
  local profile="$work/profile-$name"
  mkdir -p "$profile" "$work/home-$name"
  local flags=(--headless=new --disable-gpu --disable-quic --no-first-run --no-default-browser-check
    --disable-background-networking --disable-component-update --disable-sync
    --disable-default-apps --disable-domain-reliability --disable-client-side-phishing-detection
    --disable-dev-shm-usage --user-data-dir="$profile" --remote-debugging-port=0)
  # Chromium refuses to run as root inside its sandbox.
  [[ $(id -u) == 0 ]] && flags+=(--no-sandbox)
  HOME="$work/home-$name" "$chromium" "${flags[@]}" "$@" "$url" >"$work/chromium-$name.log" 2>&1 &
  browser_pid=$!
  pids+=("$browser_pid")
  eventually 30 test -s "$profile/DevToolsActivePort" || fail "Chromium ($name) did not start"
  devtools="http://127.0.0.1:$(head -n 1 "$profile/DevToolsActivePort")"
}

stop_browser() {
  kill "$browser_pid" 2>/dev/null || true
  stop_within 10 "$browser_pid"
}

# The URLs of the browser's page targets (its tabs), one a line.
tabs() {
  curl -sS --max-time 5 "$devtools/json/list" | tr -d '\n' | sed 's/}/}\n/g' |
    grep '"type": *"page"' | sed -n 's/.*"url": *"\([^"]*\)".*/\1/p'
}

# The DevTools ids of the browser's targets of type $1 (page, worker, service_worker...).
target_ids() {
  curl -sS --max-time 5 "$devtools/json/list" | tr -d '\n' | sed 's/}/}\n/g' |
    grep "\"type\": *\"$1\"" | sed -n 's/.*"id": *"\([^"]*\)".*/\1/p'
}

tab_open() { tabs | grep -qxF "$1"; }
site_tab_open() { tabs | grep -q "^${site_prefix}[0-9]*$"; }
# Requests for a demo site since log line $1.
site_requested_since() { tail -n +"$1" "$work/requests.log" | grep -q $'^GET\t/dev/sites/[0-9]*\t'; }

# --- without the extension: the page shows the site in its frame ---------------------------
start_browser plain "$surf_url"
eventually 30 tab_open "$surf_url" || fail "the surf page did not open: $(tabs)"
eventually 30 site_requested_since 1 || fail "the surf page never showed a site in its frame"
site_tab_open && fail "a site tab opened without the extension: $(tabs)"
[[ $(tabs | wc -l) == 1 ]] || fail "tabs other than the surf page without the extension: $(tabs)"
stop_browser

# --- with the extension: the site opens in a real tab ---------------------------------------
log_mark=$(($(wc -l <"$work/requests.log") + 1))
start_browser extension "$surf_url" --load-extension="$work/extension" \
  --disable-extensions-except="$work/extension"
eventually 30 tab_open "$surf_url" || fail "the surf page did not open: $(tabs)"
eventually 30 site_tab_open || fail "the extension opened no tab for the site: $(tabs)"
tab_open "$surf_url" || fail "the surf page tab is gone: $(tabs)"
site_requested_since "$log_mark" || fail "the site tab never reached the dev service"
grep -q $'^GET\t/dev/sites/1\t.*Chrome/' "$work/requests.log" ||
  fail "the first site was not requested by Chromium"
# The surf page, now a background tab, reports activity from a dedicated worker.
[[ -n $(target_ids worker) ]] || fail "the surf page runs no worker"

# The browser stops an idle extension service worker, and what it kept in memory goes with it.
# Stopped here on purpose, the extension must still know its site tab when the page moves on
# to its second site (after 20 s) and navigate that tab rather than open another.
service_worker=$(target_ids service_worker)
[[ -n $service_worker ]] || fail "the extension's service worker is not running"
curl -sS --max-time 5 "$devtools/json/close/$service_worker" >/dev/null ||
  fail "DevTools did not stop the extension's service worker"
service_worker_stopped() { [[ -z $(target_ids service_worker) ]]; }
eventually 10 service_worker_stopped || fail "the extension's service worker did not stop"
second_site_requested() { tail -n +"$log_mark" "$work/requests.log" | grep -q $'^GET\t/dev/sites/2\t'; }
eventually 40 second_site_requested || fail "the page never showed its second site"
eventually 10 tab_open "${site_prefix}2" || fail "the second site is not in a tab: $(tabs)"
[[ $(tabs | wc -l) == 2 ]] ||
  fail "the extension opened another tab after its service worker was stopped: $(tabs)"
stop_browser

# --- a surf page renderer cannot steer the extension to other tabs --------------------------
# The content script runs in the surf page's renderer, so a renderer taken over by the page
# could send the background script any tab id. This copy of the extension, once it has learnt
# its site tab's id from a first request, names each of the ids below it (among them those of
# the tabs opened before) while another tab is open, then sends one last request as a marker.
# The other tab must keep its page, and the forged requests may only navigate the site tab the
# extension opened itself.
cp -R "$extension" "$work/forging-extension"
cat "$(dirname "$0")/forging_content.js" >>"$work/forging-extension/content.js"
other_url="$origin/dev/sites/3?other-tab"
forged_done() { grep -q $'^GET\t/dev/sites/2?forged-done\t' "$work/requests.log"; }
start_browser forging "$other_url" --load-extension="$work/forging-extension" \
  --disable-extensions-except="$work/forging-extension"
eventually 30 tab_open "$other_url" || fail "the other tab did not open: $(tabs)"
# Headless Chromium takes one address on its command line; the surf page opens in a second tab.
curl -sS --max-time 5 -X PUT "$devtools/json/new?$surf_url" >/dev/null ||
  fail "DevTools did not open the surf page"
eventually 30 tab_open "$surf_url" || fail "the surf page did not open: $(tabs)"
if ! eventually 30 forged_done; then
  tab_open "$other_url" || fail "a forged tab id navigated another tab: $(tabs)"
  fail "the forged requests were not all answered: $(tabs)"
fi
tab_open "$other_url" || fail "a forged tab id navigated another tab: $(tabs)"
tab_open "$surf_url" || fail "a forged tab id navigated the surf page: $(tabs)"
# The other tab, the surf page and the site tab; two site tabs at most, should the page's own
# first request and the forged ones both find no site tab yet.
(($(tabs | wc -l) <= 4)) || fail "the extension did not reuse its site tab: $(tabs)"
stop_browser

echo "PASS: the extension worked in Chromium"

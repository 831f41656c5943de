#!/usr/bin/env bash
# The companion extension in a real browser: headless Chromium opens the dev service's surf
# page twice. Without the extension the page shows its first site in a frame and no other tab
# appears; with the extension loaded, the page's request reaches the extension, which opens the
# site in a real tab of its own. Tabs are read through the DevTools endpoint /json/list.
# Chromium talks only to the dev service on loopback.
# Usage: test_extension_chromium.sh DEV_SERVICE EXTENSION_DIR
# Exits 77 (reported by ctest as skipped) when Chromium is not installed.
set -euo pipefail

service=$1
extension=$2
skip_status=77

chromium=$(command -v chromium || command -v chromium-browser || true)
if [[ -z $chromium ]]; then
  echo "SKIPPED: chromium is not installed (scripts/setup installs it from scripts/packages/chromium.txt)"
  exit "$skip_status"
fi
command -v curl >/dev/null || { echo "FAIL: this test needs curl (scripts/setup installs it)" >&2; exit 1; }

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# The extension as the program hands it to the browser: a copy in a folder of its own.
cp -R "$extension" "$work/extension"

start_dev_service "$service" --user ann=active --request-log "$work/requests.log"
surf_url="$origin/surf/ann"
site_prefix="$origin/dev/sites/"

browser_pid=
devtools=

# start_browser NAME [CHROMIUM FLAGS...]: starts Chromium on the surf page with a fresh profile
# and sets $devtools to its DevTools origin.
start_browser() {
  local name=$1
  shift
  local profile="$work/profile-$name"
  mkdir -p "$profile" "$work/home-$name"
  local flags=(--headless=new --disable-gpu --disable-quic --no-first-run --no-default-browser-check
    --disable-background-networking --disable-component-update --disable-sync
    --disable-default-apps --disable-domain-reliability --disable-client-side-phishing-detection
    --disable-dev-shm-usage --user-data-dir="$profile" --remote-debugging-port=0)
  # Chromium refuses to run as root inside its sandbox.
  [[ $(id -u) == 0 ]] && flags+=(--no-sandbox)
  HOME="$work/home-$name" "$chromium" "${flags[@]}" "$@" "$surf_url" >"$work/chromium-$name.log" 2>&1 &
  browser_pid=$!
  pids+=("$browser_pid")
  eventually 30 test -s "$profile/DevToolsActivePort" || fail "Chromium ($name) did not start"
  devtools="http://127.0.0.1:$(head -n 1 "$profile/DevToolsActivePort")"
}

stop_browser() {
  kill "$browser_pid" 2>/dev/null || true
  wait "$browser_pid" 2>/dev/null || true
}

# The URLs of the browser's page targets (its tabs), one a line.
tabs() {
  curl -sS --max-time 5 "$devtools/json/list" | tr -d '\n' | sed 's/}/}\n/g' |
    grep '"type": *"page"' | sed -n 's/.*"url": *"\([^"]*\)".*/\1/p'
}

tab_open() { tabs | grep -qxF "$1"; }
site_tab_open() { tabs | grep -q "^$site_prefix[0-9]*$"; }
# Requests for a demo site since log line $1.
site_requested_since() { tail -n +"$1" "$work/requests.log" | grep -q $'^GET\t/dev/sites/[0-9]*\t'; }

# --- without the extension: the page shows the site in its frame ---------------------------
start_browser plain
eventually 30 tab_open "$surf_url" || fail "the surf page did not open: $(tabs)"
eventually 30 site_requested_since 1 || fail "the surf page never showed a site in its frame"
site_tab_open && fail "a site tab opened without the extension: $(tabs)"
[[ $(tabs | wc -l) == 1 ]] || fail "tabs other than the surf page without the extension: $(tabs)"
stop_browser

# --- with the extension: the site opens in a real tab ---------------------------------------
log_mark=$(($(wc -l <"$work/requests.log") + 1))
start_browser extension --load-extension="$work/extension" \
  --disable-extensions-except="$work/extension"
eventually 30 tab_open "$surf_url" || fail "the surf page did not open: $(tabs)"
eventually 30 site_tab_open || fail "the extension opened no tab for the site: $(tabs)"
tab_open "$surf_url" || fail "the surf page tab is gone: $(tabs)"
site_requested_since "$log_mark" || fail "the site tab never reached the dev service"
grep -q $'^GET\t/dev/sites/1\t.*Chrome/' "$work/requests.log" ||
  fail "the first site was not requested by Chromium"
stop_browser

echo "extension chromium test passed"

# shellcheck shell=bash disable=SC2154  # $work comes from lib.sh
# Firefox for the end-to-end scripts: a throw-away profile that talks to nothing but loopback,
# and a WebDriver BiDi connection to a running Firefox (bidi_driver.mjs). Source it after lib.sh.

# firefox_profile DIR [user.js LINES...]: a fresh profile in DIR. The remote agent adds its own
# recommended settings (no updates, no telemetry, no first-run pages) when it is switched on.
firefox_profile() {
  local dir=$1
  shift
  mkdir -p "$dir"
  {
    echo 'user_pref("browser.shell.checkDefaultBrowser", false);'
    echo 'user_pref("browser.startup.homepage_override.mstone", "ignore");'
    echo 'user_pref("browser.aboutwelcome.enabled", false);'
    echo 'user_pref("datareporting.policy.dataSubmissionEnabled", false);'
    echo 'user_pref("network.captive-portal-service.enabled", false);'
    echo 'user_pref("network.connectivity-service.enabled", false);'
    printf '%s\n' "$@"
  } >"$dir/user.js"
}

bidi_in=
bidi_out=

# bidi_connect PROFILE DRIVER: waits for the Firefox running on PROFILE with
# --remote-debugging-port to listen, and opens a WebDriver BiDi session on it.
bidi_connect() {
  local profile=$1 driver=$2
  eventually 60 test -s "$profile/WebDriverBiDiServer.json" ||
    fail "Firefox did not start its WebDriver BiDi listener ($profile)"
  local port
  port=$(sed -n 's/.*"ws_port": *\([0-9]*\).*/\1/p' "$profile/WebDriverBiDiServer.json")
  rm -f "$work/bidi-in" "$work/bidi-out"
  mkfifo "$work/bidi-in" "$work/bidi-out"
  node --experimental-websocket --no-warnings "$driver" "ws://127.0.0.1:$port" \
    <"$work/bidi-in" >"$work/bidi-out" 2>>"$work/bidi.err" &
  pids+=($!)
  exec {bidi_in}>"$work/bidi-in" {bidi_out}<"$work/bidi-out"
  # Firefox answers the new session only once it has finished starting, which on a busy
  # machine takes far longer than opening its listener.
  IFS= read -r -t 90 reply <&"$bidi_out" ||
    fail "Firefox opened no WebDriver BiDi session on port $port within 90 s (still starting?)"
  [[ $reply == ready ]] || fail "WebDriver BiDi session refused: $reply"
}

# bidi_close: ends the session; the driver exits.
bidi_close() {
  [[ -n $bidi_in ]] || return 0
  exec {bidi_in}>&- {bidi_out}<&-
  bidi_in=
  bidi_out=
}

# bidi COMMAND [ARGUMENT]: one command of bidi_driver.mjs; its answer in $reply.
reply=
bidi() {
  printf '%s\n' "$*" >&"$bidi_in"
  IFS= read -r -t 60 reply <&"$bidi_out" || fail "Firefox did not answer '$*' within 60 s"
  [[ $reply != ERROR* ]] || fail "Firefox refused '$*': ${reply#ERROR }"
}

# firefox_tabs: the addresses of Firefox's tabs, one a line.
firefox_tabs() {
  bidi urls
  tr ' ' '\n' <<<"$reply" | grep -v '^$' || true
}

#!/usr/bin/env bash
# Smoke test of brenvik-dev-service over HTTPS: status answers, switching states, auto stalling,
# the surf page's escaping, the manifest, downloads with their test hooks, path traversal, the
# request log and a clean stop.
# Usage: test_dev_service.sh SERVICE_EXECUTABLE FIXTURES_DIR
set -euo pipefail

service=$1
ca="$2/test-ca.pem"
cert="$2/server.pem"
key="$2/server.key"

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require_tools curl

# request PATH [curl options...]: sets $status, $body and $headers; returns curl's exit status.
request() {
  local path=$1 rc=0
  shift
  status=$(curl -sS --cacert "$ca" --max-time 10 -D "$work/headers" -o "$work/body" \
    -w '%{http_code}' "$@" "$origin$path") || rc=$?
  body=$(tr -d '\0' <"$work/body") # downloads are binary; the file itself is compared
  headers=$(tr -d '\r' <"$work/headers")
  return $rc
}

expect_status() { [[ $status == "$1" ]] || fail "$2: status $status, expected $1 (body: $body)"; }
expect_body_has() { [[ $body == *"$1"* ]] || fail "$2: body lacks $1 (body: $body)"; }
expect_body_lacks() { [[ $body != *"$1"* ]] || fail "$2: body holds $1 (body: $body)"; }
expect_header() { grep -qix "$1" <<<"$headers" || fail "$2: no header '$1' in: $headers"; }

# --- fixtures -------------------------------------------------------------------------------
mkdir -p "$work/downloads/sub"
# Larger than two 256 KiB pieces, so streaming crosses piece boundaries.
head -c 700000 /dev/urandom >"$work/downloads/sub/update.bin"
echo "SECRET-OUTSIDE" >"$work/outside.txt"
ln -s "$work/outside.txt" "$work/downloads/escape"
printf '%s' '{"version": "9.0.0", "notes": "first"}' >"$work/manifest.json"

start_dev_service "$service" --cert "$cert" --key "$key" \
  --user alice=active --user bob=stalled --user carol=auto --stall-after 1 \
  --manifest-file "$work/manifest.json" --downloads "$work/downloads" \
  --request-log "$work/requests.log"
[[ $origin =~ ^https://127\.0\.0\.1:[0-9]+$ ]] || fail "no usable 'listening on' line: '$origin'"

# --- status answers -------------------------------------------------------------------------
request "/api/surf-status.php?username=alice"
expect_status 200 "active user"
expect_header "content-type: application/json" "active user"
for part in '"ok":true' '"username":"alice"' '"stalled":false' '"seconds_since_activity":'; do
  expect_body_has "$part" "active user"
done

request "/api/surf-status.php?username=bob"
expect_status 200 "stalled user"
expect_body_has '"stalled":true' "stalled user"

for query in "username=nobody" "" "user=alice"; do
  request "/api/surf-status.php?$query"
  expect_status 404 "unknown or missing user ($query)"
  expect_header "content-type: application/json" "unknown user"
  expect_body_has '"ok":false' "unknown user ($query)"
  expect_body_has '"error":"' "unknown user ($query)"
done

# --- switching states while running ---------------------------------------------------------
request "/dev/users/alice?state=stalled" -d ''
expect_status 200 "switch alice to stalled"
request "/api/surf-status.php?username=alice"
expect_body_has '"stalled":true' "alice after the switch"

request "/dev/users/dora%20d?state=active" -d ''
expect_status 200 "create a user by switching"
request "/api/surf-status.php?username=dora%20d"
expect_status 200 "created user"
expect_body_has '"username":"dora d"' "created user"
expect_body_has '"stalled":false' "created user"

request "/dev/users/alice?state=sleepy" -d ''
expect_status 400 "bad state"
request "/api/surf-status.php?username=alice"
expect_body_has '"stalled":true' "alice keeps her state after a bad switch"

# --- activity and auto mode -----------------------------------------------------------------
request "/api/surf-activity.php?username=nobody" -d ''
expect_status 404 "activity of an unknown user"

# wait_until_carol_stalled WHEN: polls her status, within a deadline, until it says stalled.
wait_until_carol_stalled() {
  local deadline=$((SECONDS + 10))
  while :; do
    request "/api/surf-status.php?username=carol"
    [[ $body == *'"stalled":true'* ]] && break
    ((SECONDS < deadline)) || fail "carol not stalled 10 s $1: $body"
    sleep 0.2
  done
  if ! [[ $body =~ \"seconds_since_activity\":([0-9]+) ]] || ((BASH_REMATCH[1] < 1)); then
    fail "stalled auto user reports under 1 s of inactivity: $body"
  fi
}

wait_until_carol_stalled "after start-up"

# Activity makes her active again. A slow machine may take more than the 1 s stall-after
# between the two requests, so a few tries are allowed.
active_seen=no
for _ in 1 2 3 4 5; do
  request "/api/surf-activity.php?username=carol" -d ''
  expect_status 204 "activity of a known user"
  request "/api/surf-status.php?username=carol"
  if [[ $body == *'"stalled":false'* ]]; then
    active_seen=yes
    break
  fi
done
[[ $active_seen == yes ]] || fail "carol never active right after reporting activity: $body"

wait_until_carol_stalled "after her last activity"

# --- the surf page escapes the user name ----------------------------------------------------
request "/surf/%3Cb%3E%22x%22"
expect_status 200 "surf page"
expect_header "content-type: text/html; charset=utf-8" "surf page"
expect_body_has '<strong id="member">&lt;b&gt;&quot;x&quot;</strong>' "surf page text"
expect_body_has 'const username = "\u003cb\u003e\"x\"";' "surf page script"
expect_body_has '/api/surf-activity.php?username=' "surf page reports activity"
expect_body_lacks '<b>' "surf page"

request "/surf/%3C%2Fscript%3E%3Cscript%3Ealert(1)%2F%2F"
expect_status 200 "surf page for a script-closing name"
[[ $(grep -o '</script>' <<<"$body" | wc -l) == 1 ]] || fail "user name closed the script element"

# --- manifest, re-read at each request ------------------------------------------------------
request "/api/restarter-version.php"
expect_status 200 "manifest"
expect_header "content-type: application/json" "manifest"
[[ $body == '{"version": "9.0.0", "notes": "first"}' ]] || fail "manifest changed in transit: $body"
printf '%s' 'not json, served as is' >"$work/manifest.json"
request "/api/restarter-version.php"
[[ $body == 'not json, served as is' ]] || fail "manifest file not re-read: $body"

# --- downloads ------------------------------------------------------------------------------
request "/downloads/sub/update.bin"
expect_status 200 "download"
expect_header "content-length: 700000" "download"
cmp -s "$work/body" "$work/downloads/sub/update.bin" || fail "download differs from the file"

request "/downloads/sub/update.bin?no_length=1"
expect_status 200 "download without length"
expect_header "transfer-encoding: chunked" "download without length"
grep -qi '^content-length:' <<<"$headers" && fail "download without length has a Content-Length"
cmp -s "$work/body" "$work/downloads/sub/update.bin" || fail "chunked download differs"

rc=0
request "/downloads/sub/update.bin?truncate=1000" 2>/dev/null || rc=$?
((rc == 18)) || fail "truncated download: curl exit $rc, expected 18 (partial transfer)"
expect_header "content-length: 700000" "truncated download announces the full length"
[[ $(stat -c %s "$work/body") == 1000 ]] || fail "truncated download: $(stat -c %s "$work/body") bytes"
cmp -s "$work/body" <(head -c 1000 "$work/downloads/sub/update.bin") || fail "truncated bytes differ"

request "/downloads/sub/missing.bin"
expect_status 404 "missing download"

# Each of these reaches outside the downloads folder; none may serve a byte of it.
for path in "/downloads/../outside.txt" "/downloads/%2e%2e/outside.txt" \
  "/downloads/sub/%2E%2E/%2E%2E/outside.txt" "/downloads//etc/passwd" "/downloads/escape"; do
  request "$path" --path-as-is
  expect_status 403 "traversal $path"
  expect_body_lacks "SECRET-OUTSIDE" "traversal $path"
done

# --- request log: raw target, user agent ----------------------------------------------------
request "/api/surf-status.php?username=a%20b%2Fc%23" -A "BrenvikRestarter/1.0"
expect_status 404 "logged request"
grep -qxF "$(printf 'GET\t/api/surf-status.php?username=a%%20b%%2Fc%%23\tBrenvikRestarter/1.0')" \
  "$work/requests.log" || fail "request log lacks the raw line: $(tail -n 3 "$work/requests.log")"
grep -q $'^GET\t/downloads/\\.\\./outside\\.txt\tcurl/' "$work/requests.log" ||
  fail "request log lacks the traversal attempt as sent"

# --- clean stop -----------------------------------------------------------------------------
kill -TERM "$service_pid"
expect_clean_exit service "$service_pid" 10

echo "PASS: the dev service answered as the web service does"

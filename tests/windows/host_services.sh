#!/usr/bin/env bash
# Starts and stops the Linux-side services of the Windows network tests, as a ctest fixture:
#
#   host_services.sh start DIR DEV_SERVICE FIXTURES [INSTALLER]
#   host_services.sh stop DIR
#
# start runs every service below, each origin in DIR/NAME.origin; stop ends them.
#
# plain     http://127.0.0.1:PORT   the dev service, members alice (active) and bob (stalled),
#                                   DIR/downloads/ (with INSTALLER as BrenvikRestarterSetup.exe)
#                                   and a manifest of version 99.0.0 whose Windows download is
#                                   that installer on this service
# secure    https://localhost:PORT  the same over HTTPS, with the certificate the tests trust
# untrusted https://localhost:PORT  a self-signed certificate
# mismatch  https://127.0.0.2:PORT  a trusted certificate that does not name 127.0.0.2
# update-flow https://localhost:PORT the service of the window's update-flow tests
#                                   (tests/gui/update_service_windows.cpp): alice (active), the
#                                   manifest, downloads and request log of DIR/update-flow/,
#                                   which each of those tests empties first
# quiet     http://127.0.0.1:PORT   no manifest (the version endpoint answers 404): where the
#                                   installer tests point the installed program, which then
#                                   finds no update to offer
set -euo pipefail

command=$1 dir=$2

stop_all() {
  local pid_file
  for pid_file in "$dir"/*.pid; do
    [ -e "$pid_file" ] || continue
    kill -TERM "$(cat "$pid_file")" 2>/dev/null || true
    rm -f "$pid_file"
  done
}

if [ "$command" = stop ]; then
  stop_all
  exit 0
fi

service=$3 fixtures=$4 installer=${5:-}
stop_all
rm -rf "$dir" && mkdir -p "$dir/downloads"
# A download of 3 MiB and a bit: many pieces of 256 KiB, the last one short.
head -c $((3 * 1024 * 1024 + 12345)) /dev/urandom >"$dir/downloads/artefact.bin"
[ -z "$installer" ] || cp "$installer" "$dir/downloads/BrenvikRestarterSetup.exe"

# start NAME HOST ARGS...: starts one service and waits (10 s at most) for its origin. Its
# manifest is DIR/NAME.manifest.json and its downloads DIR/downloads, unless MANIFEST and
# DOWNLOADS name others.
start() {
  local name=$1 host=$2 origin="" i
  local manifest=${MANIFEST:-$dir/$name.manifest.json} downloads=${DOWNLOADS:-$dir/downloads}
  shift 2
  # The file exists before the service starts: the background job opens it only when it runs,
  # and the first look below may come before that.
  : >"$dir/$name.out"
  setsid "$service" --host "$host" --port 0 --user alice=active --user bob=stalled \
    --manifest-file "$manifest" --downloads "$downloads" "$@" \
    </dev/null >"$dir/$name.out" 2>"$dir/$name.err" &
  echo $! >"$dir/$name.pid"
  for i in $(seq 100); do
    origin=$(sed -n 's/^listening on //p' "$dir/$name.out")
    [ -n "$origin" ] && break
    sleep 0.1
  done
  if [ -z "$origin" ]; then
    echo "The $name service did not start listening within 10 s:" >&2
    cat "$dir/$name.err" >&2
    exit 1
  fi
  printf '%s' "$origin" >"$dir/$name.origin"
}

start plain 127.0.0.1
start secure 127.0.0.1 --cert "$fixtures/server.pem" --key "$fixtures/server.key"
start untrusted 127.0.0.1 --cert "$fixtures/untrusted.pem" --key "$fixtures/untrusted.key"
start mismatch 127.0.0.2 --cert "$fixtures/server.pem" --key "$fixtures/server.key"
start quiet 127.0.0.1
mkdir -p "$dir/update-flow/downloads"
MANIFEST=$dir/update-flow/manifest.json DOWNLOADS=$dir/update-flow/downloads \
  start update-flow 127.0.0.1 --cert "$fixtures/server.pem" --key "$fixtures/server.key" \
  --request-log "$dir/update-flow/requests.log"
# Wine checks a host name against the certificate's DNS names only: these go by name.
for name in secure untrusted update-flow; do
  sed -i 's#://127\.0\.0\.1:#://localhost:#' "$dir/$name.origin"
done
# Each manifest names the installer on its own service (read at every request).
for name in plain secure untrusted mismatch; do
  printf '{"version": "99.0.0", "downloads": {"windows": "%s/downloads/BrenvikRestarterSetup.exe"}}' \
    "$(cat "$dir/$name.origin")" >"$dir/$name.manifest.json"
done
echo "PASS: the Windows tests' services run (origins in $dir)"

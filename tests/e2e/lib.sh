# Shared by the end-to-end scripts: a work folder removed at exit, background processes that
# are stopped at exit, failing with the logs shown, bounded retries, and starting the dev
# service. Source it after `set -euo pipefail`.

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# fail MESSAGE: says what went wrong, shows the tail of every log in the work folder, exits 1.
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log "$work"/*.err; do
    [[ -f $log ]] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# eventually SECONDS COMMAND...: retries COMMAND until it succeeds or time runs out.
eventually() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# start_dev_service SERVICE [OPTIONS...]: starts it in the background and sets $origin.
start_dev_service() {
  local service=$1
  shift
  "$service" "$@" >"$work/service.out" 2>"$work/service.err" &
  pids+=($!)
  eventually 10 grep -q '^listening on ' "$work/service.out" || fail "the dev service did not start"
  origin=$(sed -n 's/^listening on //p' "$work/service.out")
}

# shellcheck shell=bash
# A private session bus for an X session of our own, as a desktop session has one: the
# end-to-end tests (tests/e2e/lib.sh), the demo when no desktop bus is there (scripts/run),
# scripts/screenshot and the benchmarks (bench/) start it with their X session and end it with
# that session. Without a session bus, D-Bus clients (Qt's among them) autolaunch one of their
# own through dbus-launch where dbus-x11 is installed, and that bus outlives the program; with
# one, nothing autolaunches.
#
# The bus runs in a session (setsid) of its own, and so does everything it starts on demand
# (at-spi-bus-launcher with its accessibility bus, dconf, ...): ending that session ends them
# all. Source this file; it defines functions only.

# session_bus_present: whether programs started from here reach a session bus already: one
# named in DBUS_SESSION_BUS_ADDRESS, or the user's bus in XDG_RUNTIME_DIR, which D-Bus clients
# look for when no address is named.
session_bus_present() {
  [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || [[ -n ${XDG_RUNTIME_DIR:-} && -S $XDG_RUNTIME_DIR/bus ]]
}

session_bus_pid=    # the dbus-daemon's process id, which is its session's id
session_bus_waiter= # the background job that runs it

# session_bus_start DIR: starts dbus-daemon --session, with its address, process id and output
# in files of DIR, and exports DBUS_SESSION_BUS_ADDRESS for everything started from then on.
# Start it once DISPLAY is set: the bus hands its own environment to the programs it starts.
# Says why and returns 1 when the bus did not start.
session_bus_start() {
  local dir=$1 deadline=$((SECONDS + 10))
  command -v dbus-daemon >/dev/null || { echo "dbus-daemon is not installed" >&2; return 1; }
  # A background job leads no process group in a script, so setsid turns it into a session
  # leader without forking; where it must fork (job control is on), -w keeps the job until
  # the bus ends.
  setsid -w dbus-daemon --session --nofork --nopidfile --print-address=3 --print-pid=4 \
    3>"$dir/session-bus.address" 4>"$dir/session-bus.pid" </dev/null \
    >"$dir/session-bus.log" 2>&1 &
  session_bus_waiter=$!
  until [[ -s $dir/session-bus.address && -s $dir/session-bus.pid ]]; do
    if ((SECONDS >= deadline)) || ! kill -0 "$session_bus_waiter" 2>/dev/null; then
      echo "the session bus did not start within 10 s: $(cat "$dir/session-bus.log")" >&2
      kill "$session_bus_waiter" 2>/dev/null || true
      session_bus_waiter=
      return 1
    fi
    sleep 0.05
  done
  session_bus_pid=$(head -n 1 "$dir/session-bus.pid")
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/session-bus.address")
  export DBUS_SESSION_BUS_ADDRESS
}

# session_bus_members: the processes of the bus's session still running (zombies not counted).
session_bus_members() {
  ps -o pid=,stat= -s "$session_bus_pid" 2>/dev/null | awk '$2 !~ /^Z/ { print $1 }'
}

# session_bus_stop: ends the bus and every process of its session with SIGTERM, waits up to
# 10 s for them to end, then kills what is left, saying so. Does nothing when no bus runs.
session_bus_stop() {
  [[ -n $session_bus_pid ]] || return 0
  local members deadline=$((SECONDS + 10))
  while members=$(session_bus_members) && [[ -n $members ]]; do
    if ((SECONDS >= deadline)); then
      echo "processes of the session bus still ran 10 s after SIGTERM; killed:" \
        "$(ps -o pid=,args= -p "$(paste -sd, <<<"$members")")" >&2
      # shellcheck disable=SC2086
      kill -KILL $members 2>/dev/null || true
      break
    fi
    # Again on every round: a program that was just being started when the bus ended.
    # shellcheck disable=SC2086
    kill $members 2>/dev/null || true
    sleep 0.1
  done
  wait "$session_bus_waiter" 2>/dev/null || true
  session_bus_pid=
  session_bus_waiter=
  unset DBUS_SESSION_BUS_ADDRESS
  return 0
}

#!/usr/bin/env bash
# One negative control of the end-to-end harness: a script built like the real ones, with one
# exit-handling SHAPE and one FAULT. test_harness_controls.sh runs every pair through
# require_pass.sh and expects a non-zero end for every fault, and a pass for "none".
#   harness_control.sh SHAPE FAULT
# SHAPE: lib         lib.sh's EXIT trap alone
#        lib-steps   lib.sh with the script's own exit steps (at_exit), as the browser loop has
#        own-trap    no lib.sh: the script's own `trap 'rm -rf "$work"' EXIT`, as the package
#                    checks have
# FAULT: none, fail, errexit (a failing command under set -e), pipe (the first command of a
#        pipe fails, under pipefail), failing-step (an exit step fails after the checks
#        passed), sanitizer (a watched program reports and exits 0), no-pass (exit 0 before
#        the PASS line), after-pass (a failure after the PASS line), session-left (a process
#        started in the script's session, after start_session_bus, left running at the end);
#        session-ended is its twin without the fault: the process is one of the script's own
#        and ends with it
set -euo pipefail

shape=$1
fault=$2

case "$shape" in
  lib | lib-steps)
    # shellcheck source=tests/e2e/lib.sh
    source "$(dirname "$0")/lib.sh" ;;
  own-trap)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    fail() { echo "FAIL: $*" >&2; exit 1; } ;;
  *) echo "unknown shape $shape" >&2; exit 2 ;;
esac

steps_ran() { echo "exit step ran" >"$work/steps"; }
step_fails() { fail "an exit step found something wrong"; }
if [[ $shape == lib-steps ]]; then
  at_exit steps_ran
  at_exit true
fi

case "$fault" in
  none) ;;
  fail) fail "the control's check failed" ;;
  errexit) false ;;
  pipe) false | cat ;;
  failing-step)
    [[ $shape != own-trap ]] || { echo "no exit steps without lib.sh" >&2; exit 2; }
    at_exit step_fails ;;
  sanitizer)
    [[ $shape != own-trap ]] || { echo "no watched programs without lib.sh" >&2; exit 2; }
    start_program reporter bash -c 'echo "==1==ERROR: AddressSanitizer: heap-use-after-free" >&2'
    wait "$program_pid" ;;
  session-left | session-ended)
    [[ $shape != own-trap ]] || { echo "no session without lib.sh" >&2; exit 2; }
    start_session_bus
    sleep 600 &
    [[ $fault == session-left ]] || pids+=($!) ;;
  no-pass) exit 0 ;;
  after-pass) echo "PASS: too early"; false ;;
  *) echo "unknown fault $fault" >&2; exit 2 ;;
esac
echo "PASS: control $shape $fault"

#!/usr/bin/env bash
# The harness's negative controls. Every fault, in every exit-handling shape the end-to-end
# scripts use, must end the script itself non-zero (lib.sh's exit handling), and end the test
# non-zero through require_pass.sh (the PASS-line backstop); the same scripts without a fault
# must pass both ways. The one fault a script cannot see itself, an exit 0 before its PASS line,
# only the backstop must catch. The wine lane's launcher gets the same kind of controls. A
# harness change that swallows a failure turns this test red.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
wrong=0

# check WHAT SHAPE FAULT EXPECTED COMMAND...: runs COMMAND and compares its status with
# EXPECTED ("0" or "non-zero"; 2 and 77 never count as a fault caught: they are the control's
# own usage error and the skip status).
check() {
  local what=$1 shape=$2 fault=$3 expected=$4 status=0 ok
  shift 4
  "$@" >/dev/null 2>&1 || status=$?
  if [[ $expected == 0 ]]; then ok=$((status == 0)); else
    ok=$((status != 0 && status != 2 && status != 77)); fi
  printf '%-9s %-12s %-13s status %-3s (expected %s)%s\n' "$shape" "$fault" "$what" "$status" \
    "$expected" "$( ((ok)) || echo '   WRONG')"
  ((ok)) || wrong=$((wrong + 1))
}

for shape in lib lib-steps own-trap; do
  for fault in none fail errexit pipe failing-step sanitizer no-pass after-pass session-left \
    session-ended; do
    if [[ $shape == own-trap && ($fault == failing-step || $fault == sanitizer ||
      $fault == session-*) ]]; then
      continue # lib.sh's own features
    fi
    direct=non-zero wrapped=non-zero
    [[ $fault == none || $fault == no-pass || $fault == session-ended ]] && direct=0
    [[ $fault == none || $fault == session-ended ]] && wrapped=0
    check "the script" "$shape" "$fault" "$direct" bash "$here/harness_control.sh" "$shape" "$fault"
    check "require_pass" "$shape" "$fault" "$wrapped" \
      bash "$here/require_pass.sh" "$here/harness_control.sh" "$shape" "$fault"
  done
done
# The wine lane's launcher, with bash standing in for Wine: one Google Test test passes only with
# status 0 and the closing PASSED line (a skipped test prints one too); the discovery and other
# programs keep their status.
launcher=$here/../windows/run_under_wine.sh
one_test=--gtest_filter=Suite.Name
check "launcher" gtest passed 0 bash "$launcher" bash -c \
  'echo "[ RUN      ] Suite.Name"; echo "[  PASSED  ] 1 test."' "$one_test"
check "launcher" gtest skipped 0 bash "$launcher" bash -c \
  'echo "[  PASSED  ] 0 tests."; echo "[  SKIPPED ] 1 test, listed below:"' "$one_test"
check "launcher" gtest never-ran non-zero bash "$launcher" bash -c 'exit 0' "$one_test"
check "launcher" gtest cut-short non-zero bash "$launcher" bash -c \
  'echo "[ RUN      ] Suite.Name"; echo "[       OK ] Suite.Name (0 ms)"' "$one_test"
check "launcher" gtest failed non-zero bash "$launcher" bash -c \
  'echo "[  PASSED  ] 0 tests."; echo "[  FAILED  ] 1 test"; exit 1' "$one_test"
check "launcher" discovery listed 0 bash "$launcher" bash -c 'echo "Suite."; echo "  Name"' \
  --gtest_list_tests
check "launcher" other status-0 0 bash "$launcher" bash -c 'exit 0'
check "launcher" other status-3 non-zero bash "$launcher" bash -c 'exit 3'

((wrong == 0)) ||
  { echo "FAIL: $wrong control(s) ended the wrong way: the harness can swallow a failure" >&2; exit 1; }
echo "PASS: every fault failed its control, and every control without a fault passed"

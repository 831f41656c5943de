#!/usr/bin/env bash
# The wine lane's emulator: ctest runs every Windows program through it (the toolchain file,
# cmake/mingw-w64-x86_64.cmake, sets it as CMAKE_CROSSCOMPILING_EMULATOR).
#
# One discovered Google Test test (an argument --gtest_filter=...) passes only when Wine ends
# with status 0 *and* the program printed Google Test's closing "[  PASSED  ]" line. Wine's
# status alone is not enough: a Wine process whose server goes away can end with status 0
# without the program having run a line of its test. The test discovery (--gtest_list_tests)
# and every other program keep Wine's status as it is.
#   run_under_wine.sh WINE PROGRAM [ARGUMENTS...]
set -uo pipefail

if (($# < 2)); then
  echo "usage: run_under_wine.sh WINE PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
one_test=0
for argument in "${@:3}"; do
  [[ $argument == --gtest_filter=* ]] && one_test=1
done
((one_test)) || exec "$@"

output=$(mktemp) || exit 1
trap 'rm -f "$output"' EXIT
"$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
((status == 0)) || exit "$status"
if ! grep -Eq '^\[  PASSED  \] [0-9]+ tests?\.' "$output"; then
  echo "FAIL: $2 ended with status 0 under Wine without Google Test's closing PASSED line:" \
    "the test did not run to its end" >&2
  exit 1
fi

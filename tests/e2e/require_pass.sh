#!/usr/bin/env bash
# Runs one script test and passes only when the script ends with status 0 *and* the last line
# of its standard output is its "PASS" line. The status alone is not enough: a fault in a
# script's exit handling can turn a failure into status 0, but it cannot print the PASS line
# that only the end of a passing script prints. Status 77 (a skip, outside CI) passes through.
#   require_pass.sh SCRIPT [ARGUMENTS...]
set -uo pipefail

output=$(mktemp) || exit 1
trap 'rm -f "$output"' EXIT
bash "$@" | tee "$output"
status=${PIPESTATUS[0]}
((status == 0)) || exit "$status"
last=$(grep -v '^[[:space:]]*$' "$output" | tail -n 1)
if [[ $last != PASS* ]]; then
  echo "FAIL: $1 ended with status 0, but its last line is not its PASS line: '$last'" >&2
  exit 1
fi

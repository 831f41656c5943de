#!/usr/bin/env bash
# Runs one sanitizer canary and judges it by what it printed as well as by how it ended.
#   expect_report.sh PATTERN PROGRAM...   passes when PROGRAM ended with a non-zero status (or
#                                         a signal, as abort_on_error gives) and its output
#                                         matches PATTERN, a Perl regular expression over the
#                                         whole output, across lines
#   expect_report.sh --clean PROGRAM...   passes when PROGRAM ended with status 0 and printed
#                                         that it ran to its end (its twin with reports off)
# The output is shown either way. A canary that fails for another reason, or a report of
# another kind, is red.
set -uo pipefail

pattern=$1
shift
output=$(mktemp) || exit 1
trap 'rm -f "$output"' EXIT
"$@" >"$output" 2>&1
status=$?
cat "$output"
if [[ $pattern == --clean ]]; then
  ((status == 0)) || { echo "FAIL: the canary ended with status $status, not 0" >&2; exit 1; }
  grep -q 'ran to its end' "$output" || { echo "FAIL: the canary did not run to its end" >&2; exit 1; }
  echo "PASS: with reports off the canary ran to its end"
else
  ((status != 0)) || { echo "FAIL: the canary ended with status 0: nothing was reported" >&2; exit 1; }
  grep -Pzq -- "$pattern" "$output" ||
    { echo "FAIL: the canary ended with status $status without the report /$pattern/" >&2; exit 1; }
  echo "PASS: the canary was reported as expected (status $status)"
fi

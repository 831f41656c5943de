# shellcheck shell=bash
# Shared by the benchmark scripts.

# median: the median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# wall_ms COMMAND...: runs COMMAND with its output discarded and prints its wall time in ms.
wall_ms() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}

# abba_order RUN ITEM...: the items, one a line, in the order run RUN takes them: as given in
# odd runs, reversed in even ones (A B, B A, A B, ...). A pair measured in turns on a machine
# whose load or caches change during a round then gives neither side the same place every time.
abba_order() {
  local run=$1
  shift
  if ((run % 2)); then printf '%s\n' "$@"; else printf '%s\n' "$@" | tac; fi
}

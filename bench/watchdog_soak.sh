#!/usr/bin/env bash
# The long watchdog soak: 100,000 cycles of the real loop against the dev service with a clock
# that never sleeps (bench/watchdog_soak.cpp), under GNU time. Not part of the test suite,
# which runs the same program for 2,000 cycles (ctest watchdog_soak_short).
#
#   bench/watchdog_soak.sh [BUILD_DIR] [CYCLES]     (default: build, 100000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cycles=${2:-100000}
cmake --build "$build" --target watchdog_soak
exec /usr/bin/time -v "$build/tests/gui/watchdog_soak" --cycles "$cycles"

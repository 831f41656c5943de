#!/usr/bin/env bash
# Makes the Linux packages afresh: make_packages.sh CPACK CPACK_CONFIG OUT_DIR
set -euo pipefail
cpack=$1
config=$2
out=$3
rm -rf "$out"
"$cpack" --config "$config" -B "$out"
ls -l "$out"/*.deb "$out"/*.tar.gz

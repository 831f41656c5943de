#!/usr/bin/env bash
# Makes the Wine prefix in WINEPREFIX able to create windows without a display, for the
# installer tests' stand-in: chooses Wine's null display driver and ends the prefix's desktop
# process (explorer.exe), which reads that choice only when it starts; the next window starts
# it again. Usage: use_null_display.sh WINE
set -euo pipefail
wine=$1
prefix=${WINEPREFIX:?WINEPREFIX must name the test prefix}

"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 ||
  { echo "FAIL: could not choose Wine's null display driver in $prefix" >&2; exit 1; }

desktops=()
for environ in /proc/[0-9]*/environ; do
  pid=${environ#/proc/}
  pid=${pid%/environ}
  [[ $(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n 1) == 'C:\windows\system32\explorer.exe' ]] || continue
  tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" || continue
  desktops+=("$pid")
done
for pid in "${desktops[@]}"; do kill "$pid" 2>/dev/null || true; done
deadline=$((SECONDS + 30))
for pid in "${desktops[@]}"; do
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || { echo "FAIL: Wine's desktop process $pid did not end" >&2; exit 1; }
    sleep 0.2
  done
done
echo "null display driver chosen; desktop processes ended: ${desktops[*]:-none}"

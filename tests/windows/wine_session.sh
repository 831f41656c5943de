# shellcheck shell=bash
# A Wine prefix of one's own, for running Windows programs: created afresh, booted, checked to
# stay one session, and ended with every process it started. scripts/wine-ctest (the wine lane's
# ctest) and the Windows end-to-end scripts source it.
#
#   wine_prefix_start PREFIX   creates PREFIX anew (removing what was there), exports WINEPREFIX
#                              and the lane's Wine settings, starts its server and boots it;
#                              with DISPLAY set the prefix uses Wine's X11 driver on that display
#   wine_prefix_one_session WHEN   fails, saying so, when the prefix's session split
#   wine_prefix_end            ends the prefix's server and every process of the prefix, and
#                              removes the folders its servers leave
#
# Wine cannot fetch Mono or Gecko here, so the boot is told not to ask for them
# (WINEDLLOVERRIDES). Every standard stream of the server and the boot is on /dev/null: Wine's
# background services would otherwise keep a caller's output pipe (ctest's, a test's) open.

wine_session=

# bounded SECONDS WHAT COMMAND...: runs COMMAND with its standard streams on /dev/null and
# fails, saying what it was waiting for, when it takes longer than SECONDS.
bounded() {
  local limit=$1 what=$2 status=0
  shift 2
  timeout --kill-after=10 "$limit" "$@" </dev/null >/dev/null 2>&1 || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "Timed out after ${limit}s waiting for $what ($*)" >&2
  elif [ "$status" -ne 0 ]; then
    echo "Failed ($status) while waiting for $what ($*)" >&2
  fi
  return "$status"
}

# wine_server_folder: the folder in which the prefix's Wine server keeps its socket. Wine names
# it, below TMPDIR, in $WINEPREFIX/wineserver, and every Wine process finds the server through
# that file; one that cannot starts a server of its own in a new folder, and the prefix then has
# two sessions, the new one not booted. Nothing when the file is missing or not such a name.
wine_server_folder() {
  local name
  name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
  [[ $name =~ ^wine-[A-Za-z0-9]+$ ]] && echo "${TMPDIR:-/tmp}/$name"
  return 0
}

wine_prefix_start() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX" || return 1
  bounded 60 "the Wine server to start" wineserver -p || return 1
  wine_session=$(wine_server_folder)
  bounded 300 "Wine to set up its prefix $WINEPREFIX (wineboot -i)" wineboot -i || return 1
  wine_prefix_one_session "while the prefix was set up"
}

# wine_prefix_one_session WHEN: fails, saying so, unless the prefix is still served by the
# server it started with, whose socket is still there.
wine_prefix_one_session() {
  local now
  now=$(wine_server_folder)
  if [ -n "$wine_session" ] && [ "$now" = "$wine_session" ] &&
    compgen -G "$wine_session/server-*/socket" >/dev/null; then
    return 0
  fi
  echo "Wine's session in $WINEPREFIX split $1: it started with the server in" \
    "'${wine_session:-nothing}', and the prefix now names '${now:-nothing}'" >&2
  return 1
}

# wine_prefix_end: `wineserver -k` reaches only the server that the prefix names; after a split
# the other one, and the programs of both, are found by what marks every process of this
# prefix: WINEPREFIX in the environment it started with. The calling shell (a subshell too) and
# the processes that started it are spared: a shell that exported the same WINEPREFIX is no Wine
# process.
wine_prefix_end() {
  local folder proc pid=$$
  local -A spared=([$BASHPID]=1)
  [ -n "${WINEPREFIX:-}" ] || return 0
  while [ "${pid:-0}" -gt 1 ]; do
    spared[$pid]=1
    pid=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
  done
  if [ -n "$(wine_server_folder)" ]; then
    bounded 60 "the Wine server to end (wineserver -k)" wineserver -k || true
  fi
  for proc in /proc/[0-9]*; do
    [ -z "${spared[${proc#/proc/}]:-}" ] || continue
    if { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      kill -KILL "${proc#/proc/}" 2>/dev/null
    fi
  done
  for folder in "$wine_session" "$(wine_server_folder)"; do
    if [ -n "$folder" ]; then rm -rf "$folder"; fi
  done
  return 0
}

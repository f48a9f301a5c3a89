#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet:
#   tools/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
# The prefix is DIR, else $WINEPREFIX, else a per-user folder under the
# temporary directory. A new prefix is made once, under a lock, so that
# parallel callers do not race to create it. Standard streams and the exit
# status pass through unchanged, and the program runs in this process (Wine
# is exec'd), so its resource use is this process's.
set -euo pipefail

prefix=""
if [ "${1:-}" = "--prefix" ]; then
  prefix=$2
  shift 2
fi
prefix=${prefix:-${WINEPREFIX:-${TMPDIR:-/tmp}/fsa-wine-$(id -u)}}
if [ $# -lt 1 ]; then
  echo "usage: $0 [--prefix DIR] PROGRAM [ARGS...]" >&2
  exit 2
fi

mkdir -p "$prefix"
export WINEPREFIX=$(cd "$prefix" && pwd)
export WINEDEBUG=-all
# No mono or gecko installers at prefix creation, no window system.
export WINEDLLOVERRIDES="mscoree=;mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

# The first program of a Wine server session starts Wine's system services,
# which live as long as the server and keep that program's standard streams
# open: whoever reads them to their end would wait for ever. So a server is
# started here when none runs, with the prefix made or the services started
# by a program of our own on /dev/null, and it stays $FSA_WINE_LINGER
# seconds (default 60) after its last program, for the next call to find it.
# tools/test-windows.sh keeps one for its whole run.
ready=$WINEPREFIX/.fsa-prefix-ready
(
  flock 9
  started=0
  wineserver -p"${FSA_WINE_LINGER:-60}" </dev/null >/dev/null 2>&1 9>&- && started=1  # status 2: one runs
  # Without the lock's descriptor too: services that kept it would hold the
  # lock for the server's life.
  if [ ! -f "$ready" ]; then
    wine wineboot --init </dev/null >/dev/null 2>&1 9>&-
    touch "$ready"
  elif [ $started = 1 ]; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

exec wine "$@"

#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet:
#   tools/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
# The prefix is DIR, else $WINEPREFIX, else a per-user folder under the
# temporary directory. A new prefix is made once, under a lock, so that
# parallel callers do not race to create it. Standard streams and the exit
# status pass through unchanged.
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

ready=$WINEPREFIX/.fsa-prefix-ready
if [ ! -f "$ready" ]; then
  (
    flock 9
    if [ ! -f "$ready" ]; then
      wine wineboot --init </dev/null >/dev/null 2>&1
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec wine "$@"

#!/usr/bin/env bash
# Writes src/os/linux/link/startup_order.txt, the order in which the static
# Linux link lays out code and data: every function that a one-path request
# runs (the sample configuration, no options), in the order first run, found
# by stopping once in each function of the built plugin under gdb (natively,
# so that the processor's own variants of memcpy and the like are the ones
# found); then every data object it reads or writes, in the order first
# touched, from a memory trace under valgrind (lackey). About a minute.
# Run it again when start-up code changes much: a name that no longer
# exists is ignored by the link, and one missing from the list only costs
# start-up time.
#   tools/startup-order.sh [PLUGIN]   (default: build/filesystem_agent_plugin)
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in gdb valgrind; do
  command -v $tool >/dev/null || { echo "startup-order: needs $tool (tools/setup.sh)" >&2; exit 1; }
done
exe=$(realpath "${1:-build/filesystem_agent_plugin}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'POST /filesystem/command HTTP/1.1\r\nX-Request-Id: order\r\nQuillmont-Plugin-Task-Input: ["/etc/hostname"]\r\n\r\n' \
  >"$work/request"
cp tools/sample-config.json "$work/cfg.json"
"$exe" "$work/cfg.json" <"$work/request" 2>/dev/null | head -1 | grep -q '^HTTP/1.1 200 OK' ||
  { echo "startup-order: $exe does not answer the request" >&2; exit 1; }
# Twice: standard output and error as pipes, as an agent reads them, and as
# /dev/null, as bench/startup_ratio.sh gives them by default (the plugin's
# writes take other paths for each).
mkfifo "$work/out" "$work/err"
: >"$work/reached"
: >"$work/data"
for streams in pipes null; do
  if [ $streams = pipes ]; then
    redirect="$work/cfg.json <$work/request >$work/out 2>$work/err"
    cat "$work/out" >/dev/null &
    cat "$work/err" >/dev/null &
  else
    redirect="$work/cfg.json <$work/request >/dev/null 2>/dev/null"
  fi
  ORDER_ARGS="$redirect" ORDER_OUT="$work/reached.$streams" \
    gdb -q -batch -nx -x tools/startup_order_gdb.py "$exe" >"$work/gdb.log" 2>&1 ||
    { cat "$work/gdb.log" >&2; exit 1; }
  wait
  if [ $streams = pipes ]; then
    cat "$work/out" >/dev/null &
    cat "$work/err" >/dev/null &
    valgrind -q --tool=lackey --trace-mem=yes --log-file="$work/trace" \
      "$exe" "$work/cfg.json" <"$work/request" >"$work/out" 2>"$work/err"
    wait
  else
    valgrind -q --tool=lackey --trace-mem=yes --log-file="$work/trace" \
      "$exe" "$work/cfg.json" <"$work/request" >/dev/null 2>&1
  fi
  cat "$work/reached.$streams" >>"$work/reached"
  python3 tools/startup_order_data.py "$exe" "$work/trace" >>"$work/data"
done
{
  echo "# Functions a one-path request runs, in the order first run, then the data it"
  echo "# touches, laid out together by the static Linux link (src/CMakeLists.txt)."
  echo "# Written by tools/startup-order.sh."
  awk '!seen[$0]++' "$work/reached" "$work/data"
} >src/os/linux/link/startup_order.txt
echo "startup-order: $(grep -vc '^#' src/os/linux/link/startup_order.txt) names"

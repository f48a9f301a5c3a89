#!/usr/bin/env bash
# Writes src/os/linux/link/startup_order.txt, the order in which the static
# Linux link lays out functions: every function that a one-path request
# runs (the sample configuration, no options), in the order first run, found
# by stopping once in each function of the built plugin under gdb (about a
# minute). Run it again when start-up code changes much: a name that no
# longer exists is ignored by the link, and a function missing from the
# list only costs start-up time.
#   tools/startup-order.sh [PLUGIN]   (default: build/filesystem_agent_plugin)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v gdb >/dev/null || { echo "startup-order: needs gdb (tools/setup.sh)" >&2; exit 1; }
exe=$(realpath "${1:-build/filesystem_agent_plugin}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'POST /filesystem/command HTTP/1.1\r\nX-Request-Id: order\r\nQuillmont-Plugin-Task-Input: ["/etc/hostname"]\r\n\r\n' \
  >"$work/request"
cp tools/sample-config.json "$work/cfg.json"
"$exe" "$work/cfg.json" <"$work/request" 2>/dev/null | head -1 | grep -q '^HTTP/1.1 200 OK' ||
  { echo "startup-order: $exe does not answer the request" >&2; exit 1; }
ORDER_ARGS="$work/cfg.json <$work/request >/dev/null 2>/dev/null" ORDER_OUT="$work/reached" \
  gdb -q -batch -nx -x tools/startup_order_gdb.py "$exe" >"$work/gdb.log" 2>&1 ||
  { cat "$work/gdb.log" >&2; exit 1; }
{
  echo "# Functions a one-path request runs, in the order first run, laid out together"
  echo "# by the static Linux link (src/CMakeLists.txt). Written by tools/startup-order.sh."
  awk '!seen[$0]++' "$work/reached"
} >src/os/linux/link/startup_order.txt
echo "startup-order: $(grep -vc '^#' src/os/linux/link/startup_order.txt) names"

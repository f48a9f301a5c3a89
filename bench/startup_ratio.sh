#!/usr/bin/env bash
# Start-up of a one-path request as a multiple of a static program that only
# exits, measured in one run of alternating pairs (bench/startup_ratio.c):
#   bench/startup_ratio.sh [PLUGIN [PATH]]   (defaults: build/filesystem_agent_plugin, /etc/hostname)
# PAIRS sets the number of pairs (default 2000); PIPES=1 gives both programs
# pipes for standard output and error instead of /dev/null. The target is a
# ratio of at most 1.3.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/filesystem_agent_plugin}")
path=${2:-/etc/hostname}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/startup_ratio" bench/startup_ratio.c
printf 'int main(void) { return 0; }\n' >"$work/floor.c"
cc -O2 -static -o "$work/floor" "$work/floor.c"
printf 'POST /filesystem/command HTTP/1.1\r\nX-Request-Id: bench\r\nQuillmont-Plugin-Task-Input: ["%s"]\r\n\r\n' \
  "$path" >"$work/request"
cp tools/sample-config.json "$work/cfg.json"

# The reply must be a success, or the figure would time something else.
"$exe" "$work/cfg.json" <"$work/request" 2>/dev/null | head -1 | grep -q '^HTTP/1.1 200 OK' ||
  { echo "startup_ratio: $exe does not answer the request" >&2; exit 1; }

opts=(-n "${PAIRS:-2000}")
[ "${PIPES:-0}" = 1 ] && opts+=(-p)
"$work/startup_ratio" "${opts[@]}" "$work/request" "$work/floor" -- "$exe" "$work/cfg.json"

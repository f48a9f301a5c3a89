#!/usr/bin/env bash
# Start-up of a one-path request as a multiple of a static program that only
# exits, measured in one run of rounds that alternate the programs
# (bench/startup_ratio.c):
#   bench/startup_ratio.sh [PLUGIN...]   (default: build/filesystem_agent_plugin)
# Several executables given together are compared under the same conditions.
# TARGET names the requested path (default /etc/hostname); PAIRS the number
# of rounds (default 2000); PIPES=1 gives the programs pipes for standard
# output and error instead of /dev/null. Every executable, the floor too, is
# timed as a copy written here, so that none is favoured by how the page
# cache happens to hold it (a linker's output is held differently from a
# copied file); CACHE=disk drops the copies from the page cache first, so
# they are timed as read in by the first start after a boot. The target is a
# ratio of at most 1.3.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build/filesystem_agent_plugin
path=${TARGET:-/etc/hostname}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/startup_ratio" bench/startup_ratio.c
printf 'int main(void) { return 0; }\n' >"$work/floor.c"
cc -O2 -static -o "$work/floor.linked" "$work/floor.c"
printf 'POST /filesystem/command HTTP/1.1\r\nX-Request-Id: bench\r\nQuillmont-Plugin-Task-Input: ["%s"]\r\n\r\n' \
  "$path" >"$work/request"
cp tools/sample-config.json "$work/cfg.json"

# Plain reads and writes (dd), not a copy the file system might share.
copy() { dd if="$1" of="$2" bs=1M status=none && chmod +x "$2"; }
copy "$work/floor.linked" "$work/floor"
programs=()
for i in $(seq 1 $#); do
  exe=${!i}
  copy "$exe" "$work/plugin$i"
  # The reply must be a success, or the figure would time something else.
  "$work/plugin$i" "$work/cfg.json" <"$work/request" 2>/dev/null | head -1 | grep -q '^HTTP/1.1 200 OK' ||
    { echo "startup_ratio: $exe does not answer the request" >&2; exit 1; }
  echo "plugin$i: $exe (text, data, bss: $(size "$exe" | awk 'NR == 2 {print $1 ", " $2 ", " $3}'))"
  programs+=(-- "$work/plugin$i" "$work/cfg.json")
done

opts=(-n "${PAIRS:-2000}")
[ "${PIPES:-0}" = 1 ] && opts+=(-p)
[ "${CACHE:-}" = disk ] && opts+=(-d)
"$work/startup_ratio" "${opts[@]}" "$work/request" "$work/floor" "${programs[@]}"

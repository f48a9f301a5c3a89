#!/usr/bin/env bash
# Writes src/os/linux/link/startup_order.txt, the order in which the static
# Linux link lays out functions: every function that a one-path request
# runs (the sample configuration, no options), by name, found by running
# the built plugin under callgrind (valgrind). Run it again when start-up
# code changes much; a name that no longer exists is ignored by the link,
# and a function missing from the list only costs start-up time.
#   tools/startup-order.sh [PLUGIN]   (default: build/filesystem_agent_plugin)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "startup-order: needs valgrind (tools/setup.sh)" >&2; exit 1; }
exe=$(realpath "${1:-build/filesystem_agent_plugin}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'POST /filesystem/command HTTP/1.1\r\nX-Request-Id: order\r\nQuillmont-Plugin-Task-Input: ["/etc/hostname"]\r\n\r\n' \
  >"$work/request"
valgrind -q --tool=callgrind --demangle=no --callgrind-out-file="$work/out" \
  "$exe" tools/sample-config.json <"$work/request" >"$work/reply" 2>/dev/null
head -1 "$work/reply" | grep -q '^HTTP/1.1 200 OK' || { echo "startup-order: the request did not succeed" >&2; exit 1; }
# Function names of the profile; names valgrind makes up (addresses,
# "(below main)", recursion levels 'N) are no symbols.
{
  echo "# Functions a one-path request runs, laid out together by the static Linux"
  echo "# link (src/CMakeLists.txt). Written by tools/startup-order.sh; do not edit."
  sed -nE 's/^c?fn=\([0-9]+\) (.*)$/\1/p' "$work/out" | grep -vE "^\(|^0x|'[0-9]+$" | LC_ALL=C sort -u
} >src/os/linux/link/startup_order.txt
echo "startup-order: $(grep -vc '^#' src/os/linux/link/startup_order.txt) functions"

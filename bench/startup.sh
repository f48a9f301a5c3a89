#!/usr/bin/env bash
# Start-up cost of a one-path request, against `stat` of the same path, each
# as a whole process fed the same way (a static helper opens the request file
# as standard input and execs the program):
#   bench/startup.sh [PLUGIN [PATH]]     (defaults: build/filesystem_agent_plugin, /etc/hostname)
# RUNS sets the number of runs (default 500). Prints hyperfine's summary and
# the ratios plugin / stat of the mean, median and minimum times; the target
# is at most 0.6. On a busy machine run it as root under `chrt -f 50` so that
# other work does not land in the measured processes.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/filesystem_agent_plugin}")
path=${2:-/etc/hostname}
stat_bin=$(command -v stat)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -static -o "$work/feed" bench/feed_stdin.c
printf 'POST /filesystem/command HTTP/1.1\r\nX-Request-Id: bench\r\nQuillmont-Plugin-Task-Input: ["%s"]\r\n\r\n' \
  "$path" >"$work/request"
cp tools/sample-config.json "$work/cfg.json"

hyperfine -N --warmup 20 --runs "${RUNS:-500}" --export-json "$work/result.json" \
  -n plugin "$work/feed $work/request $exe $work/cfg.json" \
  -n stat "$work/feed $work/request $stat_bin $path"

python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
p, s = r["plugin"], r["stat"]
for what in ("mean", "median", "min"):
    print("%-6s plugin %.3f ms, stat %.3f ms: ratio %.2f" % (what, p[what] * 1e3, s[what] * 1e3, p[what] / s[what]))
PY

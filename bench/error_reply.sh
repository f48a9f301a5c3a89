#!/usr/bin/env bash
# Cost of an error reply against a success, each as a whole process fed the
# same way (a static helper opens the request file as standard input):
#   bench/error_reply.sh [PLUGIN]     (default: build/filesystem_agent_plugin)
# The error is a malformed request, whose reply carries the detailed form of
# the read error with its call stack; the success asks about one file.
# RUNS sets the number of runs (default 300). Prints hyperfine's summary, the
# ratio error / success of the mean, median and minimum times (target: about
# 2 or less), and the peak resident memory of each (from /usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/filesystem_agent_plugin}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -static -o "$work/feed" bench/feed_stdin.c
printf 'GARBAGE\r\n\r\n' >"$work/error"
printf 'POST /filesystem/command HTTP/1.1\r\nX-Request-Id: bench\r\nQuillmont-Plugin-Task-Input: ["/etc/hostname"]\r\n\r\n' \
  >"$work/success"
cp tools/sample-config.json "$work/cfg.json"
# The error reply must be the one measured: a 500 with a call stack.
"$work/feed" "$work/error" "$exe" "$work/cfg.json" 2>/dev/null | grep -q '^HTTP/1.1 500' ||
  { echo "no error reply from $exe" >&2; exit 1; }

hyperfine -N --warmup 20 --runs "${RUNS:-300}" --export-json "$work/result.json" \
  -n error "$work/feed $work/error $exe $work/cfg.json" \
  -n success "$work/feed $work/success $exe $work/cfg.json"

python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
e, s = r["error"], r["success"]
for what in ("mean", "median", "min"):
    print("%-6s error %.3f ms, success %.3f ms: ratio %.2f" % (what, e[what] * 1e3, s[what] * 1e3, e[what] / s[what]))
PY
for what in error success; do
  /usr/bin/time -f "$what: peak resident memory %M KiB" "$work/feed" "$work/$what" "$exe" "$work/cfg.json" \
    2>"$work/time.txt" >/dev/null
  tail -n 1 "$work/time.txt"
done

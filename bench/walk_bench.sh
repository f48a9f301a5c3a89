#!/usr/bin/env bash
# Size walk against du and gdu on the generated tree (warm cache, hyperfine
# medians), peak memory of each, and, when the plugin is built, the plugin's
# time for one request naming the tree and per path for 10,000 files.
#
# Usage: bench/walk_bench.sh [build-dir] [tree-dir]
#   build-dir: configured with -DFSA_BENCH=ON, targets walk_bench and
#              filesystem_agent_plugin built (default: build-bench)
#   tree-dir:  made by bench/make_tree.sh when missing
# RUNS sets the number of timed runs (default 10).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
tree=${2:-${TMPDIR:-/tmp}/fsa_walk_tree}
runs=${RUNS:-10}
walk=$build/bench/walk_bench
plugin=$build/filesystem_agent_plugin
if [ ! -x "$walk" ]; then
  echo "walk_bench: build it first:" >&2
  echo "  cmake -S . -B $build -G Ninja -DFSA_BENCH=ON && cmake --build $build --target walk_bench filesystem_agent_plugin" >&2
  exit 1
fi
[ -d "$tree" ] || "$here/make_tree.sh" "$tree"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== walk of $tree: $(find "$tree" -type d | wc -l) directories, $(find "$tree" ! -type d | wc -l) other entries; $(nproc) cores"
echo "our total: $("$walk" walk "$tree")   du (directories included): $(du -s --apparent-size -B1 "$tree" | cut -f1)"
hyperfine -N --style basic --warmup 3 --runs "$runs" \
  -n "walk (platform::DirSize)" "$walk walk $tree" \
  -n "du -s --apparent-size -B1" "du -s --apparent-size -B1 $tree" \
  -n "gdu -s -n" "gdu -s -n $tree"

echo "== the same, interleaved (fair when the machine is shared): median wall and CPU time of $runs rounds"
python3 - "$runs" "$walk walk $tree" "du -s --apparent-size -B1 $tree" "gdu -s -n $tree" <<'PY'
import os, shlex, statistics, subprocess, sys, time
runs, cmds = int(sys.argv[1]), sys.argv[2:]
wall = {c: [] for c in cmds}
cpu = {c: [] for c in cmds}
for _ in range(runs):
    for c in cmds:
        t0, r0 = time.perf_counter(), os.times()
        subprocess.run(shlex.split(c), stdout=subprocess.DEVNULL, check=True)
        t1, r1 = time.perf_counter(), os.times()
        wall[c].append(t1 - t0)
        cpu[c].append((r1.children_user - r0.children_user) + (r1.children_system - r0.children_system))
base = statistics.median(wall[cmds[1]])
for c in cmds:
    w = statistics.median(wall[c])
    print("%-60s wall %7.1f ms  cpu %7.1f ms  wall/du %.2f" % (c[:60], w * 1e3, statistics.median(cpu[c]) * 1e3, w / base))
PY

echo "== peak memory (max RSS) and wall time, one warm run each"
peak() { /usr/bin/time -f "%M KiB  %e s  <- $*" "$@" >/dev/null; }
peak "$walk" walk "$tree"
peak du -s --apparent-size -B1 "$tree"
peak gdu -s -n "$tree"

if [ ! -x "$plugin" ]; then
  echo "(plugin not built: $plugin; skipping the request figures)"
  exit 0
fi
echo '{"pluginPath":{"command":"/filesystem/command"},"agentPath":{"data":"/filesystem"}}' >"$work/cfg.json"
# One HTTP request with the given JSON body.
python3 - "$work" "$tree" "$here" <<'PY'
import os, sys
work, tree = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from bench_request import write_request
files = []
for d, _, names in sorted(os.walk(tree)):
    for n in sorted(names):
        files.append(os.path.join(d, n))
        if len(files) == 10000:
            break
    if len(files) == 10000:
        break
write_request(work, "none", [])
write_request(work, "tree", [tree])
write_request(work, "files", files)
PY
run() { echo "$plugin $work/cfg.json < $work/$1.http > /dev/null 2>&1"; }
sh -c "$(run tree)"
"$plugin" "$work/cfg.json" <"$work/tree.http" 2>/dev/null | tail -n 1; echo
echo "== the plugin: one request naming the tree, against du; and requests naming 0 and 10,000 files"
hyperfine --style basic --warmup 3 --runs "$runs" \
  -n "plugin, tree" "$(run tree)" \
  -n "du -s --apparent-size -B1" "du -s --apparent-size -B1 $tree" \
  -n "plugin, no paths" "$(run none)" \
  -n "plugin, 10,000 files" "$(run files)" \
  --export-json "$work/plugin.json" >/dev/null
python3 - "$work/plugin.json" <<'PY'
import json, statistics, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
for name, x in r.items():
    print("%-28s median %8.1f ms  mean %8.1f ms  (min %.1f, max %.1f)" % (
        name, 1e3 * x["median"], 1e3 * x["mean"], 1e3 * x["min"], 1e3 * x["max"]))
per = (r["plugin, 10,000 files"]["median"] - r["plugin, no paths"]["median"]) / 10000
print("per path (10,000 files, start-up subtracted): %.2f us" % (per * 1e6))
print("plugin / du on the tree: %.2f" % (r["plugin, tree"]["median"] / r["du -s --apparent-size -B1"]["median"]))
PY
echo "== plugin peak memory"
/usr/bin/time -f "%M KiB  %e s  <- plugin, tree" sh -c "$(run tree)"
/usr/bin/time -f "%M KiB  %e s  <- plugin, 10,000 files" sh -c "$(run files)"

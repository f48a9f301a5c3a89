#!/usr/bin/env bash
# Content hashing against the system's own tools, on the same warm files:
#   a) one 1 GiB file: the plugin (FSO_HASHES=sha256) against
#      `openssl dgst -sha256` and `sha256sum` (target: plugin / openssl <= 1.1);
#   b) 10,000 files of mixed sizes (bench/make_hash_tree.sh) named in one
#      request, against one `sha256sum` over the same list (target: plugin /
#      sha256sum <= 0.3 on 2 cores); the plugin with sha256,sha1,md5 and
#      one `openssl dgst -sha256` over the list for reference;
#   c) the plugin's peak memory for (a) and (b) side by side (it should not
#      grow with the file sizes).
# Every figure is the median of RUNS interleaved rounds (default 5): wall
# time, CPU time (user + system) and peak RSS of each process. Before timing,
# the plugin's digests of every file are checked against sha256sum, sha1sum
# and md5sum; a difference fails the run. Then hyperfine's view of the same
# commands (HYPERFINE=0 skips it). The wall-time target of (b) needs both
# cores: on a busy machine run it as root under `chrt -f 50` (with
# HYPERFINE=0, about a minute and a half) so that other work does not land
# in the measured processes.
#
# Usage: bench/hash_bench.sh [build-dir] [dir]
#   build-dir: configured with -DFSA_BENCH=ON -DCMAKE_BUILD_TYPE=Release,
#              target filesystem_agent_plugin built (default: build-bench)
#   dir:       holds tree/ (made by make_hash_tree.sh) and big.bin (1 GiB
#              from /dev/urandom), both made when missing
#              (default: ${TMPDIR:-/tmp}/fsa_hash_bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
dir=${2:-${TMPDIR:-/tmp}/fsa_hash_bench}
runs=${RUNS:-5}
plugin=$(realpath "$build/filesystem_agent_plugin" 2>/dev/null || true)
if [ ! -x "$plugin" ]; then
  echo "hash_bench: build the plugin first:" >&2
  echo "  cmake -S . -B $build -G Ninja -DFSA_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build $build --target filesystem_agent_plugin" >&2
  exit 1
fi
mkdir -p "$dir"
[ -d "$dir/tree" ] || "$here/make_hash_tree.sh" "$dir/tree"
if [ ! -f "$dir/big.bin" ] || [ "$(stat -c %s "$dir/big.bin")" -ne 1073741824 ]; then
  head -c 1073741824 /dev/urandom >"$dir/big.tmp"
  mv "$dir/big.tmp" "$dir/big.bin"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/../tools/sample-config.json" "$work/cfg.json"
cc -O2 -static -o "$work/feed" "$here/feed_stdin.c"

# The requests (a body with Content-Length carrying the JSON list of paths)
# and the same list NUL-separated for the other tools.
python3 - "$work" "$dir" "$here" <<'PY'
import os, sys
work, root = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from bench_request import write_request
files = []
for d, dirs, names in os.walk(os.path.join(root, "tree")):
    dirs.sort()
    files += [os.path.join(d, n) for n in sorted(names)]
write_request(work, "big", [os.path.join(root, "big.bin")])
write_request(work, "tree", files)
with open(os.path.join(work, "list"), "wb") as f:
    f.write(b"".join(p.encode() + b"\0" for p in files))
PY
nfiles=$(tr -cd '\0' <"$work/list" | wc -c)
# One sha256sum process for the whole list: the arguments and their pointers
# must fit the system's limit.
if [ $(($(stat -c %s "$work/list") + 8 * nfiles + 65536)) -gt "$(getconf ARG_MAX)" ]; then
  echo "hash_bench: the list of $nfiles paths does not fit one command line" >&2
  exit 1
fi

echo "== $nfiles files, $(du -s --apparent-size -B1 "$dir/tree" | cut -f1) bytes in $dir/tree; $dir/big.bin 1 GiB; $(nproc) cores; ${runs} rounds"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "warming the page cache"
cat "$dir/big.bin" >/dev/null
xargs -0 -s 2000000 -a "$work/list" cat >/dev/null
free -m | sed -n 1,2p

echo "== the plugin's digests against sha256sum, sha1sum and md5sum"
python3 - "$work" "$plugin" "$dir/big.bin" <<'PY'
import json, os, subprocess, sys
work, plugin, big = sys.argv[1:4]
files = open(os.path.join(work, "list"), "rb").read().split(b"\0")[:-1]
files = [f.decode() for f in files]
def plugin_digests(request, hashes):
    env = dict(os.environ, FSO_HASHES=hashes)
    with open(os.path.join(work, request + ".http"), "rb") as stdin:
        reply = subprocess.run([plugin, os.path.join(work, "cfg.json")], stdin=stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, check=True).stdout
    head, _, body = reply.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200 "):
        sys.exit("hash_bench: the plugin answered %r" % head[:200])
    return json.loads(body)
def tool_digests(tool, paths):
    out = subprocess.run([tool, "--"] + paths, stdout=subprocess.PIPE, check=True).stdout.decode()
    return dict(line.split("  ", 1)[::-1] for line in out.splitlines())
bad = 0
def compare(entries, paths, alg):
    global bad
    want = tool_digests(alg + "sum", paths)
    if len(entries) != len(paths):
        sys.exit("hash_bench: %d entries for %d paths" % (len(entries), len(paths)))
    for e, p in zip(entries, paths):
        got = e.get("attributes", {}).get(alg)
        if e["path"] != p or got != want[p]:
            bad += 1
            if bad <= 5:
                print("MISMATCH %s %s: plugin %s (%s), %ssum %s" % (alg, p, got, e.get("attributes", {}).get("hashStatus"), alg, want[p]))
    print("%-7s %5d files: %s" % (alg, len(paths), "the same as %ssum" % alg if not bad else "%d DIFFER" % bad))
compare(plugin_digests("big", "sha256"), [big], "sha256")
compare(plugin_digests("tree", "sha256"), files, "sha256")
three = plugin_digests("tree", "sha256,sha1,md5")
for alg in ("sha256", "sha1", "md5"):
    compare(three, files, alg)
if bad:
    sys.exit("hash_bench: FAILED: the plugin's digests differ from the tools'")
PY

echo "== interleaved medians of $runs rounds (wall, CPU = user + system, peak RSS)"
python3 - "$runs" "$work" "$plugin" "$dir/big.bin" <<'PY'
import os, statistics, subprocess, sys, time
runs, work, plugin, big = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
cfg = os.path.join(work, "cfg.json")
files = [f.decode() for f in open(os.path.join(work, "list"), "rb").read().split(b"\0")[:-1]]
# name: (argv, request file fed on standard input, FSO_HASHES)
cmds = {
    "a plugin sha256, 1 GiB file": ([plugin, cfg], "big", "sha256"),
    "a openssl dgst -sha256": (["openssl", "dgst", "-sha256", big], None, None),
    "a sha256sum": (["sha256sum", big], None, None),
    "b plugin sha256, 10,000 files": ([plugin, cfg], "tree", "sha256"),
    "b sha256sum, 10,000 files": (["sha256sum", "--"] + files, None, None),
    "b plugin sha256,sha1,md5": ([plugin, cfg], "tree", "sha256,sha1,md5"),
    "b openssl dgst -sha256, 10,000": (["openssl", "dgst", "-sha256"] + files, None, None),
    "b plugin, no hashes": ([plugin, cfg], "tree", None),
}
# Peak RSS through GNU time: a child of this interpreter would also count
# the interpreter's own pages, copied at the fork, as its peak.
measured = os.path.join(work, "measured")
timer = ["/usr/bin/time", "-f", "%M", "-o", measured]
wall = {c: [] for c in cmds}
cpu = {c: [] for c in cmds}
rss = {c: [] for c in cmds}
for _ in range(runs):
    for name, (argv, request, hashes) in cmds.items():
        env = dict(os.environ)
        env.pop("FSO_HASHES", None)
        if hashes:
            env["FSO_HASHES"] = hashes
        stdin = open(os.path.join(work, request + ".http"), "rb") if request else subprocess.DEVNULL
        t0 = time.perf_counter()
        p = subprocess.Popen(timer + argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        _, status, ru = os.wait4(p.pid, 0)  # CPU time of time and its child, finer than time's own
        t1 = time.perf_counter()
        p.returncode = os.waitstatus_to_exitcode(status)
        if request:
            stdin.close()
        if p.returncode != 0:
            sys.exit("hash_bench: %s exited with %d" % (name, p.returncode))
        wall[name].append(t1 - t0)
        cpu[name].append(ru.ru_utime + ru.ru_stime)
        rss[name].append(int(open(measured).read()))
med = {c: statistics.median(wall[c]) for c in cmds}
for c in cmds:
    print("%-32s wall %8.1f ms  cpu %8.1f ms  peak RSS %8d KiB   (wall min %.1f, max %.1f)" % (
        c, med[c] * 1e3, statistics.median(cpu[c]) * 1e3, statistics.median(rss[c]),
        min(wall[c]) * 1e3, max(wall[c]) * 1e3))
def ratio(what, a, b, target):
    r = med[a] / med[b]
    print("%-44s %.2f  (target <= %.1f: %s)" % (what, r, target, "met" if r <= target else "MISSED"))
print()
ratio("a) plugin / openssl dgst, 1 GiB file:", "a plugin sha256, 1 GiB file", "a openssl dgst -sha256", 1.1)
ratio("b) plugin / sha256sum, 10,000 files:", "b plugin sha256, 10,000 files", "b sha256sum, 10,000 files", 0.3)
a, b = "a plugin sha256, 1 GiB file", "b plugin sha256, 10,000 files"
# The wall-time target counts on both cores: on a shared machine say whether
# the plugin had them, and give the ratio of CPU times, which holds either way.
par = statistics.median(cpu[b]) / med[b]
print("   plugin CPU / wall for (b): %.2f of %d cores%s; CPU time plugin / sha256sum: %.2f" % (
    par, os.cpu_count(), "" if par > 1.6 else " (the cores were shared: the wall ratio is not the plugin's)",
    statistics.median(cpu[b]) / statistics.median(cpu["b sha256sum, 10,000 files"])))
print("c) plugin peak RSS: 1 GiB file %d KiB, 10,000 files %d KiB, 10,000 files without hashes %d KiB" % (
    statistics.median(rss[a]), statistics.median(rss[b]), statistics.median(rss["b plugin, no hashes"])))
PY

[ "${HYPERFINE:-1}" = 0 ] && exit 0
echo "== hyperfine, the same commands (not interleaved)"
feed="$work/feed"
hyperfine -N --style basic --warmup 1 --runs "$runs" \
  -n "a plugin sha256" "env FSO_HASHES=sha256 $feed $work/big.http $plugin $work/cfg.json" \
  -n "a openssl dgst -sha256" "openssl dgst -sha256 $dir/big.bin" \
  -n "a sha256sum" "sha256sum $dir/big.bin" \
  -n "b plugin sha256" "env FSO_HASHES=sha256 $feed $work/tree.http $plugin $work/cfg.json" \
  -n "b sha256sum" "xargs -0 -s 2000000 -a $work/list sha256sum" \
  -n "b plugin sha256,sha1,md5" "env FSO_HASHES=sha256,sha1,md5 $feed $work/tree.http $plugin $work/cfg.json"

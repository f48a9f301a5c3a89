#!/usr/bin/env bash
# The version texts of every PE file that Wine installs, in one process each:
# our reader (tests/tools/pe_versions_dump, the same getVersions the plugin
# uses) against exiftool -FileVersion -ProductVersion. Warm cache, hyperfine
# means; files per second; and the texts compared wherever both answer.
#
# Usage: bench/version_bench.sh [build-dir]
#   build-dir: a configured build with the tests (default: build); the
#              pe_versions_dump target is built when missing.
# RUNS sets the number of timed runs (default 10); WINE_DIR the folder of the
# Wine installation (default: the first of the usual places that exists);
# DUMP another pe_versions_dump to time (an older build's, say); DUMP_ARGS
# arguments put before "-", e.g. --fields= (the dump gives every version
# field unless told otherwise).
set -euo pipefail
build=${1:-build}
runs=${RUNS:-10}
dump=${DUMP:-$build/tools/pe_versions_dump}
[ -x "$dump" ] || cmake --build "$build" --target pe_versions_dump >/dev/null
command -v exiftool >/dev/null || { echo "version_bench: exiftool missing (libimage-exiftool-perl)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "version_bench: hyperfine missing" >&2; exit 1; }

if [ -z "${WINE_DIR:-}" ]; then
  for d in /usr/lib/x86_64-linux-gnu/wine /usr/lib/wine /usr/lib64/wine; do
    [ -d "$d" ] && { WINE_DIR=$d; break; }
  done
fi
[ -n "${WINE_DIR:-}" ] || { echo "version_bench: no Wine installation found (wine64)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every regular file that starts with "MZ".
python3 - "$WINE_DIR" > "$work/files" <<'PY'
import os, sys
for root, _, names in os.walk(sys.argv[1]):
    for n in sorted(names):
        p = os.path.join(root, n)
        try:
            with open(p, "rb") as f:
                if os.path.isfile(p) and not os.path.islink(p) and f.read(2) == b"MZ":
                    print(p)
        except OSError:
            pass
PY
n=$(wc -l < "$work/files")
echo "== $n PE files under $WINE_DIR; $(nproc) cores"

ours="$dump ${DUMP_ARGS:-} - < $work/files > $work/ours.jsonl"
exif="exiftool -q -q -m -T -f -Directory -FileName -FileVersion -ProductVersion -@ $work/files > $work/exif.tsv"
hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n "ours (pe_versions_dump)" "$ours" -n "exiftool" "$exif"

python3 - "$work" "$n" <<'PY'
import json, os, sys
work, n = sys.argv[1], int(sys.argv[2])
res = json.load(open(os.path.join(work, "times.json")))["results"]
ours, exif = res[0]["mean"], res[1]["mean"]
print(f"ours:     {ours*1000:9.1f} ms  {n/ours:10.0f} files/s")
print(f"exiftool: {exif*1000:9.1f} ms  {n/exif:10.0f} files/s")
print(f"ours is {exif/ours:.0f}x faster (target: 50x)")

mine = {}
for line in open(os.path.join(work, "ours.jsonl"), encoding="utf-8"):
    d = json.loads(line)
    mine[d["path"]] = (d["product"], d["file"])
theirs = {}
for line in open(os.path.join(work, "exif.tsv"), encoding="utf-8", errors="replace"):
    parts = line.rstrip("\n").split("\t")
    if len(parts) != 4:
        continue
    d, f, fv, pv = parts
    theirs[os.path.join(d, f)] = ("" if pv == "-" else pv, "" if fv == "-" else fv)
both = same = 0
diffs = []
only_ours = only_exif = 0
for path, (p, f) in mine.items():
    q, g = theirs.get(path, ("", ""))
    for a, b in ((p, q), (f, g)):
        if a and b:
            both += 1
            if a == b:
                same += 1
            else:
                diffs.append((path, a, b))
        elif a:
            only_ours += 1
        elif b:
            only_exif += 1
print(f"texts where both answer: {both}, the same: {same}; only ours: {only_ours}, only exiftool: {only_exif}")
for path, a, b in diffs[:20]:
    print(f"DIFF {path}: ours={a!r} exiftool={b!r}")
sys.exit(1 if diffs else 0)
PY

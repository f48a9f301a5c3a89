#!/usr/bin/env bash
# A pattern search against GNU find doing the same work: the same pattern,
# the size and modification time of each match printed, warm cache, timed
# by hyperfine in one run (the ratio is of the medians), with the peak
# resident set of each. Two trees: the generated one of bench/make_tree.sh
# (202,200 files) and the machine's /usr.
#
# Usage: bench/pattern_bench.sh [PLUGIN] [tree-dir]
#   PLUGIN:   default build/filesystem_agent_plugin
#   tree-dir: made by bench/make_tree.sh when missing
# RUNS sets the number of timed runs (default 5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "${1:-build/filesystem_agent_plugin}")
tree=${2:-${TMPDIR:-/tmp}/fsa_walk_tree}
runs=${RUNS:-5}
[ -d "$tree" ] || "$here/make_tree.sh" "$tree"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every match examined and listed, as find prints every one.
printf '{"requestTimeout":"60s","patterns":true,"patternMaxMatches":100000000,"patternMaxDirs":100000000}\n' \
  >"$work/cfg.json"
# The default limits (1,000 matches listed): the peak memory of a search.
printf '{"requestTimeout":"60s","patterns":true,"patternMaxDirs":100000000}\n' >"$work/default.json"

request() {  # request <file> <pattern>
  python3 - "$1" "$2" <<'PY'
import json, sys
body = json.dumps([sys.argv[2]]).encode()
with open(sys.argv[1], "wb") as f:
    f.write(b"POST /filesystem/command HTTP/1.1\r\nX-Request-Id: bench\r\nContent-Length: %d\r\n\r\n" % len(body))
    f.write(body)
PY
}

# compare <name> <root> <name glob>: "<root>/**/<glob>" against
# find <root> -xdev -maxdepth 33 -name <glob> (the depth "**" reaches by
# default, links never followed, no other file system entered).
compare() {
  local name=$1 root=$2 glob=$3
  request "$work/$name.req" "$root/**/$glob"
  "$exe" "$work/cfg.json" <"$work/$name.req" >"$work/$name.reply" 2>"$work/$name.log"
  local ours theirs
  ours=$(python3 -c 'import json,sys; b=open(sys.argv[1],"rb").read().split(b"\r\n\r\n",1)[1]; print(json.loads(b)[0]["matchCount"])' "$work/$name.reply")
  theirs=$(find "$root" -xdev -maxdepth 33 -name "$glob" -printf '%s %T@\n' 2>/dev/null | wc -l)
  echo "== $name: $root/**/$glob: plugin $ours matches, find $theirs"
  grep -o 'pattern: .*' "$work/$name.log" | head -1
  hyperfine -N --style basic --warmup 2 --runs "$runs" --export-json "$work/$name.json" \
    -n plugin "sh -c '$exe $work/cfg.json <$work/$name.req >/dev/null 2>&1'" \
    -n find "sh -c 'find $root -xdev -maxdepth 33 -name \"$glob\" -printf \"%s %T@\\n\" >/dev/null 2>&1'" \
    >/dev/null
  python3 - "$work/$name.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print("median plugin %.3f s, find %.3f s: ratio %.2f" % (r["plugin"], r["find"], r["plugin"] / r["find"]))
PY
  local p d f
  p=$(/usr/bin/time -f '%M' -o "$work/t" "$exe" "$work/cfg.json" <"$work/$name.req" >/dev/null 2>&1; cat "$work/t")
  d=$(/usr/bin/time -f '%M' -o "$work/t" "$exe" "$work/default.json" <"$work/$name.req" >/dev/null 2>&1; cat "$work/t")
  f=$(/usr/bin/time -f '%M' -o "$work/t" find "$root" -xdev -maxdepth 33 -name "$glob" -printf '%s %T@\n' \
        >/dev/null 2>&1; cat "$work/t")
  echo "peak RSS: plugin $p KiB listing every match (the reply is held whole), $d KiB with 1,000 listed; find $f KiB"
}

echo "$(nproc) cores; $(find "$tree" ! -type d | wc -l) files in $tree"
compare generated "$tree" '*.dat'
compare usr /usr '*.so*'

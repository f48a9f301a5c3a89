#!/usr/bin/env bash
# Generates the benchmark tree: 2,220 directories (20 x 10 x 10 leaves under
# 220 inner ones) holding 100 files each in the 2,000 leaves and 10 in every
# inner directory (202,200 files), sizes 0..65535 bytes (sparse, so the tree
# takes little disk space; the walk reads apparent sizes). A few symbolic
# links are included. Deterministic. Usage: make_tree.sh [dir]
set -euo pipefail
dir=${1:-${TMPDIR:-/tmp}/fsa_walk_tree}
if [ -e "$dir" ]; then
  echo "make_tree: $dir exists; remove it first" >&2
  exit 1
fi
python3 - "$dir" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240601)
total = 0
files = 0
dirs = 0
def make_files(d, n):
    global total, files
    for i in range(n):
        size = rng.randrange(65536)
        fd = os.open(os.path.join(d, "file%03d.dat" % i), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.ftruncate(fd, size)
        os.close(fd)
        total += size
        files += 1
os.makedirs(root)
dirs += 1
make_files(root, 10)
for a in range(20):
    da = os.path.join(root, "a%02d" % a)
    os.mkdir(da); dirs += 1
    make_files(da, 10)
    for b in range(10):
        db = os.path.join(da, "b%02d" % b)
        os.mkdir(db); dirs += 1
        make_files(db, 10)
        for c in range(10):
            dc = os.path.join(db, "c%02d" % c)
            os.mkdir(dc); dirs += 1
            make_files(dc, 100)
    link = os.path.join(da, "up")
    os.symlink("..", link)
    total += len(os.readlink(link))
    files += 1
print("tree %s: %d directories, %d files and links, %d bytes" % (root, dirs, files, total))
PY

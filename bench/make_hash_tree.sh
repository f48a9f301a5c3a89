#!/usr/bin/env bash
# Generates the content-hash benchmark tree: 10,000 regular files over 100
# directories (10 x 10), sizes drawn log-uniformly within fixed buckets
# (most files small, a long tail up to 32 MiB), about 1.2 GB in all, so the
# tree stays in the page cache of a machine with a few gigabytes free.
# Content comes from a seeded generator (a 64 MiB pool, each file a slice of
# it at its own offset behind a header naming the file), so the same seed
# gives the same bytes on every machine. Usage: make_hash_tree.sh DIR
set -euo pipefail
dir=${1:?usage: make_hash_tree.sh DIR}
if [ -e "$dir" ]; then
  echo "make_hash_tree: $dir exists; remove it first" >&2
  exit 1
fi
python3 - "$dir" <<'PY'
import math, os, random, sys
root = sys.argv[1]
rng = random.Random(20261216)
KiB, MiB = 1024, 1024 * 1024
# (files, smallest, largest): log-uniform within each bucket.
buckets = [(7000, 8, 8 * KiB), (2500, 8 * KiB, 256 * KiB), (480, 256 * KiB, 4 * MiB), (20, 4 * MiB, 32 * MiB)]
sizes = []
for count, lo, hi in buckets:
    for _ in range(count):
        sizes.append(int(math.exp(rng.uniform(math.log(lo), math.log(hi)))))
rng.shuffle(sizes)  # big files anywhere in the tree, not all at its end
pool = rng.randbytes(64 * MiB)
view = memoryview(pool)
os.makedirs(root)
total = 0
for i, size in enumerate(sizes):
    d = os.path.join(root, "d%d" % (i % 10), "e%d" % (i // 10 % 10))
    os.makedirs(d, exist_ok=True)
    header = ("file %05d size %d\n" % (i, size)).encode()[:size]
    body = size - len(header)
    off = rng.randrange(len(pool) - body + 1)
    fd = os.open(os.path.join(d, "f%05d.bin" % i), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        os.write(fd, header)
        data = view[off:off + body]
        while data:
            n = os.write(fd, data)
            data = data[n:]
    finally:
        os.close(fd)
    total += size
print("tree %s: 100 directories, %d files, %d bytes (%.2f GB); largest %d, median %d" % (
    root, len(sizes), total, total / 1e9, max(sizes), sorted(sizes)[len(sizes) // 2]))
PY

#!/usr/bin/env python3
"""What a content hash says of a file written through a shared mapping.

    bench/mapped_writer.py [--exe PATH] [--runs N] [--size BYTES] [--dir DIR] [--mode mmap|pwrite]

A writer process flips a file between two contents (all 'A', all 'B') as
fast as it can, through a shared writable mapping (mmap) or through
pwrite; meanwhile the plugin is asked for the file's sha256 N times. Each
run's outcome is counted: the digest of content A, of content B, of
neither (a mix: no state the file was ever in), or the hashStatus. Also
printed: how often the file's modification and change time moved during
one second of flipping, as statx shows them.
"""

import argparse
import hashlib
import json
import mmap
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WRITER = r"""
import mmap, os, sys
path, mode = sys.argv[1], sys.argv[2]
size = os.path.getsize(path)
fills = [b"A" * size, b"B" * size]
fd, k = os.open(path, os.O_RDWR), 0
m = mmap.mmap(fd, size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE) if mode == "mmap" else None
while True:
    k ^= 1
    if m is not None:
        m[:] = fills[k]
    else:
        os.pwrite(fd, fills[k], 0)
"""


def ask(exe, path):
    env = dict(os.environ, FSO_HASHES="sha256")
    out = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "fsquery"), "--exe", exe, "--hashes", "sha256", path],
                         env=env, capture_output=True, text=True, timeout=60).stdout
    body = out[out.index("["):]
    return json.loads(body)[0]["attributes"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "filesystem_agent_plugin"))
    p.add_argument("--runs", type=int, default=60)
    p.add_argument("--size", type=int, default=1 << 20)
    p.add_argument("--dir", default=None)
    p.add_argument("--mode", choices=["mmap", "pwrite"], default="mmap")
    a = p.parse_args()
    d = tempfile.mkdtemp(prefix="fsa-mapped-", dir=a.dir)
    path = os.path.join(d, "mapped.bin")
    with open(path, "wb") as f:
        f.write(b"A" * a.size)
    digests = {hashlib.sha256(bytes([c]) * a.size).hexdigest(): n for c, n in ((65, "A"), (66, "B"))}
    writer = subprocess.Popen([sys.executable, "-c", WRITER, path, a.mode])
    try:
        time.sleep(0.2)
        # How often the times move while the writer runs: one second of statx.
        moves, last, end = 0, None, time.monotonic() + 1
        while time.monotonic() < end:
            st = os.stat(path)
            now = (st.st_mtime_ns, st.st_ctime_ns)
            if last is not None and now != last:
                moves += 1
            last = now
        seen = {}
        for _ in range(a.runs):
            attrs = ask(a.exe, path)
            if "sha256" in attrs:
                got = "content " + digests.get(attrs["sha256"], "neither (mixed)")
            else:
                got = attrs.get("hashStatus", "no member")
            seen[got] = seen.get(got, 0) + 1
    finally:
        writer.kill()
        writer.wait()
        os.unlink(path)
        os.rmdir(d)
    print("mode=%s size=%d runs=%d: times moved %d times in 1 s of statx" % (a.mode, a.size, a.runs, moves))
    for k in sorted(seen):
        print("  %-26s %d" % (k, seen[k]))


if __name__ == "__main__":
    main()

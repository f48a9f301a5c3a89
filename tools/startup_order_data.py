#!/usr/bin/env python3
"""Run by tools/startup-order.sh: the data objects of EXE that a run touched,
in the order first touched, from the memory trace of valgrind's lackey tool
(--trace-mem=yes) in LOG, one name a line on standard output.

  tools/startup_order_data.py EXE LOG
"""
import bisect
import subprocess
import sys


def main(exe, log):
    objects = []
    nm = subprocess.check_output(["nm", "-n", "-S", "--defined-only", exe], text=True)
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "dDbBrRvV":
            objects.append((int(parts[0], 16), max(int(parts[1], 16), 1), parts[3]))
    starts = [o[0] for o in objects]
    seen = {}
    with open(log, errors="replace") as trace:
        for line in trace:
            # " L 0408a000,8", " S ...", " M ..." (instruction fetches start with "I")
            if line[:2] not in (" L", " S", " M"):
                continue
            addr = int(line.split()[1].split(",")[0], 16)
            i = bisect.bisect_right(starts, addr) - 1
            if i >= 0 and addr < objects[i][0] + objects[i][1]:
                seen.setdefault(objects[i][2], None)
    sys.stdout.write("".join(name + "\n" for name in seen))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])

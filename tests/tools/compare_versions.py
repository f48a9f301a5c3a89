#!/usr/bin/env python3
"""Compares the version texts our reader gives for real PE files with those
of the independent pefile reader (pe_versions_oracle.py).

usage: compare_versions.py <pe_versions_dump> <pe_versions_oracle.py> [files...]

Without files, a fixed sample of about 60 PE files that Wine installs is used
(every n-th of them in name order, plus every file that has version texts up
to half of the sample). Exits 77 (skipped) when no Wine files are found.
"""
import glob
import json
import os
import subprocess
import sys

WINE_DIRS = [
    "/usr/lib/x86_64-linux-gnu/wine",
    "/usr/lib/i386-linux-gnu/wine",
    "/usr/lib/wine",
    "/usr/lib64/wine",
]
PE_SUFFIXES = (".dll", ".exe", ".sys", ".drv", ".ocx", ".cpl", ".acm", ".ax", ".tlb", ".ds", ".com")
SAMPLE = 60


def wine_files():
    dirs = [os.environ["FSA_WINE_DIR"]] if os.environ.get("FSA_WINE_DIR") else WINE_DIRS
    files = []
    for d in dirs:
        for path in glob.glob(os.path.join(d, "*-windows", "*")):
            if path.lower().endswith(PE_SUFFIXES) and os.path.isfile(path):
                files.append(path)
    return sorted(files)


def run_jsonl(cmd):
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")
    return {d["path"]: (d["product"], d["file"]) for d in map(json.loads, out.splitlines())}


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    dump, oracle = sys.argv[1], sys.argv[2]
    files = sys.argv[3:]
    if not files:
        every = wine_files()
        if not every:
            print("SKIP: no PE files of Wine found")
            return 77
        step = max(1, len(every) // (SAMPLE // 2))
        files = every[::step]
        # Files with a version resource are the interesting half; pefile finds them.
        answered = run_jsonl([sys.executable, oracle] + every)
        with_texts = [p for p in every if answered[p] != ("", "")]
        files = sorted(set(files) | set(with_texts[:: max(1, len(with_texts) // (SAMPLE // 2))]))

    ours = run_jsonl([dump] + files)
    theirs = run_jsonl([sys.executable, oracle] + files)
    bad = 0
    nonempty = 0
    for path in files:
        if ours.get(path) != theirs.get(path):
            bad += 1
            print(f"DIFF {path}: ours={ours.get(path)} pefile={theirs.get(path)}")
        elif ours[path] != ("", ""):
            nonempty += 1
    print(f"{len(files)} files, {nonempty} with version texts, {bad} differences")
    if nonempty == 0:
        print("FAIL: no file had version texts; the sample proves nothing")
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

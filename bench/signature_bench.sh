#!/usr/bin/env bash
# The cost of code signatures: one request naming N signed images (a 1 MiB
# image, signed at run time with a throwaway root) with signatures on and
# off, and `osslsigncode verify` run on each of the same files, in one run;
# then the same request with SHA-256 content hashes, with and without
# signatures (the image hash shares their read).
#   bench/signature_bench.sh [BUILD_DIR] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-200}
exe=$build/filesystem_agent_plugin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=tests python3 - "$work" "$n" <<'PY'
import os, sys
from support import signed_images
work, n = sys.argv[1], int(sys.argv[2])
signed_images.make_root(work, "root")
signed_images.make_signer(work, "root", "signer", "/CN=Bench Signer", "01")
image = bytearray(signed_images.unsigned_image())
image += bytes(range(256)) * 4096  # 1 MiB after the headers: data the image hash reads
with open(os.path.join(work, "plain.exe"), "wb") as f:
    f.write(image)
signed_images.sign(work, "signer", "plain.exe", "signed.exe")
data = open(os.path.join(work, "signed.exe"), "rb").read()
os.mkdir(os.path.join(work, "files"))
for i in range(n):
    with open(os.path.join(work, "files", "f%04d.exe" % i), "wb") as f:
        f.write(data)
PY

paths=$(cd "$work/files" && ls | sed "s|^|\"$work/files/|; s|$|\"|" | paste -sd, -)
body="[$paths]"
printf 'POST /filesystem/command HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s' "${#body}" "$body" >"$work/req"
printf '{"requestTimeout":"60s","signatures":%s,"signatureTrustStore":"%s"}' true "$work/root.pem" >"$work/on.json"
printf '{"requestTimeout":"60s"}' >"$work/off.json"
printf '{"requestTimeout":"60s","hashes":"sha256","signatures":true,"signatureTrustStore":"%s"}' "$work/root.pem" >"$work/hashes-on.json"
printf '{"requestTimeout":"60s","hashes":"sha256"}' >"$work/hashes-off.json"

now() { date +%s.%N; }
run() { "$exe" "$1" <"$work/req" >/dev/null 2>&1; }
run "$work/on.json"  # warm the page cache
t0=$(now); run "$work/on.json"; t1=$(now)
run "$work/off.json"; t2=$(now)
for f in "$work"/files/*.exe; do
  osslsigncode verify -CAfile "$work/root.pem" -in "$f" >/dev/null 2>&1 || true
done
t3=$(now)
run "$work/hashes-on.json"; t4=$(now)
run "$work/hashes-off.json"; t5=$(now)
python3 - "$n" "$t0" "$t1" "$t2" "$t3" "$t4" "$t5" <<'PY'
import sys
n = int(sys.argv[1]); t0, t1, t2, t3, t4, t5 = map(float, sys.argv[2:])
on, off, ref, hon, hoff = t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4
print("files: %d signed images of 1 MiB" % n)
print("request with signatures:    %.3f s (%.2f ms per file)" % (on, 1000 * on / n))
print("request without signatures: %.3f s" % off)
print("cost per file of signatures: %.2f ms" % (1000 * (on - off) / n))
print("osslsigncode verify, each:  %.3f s (%.2f ms per file)" % (ref, 1000 * ref / n))
print("ratio (request / osslsigncode): %.3fx" % (on / ref))
print("with sha256 hashes and signatures: %.3f s" % hon)
print("with sha256 hashes only:           %.3f s" % hoff)
print("cost per file of signatures beside hashes: %.2f ms" % (1000 * (hon - hoff) / n))
PY

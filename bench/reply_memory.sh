#!/usr/bin/env bash
# Peak memory against the reply's size for requests of many empty paths
# (["","",...] in the body), each run as a whole process under /usr/bin/time:
#   bench/reply_memory.sh [PLUGIN [MB...]]   (defaults: build/filesystem_agent_plugin, 3 12)
# For each size prints the input, the reply, the peak resident set, the time
# and peak / reply. The target is a peak of at most 3 x the reply + 16 MiB;
# the script exits 1 when a run misses it or gives no 200 reply.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/filesystem_agent_plugin}")
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(3 12)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tools/sample-config.json "$work/cfg.json"

status=0
for mb in "${sizes[@]}"; do
  python3 - "$work/request" "$mb" <<'PY'
import sys
path, mb = sys.argv[1], float(sys.argv[2])
n = int(mb * 1e6) // 3  # '"",' per path
body = b"[" + b",".join([b'""'] * n) + b"]"
with open(path, "wb") as f:
    f.write(b"POST /filesystem/command HTTP/1.1\r\nX-Request-Id: bench\r\nContent-Length: %d\r\n\r\n" % len(body))
    f.write(body)
PY
  /usr/bin/time -f '%M %e' -o "$work/time" "$exe" "$work/cfg.json" <"$work/request" >"$work/reply" 2>"$work/log"
  read -r peak_kib secs <"$work/time"
  req=$(stat -c %s "$work/request")
  reply=$(stat -c %s "$work/reply")
  head -c 15 "$work/reply" | grep -q '^HTTP/1.1 200 ' || { echo "no 200 reply for $mb MB" >&2; status=1; }
  python3 - "$mb" "$req" "$reply" "$peak_kib" "$secs" <<'PY' || status=1
import sys
mb, req, reply, peak_kib, secs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
peak = peak_kib * 1024
bound = 3 * reply + (16 << 20)
print("%s MB of empty paths: request %.1f MB, reply %.1f MB, peak RSS %.1f MB, %s s, peak/reply %.2f, "
      "peak/request %.1f%s" % (mb, req / 1e6, reply / 1e6, peak / 1e6, secs, peak / reply, peak / req,
                               "" if peak <= bound else "  OVER the target (3 x reply + 16 MiB)"))
sys.exit(peak > bound)
PY
done
exit $status

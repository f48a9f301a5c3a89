#!/usr/bin/env bash
# Peak memory of a request whose one path repeats an environment reference:
# a body of MIB MiB of `$PATH/` (one path in the JSON list), run as a whole
# process under /usr/bin/time:
#   bench/envref_memory.sh [PLUGIN [MIB...]]   (defaults: build/filesystem_agent_plugin, 16)
# Prints the body, the peak resident set and the time. Expansion stops once
# the path is longer than any the system accepts, so the peak follows the
# body, not the body times the variable's length.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/filesystem_agent_plugin}")
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(16)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tools/sample-config.json "$work/cfg.json"

for mib in "${sizes[@]}"; do
  python3 - "$work/request" "$mib" <<'PY'
import sys
path, mib = sys.argv[1], float(sys.argv[2])
unit = b"$PATH/"
body = b'["' + unit * (int(mib * (1 << 20)) // len(unit)) + b'"]'
with open(path, "wb") as f:
    f.write(b"POST /filesystem/command HTTP/1.1\r\nX-Request-Id: bench\r\nContent-Length: %d\r\n\r\n" % len(body))
    f.write(body)
PY
  /usr/bin/time -f '%M %e' -o "$work/time" "$exe" "$work/cfg.json" <"$work/request" >"$work/reply" 2>"$work/log"
  read -r peak_kib secs <"$work/time"
  head -c 15 "$work/reply" | grep -q '^HTTP/1.1 200 ' || echo "no 200 reply for $mib MiB" >&2
  echo "$mib MiB of \$PATH/ (PATH is ${#PATH} bytes): peak RSS $((peak_kib / 1024)) MiB, $secs s"
done

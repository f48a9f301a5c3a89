#!/usr/bin/env bash
# Builds the Windows executable and its unit tests with mingw-w64 into
# build-win/ and runs them under Wine through CTest: the unit tests, the
# end-to-end suite and the fault-injection suite against the .exe. The
# version texts the .exe reads through Wine's version.dll are compared with
# those of the Linux build in build/ (our own PE reader) when that build
# exists.
#   tools/test-windows.sh                           (tools/test.sh calls it)
#   FSA_LINUX_BUILD=build-x tools/test-windows.sh   (compare with another build)
#   tools/test-windows.sh -L unit                   (ctest's own selection: -L unit|e2e|fault, -R ...)
# Every test here carries the label wine beside its suite's.
set -euo pipefail
cd "$(dirname "$0")/.."
# Nothing here reads the terminal; a closed standard input would let Wine
# give its descriptor number to a file of its own.
exec </dev/null
root=$PWD
jobs=$(nproc)
build=build-win
prefix=$root/$build/wineprefix
launcher="$root/tools/wine-run.sh --prefix $prefix"

# The Linux build to compare with (tools/test.sh makes build/ first).
linux=${FSA_LINUX_BUILD:-build}
linux_exe=""
[ -x "$linux/filesystem_agent_plugin" ] && linux_exe=$(cd "$linux" && pwd)/filesystem_agent_plugin
linux_dump=""
[ -x "$linux/tools/pe_versions_dump" ] && linux_dump=$(cd "$linux" && pwd)/tools/pe_versions_dump

start=$(date +%s)
echo "== build (Windows, mingw-w64)"
cmake --no-warn-unused-cli -S . -B "$build" -G Ninja -DFSA_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DFSA_E2E_LAUNCHER="$launcher" -DFSA_E2E_REFERENCE_EXE="$linux_exe" \
  -DFSA_E2E_REFERENCE_DUMP="$linux_dump" -DFSA_FAULT_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
built=$(date +%s)

# One Wine prefix for the whole run, made once (~10-40 s), and one
# persistent wineserver, so that each program start costs ~0.1 s instead of
# ~1 s. The server comes first: a server that ends between two tests and is
# started again by the next one fails starts that race its end, and lets
# Wine's system services, started by the first program of each server,
# keep that test's pipes open. Its first program here runs on /dev/null.
echo "== Wine prefix and server"
mkdir -p "$prefix"
export WINEPREFIX=$prefix
if wineserver -k 2>/dev/null; then  # one left by an earlier run
  wineserver -w
fi
# The server outlives this script if it is killed: it gets none of our streams.
wineserver -p >/dev/null 2>&1 || { echo "test-windows.sh: no Wine server could be started for $prefix" >&2; exit 1; }
stop_server() { wineserver -k 2>/dev/null || true; }
trap stop_server EXIT
"$root/tools/wine-run.sh" --prefix "$prefix" cmd /c exit </dev/null >/dev/null 2>&1

echo "== tests (Windows, under Wine)"
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@") || status=$?

# CTest runs each test program as one test: list what the programs skipped
# and why, so that a skip is never silent.
log=$build/Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
  skipped=$(tr -d '\r' < "$log" | awk '
    /^[0-9]+\/[0-9]+ Test: / { test = $3 }
    /: Skipped$/ { getline reason; pending = reason; next }
    /^\[  SKIPPED \] [^ ]+ \(/ { print "   " test ": " $4 " -- " pending }
    /\) \.\.\. skipped / {
      what = $0; sub(/ \.\.\. skipped .*/, "", what); sub(/^.*\(__main__\./, "", what); sub(/\)$/, "", what)
      why = $0; sub(/^.* \.\.\. skipped /, "", why)
      print "   " test ": " what " -- " why
    }
  ' | sort -u)
  if [ -n "$skipped" ]; then
    echo "Skipped on Windows (reason given by the test):"
    echo "$skipped"
  fi
  # Where the Python suites check Wine's behaviour instead of Windows'.
  notes=$(tr -d '\r' < "$log" | awk '
    /^[0-9]+\/[0-9]+ Test: / { test = $3 }
    /^note \(Wine\): / { sub(/^note \(Wine\): /, ""); print "   " test ": " $0 }
  ' | sort -u)
  if [ -n "$notes" ]; then
    echo "Checked against Wine's behaviour (where it differs from Windows):"
    echo "$notes"
  fi
fi
echo "Not built for Windows: tests/unit/os/linux (the Linux side; tests/unit/os/windows tests the Windows one)"
echo "Windows build: $((built - start)) s, Windows tests: $(($(date +%s) - built)) s"
exit $status

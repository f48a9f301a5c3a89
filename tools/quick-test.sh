#!/usr/bin/env bash
# The quick loop while working: an incremental normal build in build/ (the
# folder tools/test.sh builds, configured as it configures it, so that the
# two share one cache), the layer check, then the unit tests of every layer.
# No sanitizers, no Windows build, no fuzzing: tools/test.sh runs all of it.
#
#   tools/quick-test.sh                 the layer check and every unit test (ctest -L unit)
#   tools/quick-test.sh -R Inspect      the layer check and the tests ctest selects instead:
#   tools/quick-test.sh -L e2e          any ctest arguments replace -L unit
#   tools/quick-test.sh -L 'unit|e2e'   (labels: unit, e2e, fault; wine in build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
jobs=$(nproc)

# Configured again only when the folder is new or set otherwise (a rerun of
# cmake costs seconds; the build reruns it by itself when a CMake file changes).
cache=build/CMakeCache.txt
if ! [ -f build/build.ninja ] || ! grep -qx 'FSA_WERROR:BOOL=ON' "$cache" ||
   ! grep -qx 'FSA_FAULT_TESTS:BOOL=ON' "$cache"; then
  cmake -S . -B build -G Ninja -DFSA_WERROR=ON -DFSA_FAULT_TESTS=ON >/dev/null
fi
cmake --build build -j "$jobs"
built=$SECONDS

python3 tools/check-layers.py

[ $# -gt 0 ] || set -- -L unit -E '^layers$'  # the layer check ran above
(cd build && ctest --output-on-failure -j "$jobs" "$@")
echo "quick-test: build $((built - start)) s, checks and tests $((SECONDS - built)) s"

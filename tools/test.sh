#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the unit tests
# under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)

echo "== build (normal)"
cmake -S . -B build -G Ninja -DFSA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
echo "== build (address + undefined-behaviour sanitizers)"
cmake -S . -B build-asan -G Ninja -DFSA_WERROR=ON -DFSA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"

echo "== tests (sanitizers)"
(cd build-asan && ctest --output-on-failure -j "$jobs")
# The Windows build and its tests under Wine (it compares version texts with
# the normal build above): opt in with FSA_TEST_WINDOWS=1 until it is stable
# in CI; a failure there is reported after the last run.
windows=0
if [ "${FSA_TEST_WINDOWS:-0}" = 1 ]; then
  tools/test-windows.sh || windows=$?
fi
echo "== tests (normal)"
(cd build && ctest --output-on-failure -j "$jobs")
[ "$windows" -eq 0 ] || { echo "tools/test-windows.sh failed (status $windows): see its output above"; exit 1; }

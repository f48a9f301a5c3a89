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
echo "== tests (normal)"
(cd build && ctest --output-on-failure -j "$jobs")

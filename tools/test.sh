#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build; every unit,
# end-to-end and fault-injection test under AddressSanitizer +
# UndefinedBehaviorSanitizer; the plugin (dispatch), logging and inspection tests under
# ThreadSanitizer; the Windows build and its tests under Wine
# (tools/test-windows.sh; FSA_TEST_WINDOWS=0 leaves it out); each fuzz target
# for a few seconds (tools/fuzz.sh); then every test of the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)

echo "== build (normal)"
cmake -S . -B build -G Ninja -DFSA_WERROR=ON -DFSA_FAULT_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
echo "== build (address + undefined-behaviour sanitizers)"
cmake -S . -B build-asan -G Ninja -DFSA_WERROR=ON -DFSA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DFSA_FAULT_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
echo "== build (thread sanitizer: plugin, logging and inspection tests)"
cmake -S . -B build-tsan -G Ninja -DFSA_WERROR=ON -DFSA_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target test_plugin test_logging test_inspect

echo "== tests (sanitizers)"
(cd build-asan && ctest --output-on-failure -j "$jobs")
echo "== tests (thread sanitizer)"
for t in test_plugin test_logging test_inspect; do
  FSA_SOURCE_DIR=$PWD TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$t" --gtest_brief=1
done
# The Windows build and its tests under Wine, after the normal build, whose
# version texts it compares; a failure there is reported after the last run.
windows=0
if [ "${FSA_TEST_WINDOWS:-1}" != 0 ]; then
  tools/test-windows.sh || windows=$?
fi
echo "== fuzzing (each target a few seconds, past findings replayed)"
tools/fuzz.sh 5
echo "== tests (normal)"
(cd build && ctest --output-on-failure -j "$jobs")
[ "$windows" -eq 0 ] || { echo "tools/test-windows.sh failed (status $windows): see its output above"; exit 1; }

#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build; every unit,
# end-to-end and fault-injection test under AddressSanitizer +
# UndefinedBehaviorSanitizer; the plugin (dispatch), logging and inspection tests under
# ThreadSanitizer; the Windows build and its tests under Wine
# (tools/test-windows.sh; FSA_TEST_WINDOWS=0 leaves it out); each fuzz target
# for a few seconds (tools/fuzz.sh); then every test of the normal build.
# Each stage ends with its time, and the run with all of them.
# The quick loop while working is tools/quick-test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)

# stage NAME: ends the stage before (its time printed) and starts NAME.
stage_name=""
stage_start=$SECONDS
times=()
stage() {
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_start))
    echo "-- $stage_name: $took s"
    times+=("$(printf '%6d s  %s' "$took" "$stage_name")")
  fi
  stage_name=$1
  stage_start=$SECONDS
  if [ -n "$1" ]; then echo "== $1"; fi
}
report_times() {
  local status=$?
  [ -z "$stage_name" ] || { [ $status -eq 0 ] || stage_name="$stage_name (failed)"; stage ""; }
  echo "== stage times ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%s\n' "${times[@]}"
  printf '%6d s  total\n' "$SECONDS"
}
trap report_times EXIT

stage "build (normal)"
cmake -S . -B build -G Ninja -DFSA_WERROR=ON -DFSA_FAULT_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
stage "build (address + undefined-behaviour sanitizers)"
cmake -S . -B build-asan -G Ninja -DFSA_WERROR=ON -DFSA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DFSA_FAULT_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
stage "build (thread sanitizer: plugin, logging and inspection tests)"
cmake -S . -B build-tsan -G Ninja -DFSA_WERROR=ON -DFSA_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target test_plugin test_logging test_inspect

stage "tests (sanitizers)"
(cd build-asan && ctest --output-on-failure -j "$jobs")
stage "tests (thread sanitizer)"
for t in test_plugin test_logging test_inspect; do
  FSA_SOURCE_DIR=$PWD TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$t" --gtest_brief=1
done
# The Windows build and its tests under Wine, after the normal build, whose
# version texts it compares; a failure there is reported after the last run.
windows=0
if [ "${FSA_TEST_WINDOWS:-1}" != 0 ]; then
  stage "Windows build and tests under Wine (tools/test-windows.sh)"
  tools/test-windows.sh || windows=$?
fi
stage "fuzzing (each target a few seconds, past findings replayed)"
tools/fuzz.sh 5
stage "tests (normal)"
(cd build && ctest --output-on-failure -j "$jobs")
[ "$windows" -eq 0 ] || { echo "tools/test-windows.sh failed (status $windows): see its output above"; exit 1; }

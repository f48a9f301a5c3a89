#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]     (default: 60 seconds, every fuzz/*_fuzz.cpp)
#
# Each target starts from its seed corpus fuzz/corpus/<name>/ (read only; it
# also holds the inputs of past findings, replayed first on every run) and
# keeps what it learns in <build>/fuzz/work/<name>/. A crash, a leak, a hang
# past 10 s or undefined behaviour stops that target with its input saved as
# <build>/fuzz/crashes/<name>-*, and the script fails at the end. The last
# line per target gives executions and coverage.
# FSA_FUZZ_BUILD picks the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-60}
shift || true
build=${FSA_FUZZ_BUILD:-build-fuzz}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFSA_FUZZ=ON -DFSA_TESTS=OFF -DFSA_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build/fuzz/crashes"
failed=()
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  work="$build/fuzz/work/$name"
  log="$build/fuzz/$name.log"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # Undefined behaviour is reported as recoverable by default: make it fatal.
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
      "$build/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz/crashes/$name-" "$work" "${seeds[@]}" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED
    failed+=("$t")
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -n 1 || true)
  printf '%-22s %s  %ss  %s executions  %s\n' "$t" "$status" "$secs" "${execs:-?}" "${cov:-no coverage line}"
  if [ "$status" = FAILED ]; then
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -n 20 | sed 's/^/    /' || true
    echo "    full log: $log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi

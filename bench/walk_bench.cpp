// The size walk and the child count.
//   walk_bench walk <dir>    one walk, prints the total (for hyperfine)
//   walk_bench [gbench args] Google Benchmark over $FSA_BENCH_TREE
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/file_status.h"

namespace {

std::string treeDir() {
  const char* t = std::getenv("FSA_BENCH_TREE");
  // An empty variable counts as unset, so both cases fall back to the fixed path.
  return t && *t ? t : "/tmp/fsa_walk_tree";
}

void BM_DirSize(benchmark::State& state) {
  const std::string dir = treeDir();
  for (auto _ : state) {
    auto [total, err] = os::DirSize(dir);
    if (err) {
      // SkipWithError marks the run as failed, and the return leaves the loop before total is
      // used.
      state.SkipWithError(err->Error().c_str());
      return;
    }
    benchmark::DoNotOptimize(total);
  }
}
// Wall time decides the iteration count, so time spent waiting on the file system counts too.
BENCHMARK(BM_DirSize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CountChildren(benchmark::State& state) {
  const std::string dir = treeDir();
  for (auto _ : state) {
    auto [counts, err] = os::CountChildren(dir);
    if (err) {
      state.SkipWithError(err->Error().c_str());
      return;
    }
    // Summing uses both counts, so neither can be optimised away.
    benchmark::DoNotOptimize(counts.files + counts.dirs);
  }
}
BENCHMARK(BM_CountChildren)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Needs exactly one directory; any other argument list goes to Google Benchmark.
  if (argc == 3 && std::strcmp(argv[1], "walk") == 0) {
    auto [total, err] = os::DirSize(argv[2]);
    if (err) {
      // On failure the partial total goes to stderr only, so stdout carries a number only for a
      // complete walk.
      std::fprintf(stderr, "walk: %s (partial total %lld)\n", err->Error().c_str(), static_cast<long long>(total));
      return 1;
    }
    std::printf("%lld\n", static_cast<long long>(total));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Cost of log calls: a call dropped by the level filter, and whole records
// formatted and handed to a sink that keeps nothing or to a rotated file.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "logging/log.h"
#include "logging/logger_impl.h"
#include "logging/rotating_file.h"

namespace {

std::shared_ptr<logging::Log> discardLogger(const std::string& name) {
  logging::Config c;
  c.Name = name;
  c.ServiceName = "FILESYSTEM-PLUGIN";
  c.LogLevel = logging::level::Info();
  c.Destination = logging::destination::Discard();
  return logging::Create(c).value();
}

void BM_FilteredDebug(benchmark::State& state) {
  auto log = discardLogger("bench-filtered");
  std::int64_t i = 0;
  for (auto _ : state) {
    log->Debug("00000000-0000-0000-0000-000000000000", "value %d", i++);
    // The level is read anew each time, as in a caller that does other work.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FilteredDebug);

void BM_ErrorTwoArgsToDiscard(benchmark::State& state) {
  auto log = discardLogger("bench-error");
  for (auto _ : state) {
    log->Error("4b7e3c1a-9d2f-4e8b-a1c6-0f5d2e9b7a31", "ErrHandlingRequest", "Error details: %s after %d ms", "EOF",
               1500);
  }
}
BENCHMARK(BM_ErrorTwoArgsToDiscard);

void BM_InfoToRotatedFile(benchmark::State& state) {
  auto log = discardLogger("bench-file");
  auto dir = std::filesystem::temp_directory_path() / "fsa-logger-bench";
  std::filesystem::remove_all(dir);
  logging::RotatingFileOptions o;
  o.fileName = (dir / "bench.log").string();
  o.maxSize = 4;  // megabytes: rotates now and then during the run
  o.maxBackups = 2;
  o.compress = false;
  auto file = std::make_shared<logging::RotatingFile>(o);
  log->SetWriter(file);
  for (auto _ : state) {
    log->Info("4b7e3c1a-9d2f-4e8b-a1c6-0f5d2e9b7a31", "inspected %s: %d entries", "C:\\Windows\\System32", 4096);
  }
  file->WaitForTidy();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InfoToRotatedFile);

}  // namespace

BENCHMARK_MAIN();

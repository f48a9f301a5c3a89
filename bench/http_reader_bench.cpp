// Request reading cost on large heads: a task input of up to 10 MiB in one
// header field, and up to 100,000 continuation lines. Both must grow
// linearly (see the reported complexity).
#include <benchmark/benchmark.h>

#include <string>

#include "http/server.h"

namespace {

// Reads the same wire text once per pass. Server, reader and writer are built inside the timed
// loop, because a pass consumes its input, so their construction is part of the measured time. The
// caller must register at least one range argument, as the complexity fit takes range(0) as its N.
void receive(benchmark::State& state, const std::string& wire) {
  for (auto _ : state) {
    auto srv = http::NewServer(std::make_shared<base::StringReader>(wire), std::make_shared<base::StringWriter>());
    auto [req, err] = srv->ReceiveRequest();
    if (err || !req) state.SkipWithError("request not read");
    benchmark::DoNotOptimize(req);
  }
  // Throughput counts the whole message, request line and small headers included, while N below is
  // only the part that grows: value bytes, continuation lines or fields.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
  state.SetComplexityN(state.range(0));
}

void BM_LargeHeaderValue(benchmark::State& state) {
  std::string wire = "POST /filesystem/command HTTP/1.1\r\nX-Request-Id: 1\r\nQuillmont-Plugin-Task-Input: " +
                     std::string(static_cast<std::size_t>(state.range(0)), 'A') + "\r\n\r\n";
  receive(state, wire);
}
// Range yields the bounds and the powers of 4 between them: 65536, 262144, 1048576, 4194304 and
// 10485760 bytes.
BENCHMARK(BM_LargeHeaderValue)->RangeMultiplier(4)->Range(64 << 10, 10 << 20)->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ContinuationLines(benchmark::State& state) {
  std::string wire = "POST /filesystem/command HTTP/1.1\r\nX-Folded: start\r\n";
  // The leading space makes each line a continuation of X-Folded instead of a new field. A line is
  // 27 bytes with its CRLF, so 100000 of them come to about 2.7 MB.
  for (int64_t i = 0; i < state.range(0); ++i) wire += " \"C:\\\\Windows\\\\System32\",\r\n";
  wire += "\r\n";
  receive(state, wire);
}
BENCHMARK(BM_ContinuationLines)->RangeMultiplier(4)->Range(1000, 100000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ManyHeaderFields(benchmark::State& state) {
  std::string wire = "POST /filesystem/command HTTP/1.1\r\n";
  // Names repeat after 1000 fields: a run of 1000 has only distinct names, while one of 100000
  // gives each name 100 values.
  for (int64_t i = 0; i < state.range(0); ++i) wire += "X-Field-" + std::to_string(i % 1000) + ": value\r\n";
  wire += "\r\n";
  receive(state, wire);
}
BENCHMARK(BM_ManyHeaderFields)->RangeMultiplier(4)->Range(1000, 100000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Has a fixed input and no range argument, so it runs its own loop instead of calling receive,
// which needs range(0).
void BM_TypicalRequest(benchmark::State& state) {
  std::string wire =
      "POST /filesystem/command HTTP/1.1\r\nHost: localhost\r\nX-Request-Id: 5d1c0d3e-0000-4000-8000-000000000001\r\n"
      "Quillmont-Plugin-Task-Input: WyJDOlxcV2luZG93c1xcU3lzdGVtMzJcXG5vdGVwYWQuZXhlIl0=\r\nContent-Length: 0\r\n\r\n";
  for (auto _ : state) {
    auto srv = http::NewServer(std::make_shared<base::StringReader>(wire), std::make_shared<base::StringWriter>());
    auto [req, err] = srv->ReceiveRequest();
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_TypicalRequest);

void BM_SendResponse(benchmark::State& state) {
  std::string body(static_cast<std::size_t>(state.range(0)), 'j');
  for (auto _ : state) {
    auto out = std::make_shared<base::StringWriter>();
    // Nothing is received here, so the input is empty; only the writer matters.
    auto srv = http::NewServer(std::make_shared<base::StringReader>(""), out);
    http::Response r;
    r.Headers.SetKeyValue("Content-Type", "text/json");
    r.TransactionID = "tx";
    r.Body = std::make_shared<base::StringReader>(body);
    if (srv->SendResponse(r)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out->str().data());
  }
  // Counts body bytes only; the response head is left out.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SendResponse)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

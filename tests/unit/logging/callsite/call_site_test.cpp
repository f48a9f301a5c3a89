// Call sites further out than the direct caller, found on the stack. A
// program of its own, linked with the logger alone: Wine's DbgHelp, which
// resolves addresses in the Windows build, crashes on the debug data of
// nlohmann_json, which the logger's other tests bring in.
#include <gtest/gtest.h>

#include <string>

#include "logging/log.h"

namespace {

class lastLine final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    line.assign(data);
    return nullptr;
  }
  std::string line;
};

// The "file:line:" field of a line.
std::string siteOf(const std::string& line) {
  std::size_t end = line.find(": INFO ");
  if (end == std::string::npos) return "no level in: " + line;
  std::size_t start = line.rfind(' ', end);
  return line.substr(start + 1, end - start);
}

std::string site(int line) { return "call_site_test.cpp:" + std::to_string(line) + ":"; }

// Logs on behalf of its caller.
[[gnu::noinline]] int logFor(logging::Log& l, int extra) {
  l.InfoWithLevel("t", extra, "via helper"); return __LINE__;
}
// The empty asm after the call keeps it from being a tail call, which would
// take this frame off the stack.
[[gnu::noinline]] void logForCallersCaller(logging::Log& l) {
  logFor(l, 2);
  asm volatile("");
}
[[gnu::noinline]] void plainInfo(logging::Log& l) {
  l.Info("t", "plain");
  asm volatile("");
}

std::shared_ptr<logging::Log> makeLogger(const std::string& name, std::int64_t callDepth,
                                        const std::shared_ptr<lastLine>& out) {
  logging::Config c;
  c.Name = name;
  c.Destination = logging::destination::Discard();
  c.CallDepth = callDepth;
  std::shared_ptr<logging::Log> log = logging::Create(c).value();
  log->SetWriter(out);
  return log;
}

TEST(CallSite, ExtraDepthReportsCallersFurtherOut) {
  auto out = std::make_shared<lastLine>();
  std::shared_ptr<logging::Log> log = makeLogger("call-site", 0, out);

  const int helperLine = logFor(*log, 0);
  EXPECT_EQ(siteOf(out->line), site(helperLine));
  logFor(*log, 1); const int here = __LINE__;
  EXPECT_EQ(siteOf(out->line), site(here));
  logForCallersCaller(*log); const int outer = __LINE__;
  EXPECT_EQ(siteOf(out->line), site(outer));
  // Below the direct caller is the logger itself: the caller is shown.
  logFor(*log, -3);
  EXPECT_EQ(siteOf(out->line), site(helperLine));
  logFor(*log, 100000);
  EXPECT_EQ(siteOf(out->line), "????:0:");
}

TEST(CallSite, ConfiguredDepthMovesEveryRecordOut) {
  auto out = std::make_shared<lastLine>();
  std::shared_ptr<logging::Log> log = makeLogger("call-site-config", 5, out);
  plainInfo(*log); const int plainCaller = __LINE__;
  EXPECT_EQ(siteOf(out->line), site(plainCaller));
}

}  // namespace

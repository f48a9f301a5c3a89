#include "exception/exception.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "exception/exception_impl.h"

namespace {

using base::Error;

std::string print(const base::ErrorValue& e, std::string_view verb) {
  std::string out;
  e.Format(out, verb);
  return out;
}

struct Frame {
  std::string function, file;
  int line = 0;
};

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Splits printed text into frames and other lines. A frame is the pair of
// lines "\t\t<function>" and "\t<file>:<line>"; any other line is kept as
// text. Fails the test when a frame's second line is malformed.
struct Parsed {
  std::vector<std::string> texts;   // non-frame lines in order
  std::vector<std::vector<Frame>> frames;  // frames following each text line
};

Parsed parse(const std::string& out) {
  Parsed p;
  EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("\t\t", 0) == 0) {
      EXPECT_FALSE(p.texts.empty()) << "frame before any text line";
      EXPECT_LT(i + 1, lines.size()) << out;
      if (i + 1 >= lines.size() || p.texts.empty()) break;
      Frame f;
      f.function = lines[i].substr(2);
      EXPECT_FALSE(f.function.empty());
      EXPECT_FALSE(f.function.find('\t') == 0) << lines[i];
      // "\t<file>:<digits>"
      const std::string& fl = lines[i + 1];
      std::size_t colon = fl.rfind(':');
      bool ok = fl.size() > 1 && fl[0] == '\t' && fl[1] != '\t' && colon != std::string::npos && colon > 1 &&
                colon + 1 < fl.size() && fl.find_first_not_of("0123456789", colon + 1) == std::string::npos;
      EXPECT_TRUE(ok) << fl;
      if (ok) {
        f.file = fl.substr(1, colon - 1);
        f.line = std::stoi(fl.substr(colon + 1));
      }
      p.frames.back().push_back(f);
      ++i;
    } else {
      p.texts.push_back(lines[i]);
      p.frames.emplace_back();
    }
  }
  return p;
}

void expectFrame(const Frame& f, const std::string& function, int line) {
  EXPECT_NE(f.function.find(function), std::string::npos) << f.function;
  EXPECT_TRUE(endsWith(f.file, "exception_test.cpp")) << f.file;
  EXPECT_EQ(f.line, line) << f.function;
}

}  // namespace

// The tests live outside the anonymous namespace: GCC records no linkage
// name for functions with internal linkage, so their frames would show the
// bare member name ("TestBody") instead of the qualified one.

TEST(Exception, TextIsTheCodeAlone) {
  auto cause = base::NewError("EOF");
  auto e = exception::New("ErrFileSystemLogMsgListener", cause);
  EXPECT_EQ(e->Error(), "ErrFileSystemLogMsgListener");
  EXPECT_EQ(e->GetErrorCode(), "ErrFileSystemLogMsgListener");
  EXPECT_EQ(e->GetInnerError(), cause);
  EXPECT_EQ(e->GetData(), nullptr);
  EXPECT_EQ(exception::New("ErrX", nullptr)->GetInnerError(), nullptr);
}

TEST(Exception, ShortFormIsCodeAndLineFeed) {
  auto e = exception::New("ErrHandlingRequest", base::NewError("boom"));
  EXPECT_EQ(print(*e, "s"), "ErrHandlingRequest\n");
}

TEST(Exception, OtherVerbsPrintNothing) {
  auto e = exception::New("ErrHandlingRequest", base::NewError("boom"));
  for (const char* verb : {"", "d", "q", "+s", "#v", "x", "V", "+V"}) {
    std::string out = "keep";
    e->Format(out, verb);
    EXPECT_EQ(out, "keep") << verb;
  }
}

TEST(Exception, DefaultFormShowsTheCallerOfNewOnly) {
  const int line = __LINE__; auto e = exception::New("ErrProcessingTask", nullptr);
  Parsed p = parse(print(*e, "v"));
  ASSERT_EQ(p.texts, std::vector<std::string>{"ErrProcessingTask"});
  ASSERT_EQ(p.frames[0].size(), 1u);
  expectFrame(p.frames[0][0], "Exception_DefaultFormShowsTheCallerOfNewOnly_Test::TestBody", line);
}

TEST(Exception, DetailedFormShowsEveryFrameInnermostFirst) {
  const int line = __LINE__; auto e = exception::New("ErrProcessingTask", base::NewError("EOF"));
  std::string out = print(*e, "+v");
  Parsed p = parse(out);
  // The code, the frames, then the plain cause and the closing line feed.
  ASSERT_EQ(p.texts, (std::vector<std::string>{"ErrProcessingTask", "EOF"}));
  EXPECT_TRUE(endsWith(out, "\nEOF\n")) << out;
  const auto& frames = p.frames[0];
  ASSERT_GE(frames.size(), 2u) << out;  // the test body and the framework that runs it
  EXPECT_LE(frames.size(), exception::stack::kMaxDepth);
  expectFrame(frames[0], "Exception_DetailedFormShowsEveryFrameInnermostFirst_Test::TestBody", line);
  // No frame of the capture machinery itself.
  for (const auto& f : frames) {
    EXPECT_EQ(f.function.find("exception::New"), std::string::npos) << f.function;
    EXPECT_EQ(f.function.find("newException"), std::string::npos) << f.function;
    EXPECT_EQ(f.function.find("CaptureStack"), std::string::npos) << f.function;
  }
  // The default form is the detailed one cut to its first frame.
  Parsed d = parse(print(*e, "v"));
  ASSERT_EQ(d.texts, p.texts);
  ASSERT_EQ(d.frames[0].size(), 1u);
  EXPECT_EQ(d.frames[0][0].function, frames[0].function);
  EXPECT_EQ(d.frames[0][0].line, frames[0].line);
}

// Builds an exception `depth` calls below the test body.
__attribute__((noinline)) static std::shared_ptr<const exception::Exception> nestedCalls(int depth, int* line) {
  if (depth == 0) {
    *line = __LINE__; return exception::New("ErrDeep", nullptr);
  }
  auto e = nestedCalls(depth - 1, line);
  asm volatile("" ::: "memory");  // keep every level's frame (no tail call)
  return e;
}

TEST(Exception, AtMost32FramesAreRecorded) {
  int line = 0;
  auto e = nestedCalls(40, &line);
  auto* impl = dynamic_cast<const exception::exceptionImpl*>(e.get());
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->Callers().size, 32u);
  Parsed p = parse(print(*e, "+v"));
  ASSERT_EQ(p.texts, std::vector<std::string>{"ErrDeep"});
  ASSERT_EQ(p.frames[0].size(), 32u);
  EXPECT_EQ(p.frames[0][0].line, line);
  for (const auto& f : p.frames[0]) {
    EXPECT_NE(f.function.find("nestedCalls"), std::string::npos) << f.function;
    EXPECT_TRUE(endsWith(f.file, "exception_test.cpp")) << f.file;
  }
}

TEST(Exception, ChainPrintsOutermostFirstDownToThePlainCause) {
  const int innerLine = __LINE__; auto inner = exception::New("ErrInner", base::NewError("EOF"));
  const int outerLine = __LINE__; auto outer = exception::New("ErrOuter", inner);
  const std::string fn = "Exception_ChainPrintsOutermostFirstDownToThePlainCause_Test::TestBody";

  std::string detailed = print(*outer, "+v");
  Parsed p = parse(detailed);
  // Each cause is followed by a line feed of its own: the inner value's
  // "EOF\n" gets the outer value's line feed after it, an empty line.
  ASSERT_EQ(p.texts, (std::vector<std::string>{"ErrOuter", "ErrInner", "EOF", ""}));
  ASSERT_GE(p.frames[0].size(), 2u);
  ASSERT_GE(p.frames[1].size(), 2u);
  expectFrame(p.frames[0][0], fn, outerLine);
  expectFrame(p.frames[1][0], fn, innerLine);
  EXPECT_TRUE(p.frames[2].empty() && p.frames[3].empty());
  EXPECT_TRUE(endsWith(detailed, "\nEOF\n\n")) << detailed;

  Parsed d = parse(print(*outer, "v"));
  ASSERT_EQ(d.texts, p.texts);
  ASSERT_EQ(d.frames[0].size(), 1u);
  ASSERT_EQ(d.frames[1].size(), 1u);
  expectFrame(d.frames[0][0], fn, outerLine);
  expectFrame(d.frames[1][0], fn, innerLine);

  EXPECT_EQ(print(*outer, "s"), "ErrOuter\n");
}

// Paths as the build records them relative to the project root: the same
// text whichever folder the project was built in.
TEST(Exception, SourcePathsAreRelativeToTheProjectRoot) {
  const int line = __LINE__; auto e = exception::New("ErrX", nullptr);
  Parsed p = parse(print(*e, "v"));
  ASSERT_EQ(p.frames[0].size(), 1u);
  EXPECT_EQ(p.frames[0][0].file, "tests/unit/exception/exception_test.cpp");
  EXPECT_EQ(p.frames[0][0].line, line);
}

// The fixed parts of the layout, byte for byte: a frame that cannot be
// resolved, no frames at all, the data line.
TEST(Exception, UnresolvableFrameAndEmptyStack) {
  exception::stack bogus;
  bogus.pcs[0] = reinterpret_cast<void*>(0x10);
  bogus.size = 1;
  exception::exceptionImpl unknown("ErrX", base::NewError("EOF"), bogus, std::nullopt);
  EXPECT_EQ(print(unknown, "v"), "ErrX\n\t\tunknown\n\tunknown:0\nEOF\n");
  EXPECT_EQ(print(unknown, "+v"), "ErrX\n\t\tunknown\n\tunknown:0\nEOF\n");

  exception::exceptionImpl empty("ErrY", nullptr, exception::stack{}, std::nullopt);
  EXPECT_EQ(print(empty, "v"), "ErrY\n");
  EXPECT_EQ(print(empty, "+v"), "ErrY\n");
  EXPECT_EQ(print(empty, "s"), "ErrY\n");
}

TEST(Exception, DataLine) {
  exception::DataMap data{{"path", "C:\\x"}, {"attempt", "2"}};
  exception::exceptionImpl withData("ErrX", base::NewError("EOF"), exception::stack{}, data);
  ASSERT_NE(withData.GetData(), nullptr);
  EXPECT_EQ(*withData.GetData(), data);
  EXPECT_EQ(print(withData, "v"), "ErrX\n\tdata-map[attempt:2 path:C:\\x]\nEOF\n");
  EXPECT_EQ(print(withData, "+v"), "ErrX\n\tdata-map[attempt:2 path:C:\\x]\nEOF\n");
  EXPECT_EQ(print(withData, "s"), "ErrX\n");

  exception::exceptionImpl emptyData("ErrX", nullptr, exception::stack{}, exception::DataMap{});
  ASSERT_NE(emptyData.GetData(), nullptr);
  EXPECT_EQ(print(emptyData, "+v"), "ErrX\n");
}

// Values are shared between threads and printed concurrently.
TEST(Exception, PrintsConcurrently) {
  auto e = exception::New("ErrShared", base::NewError("EOF"));
  const std::string want = print(*e, "+v");
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) got[i] = print(*e, "+v");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

// The queue between the log and standard error: writes never wait for the
// stream, everything reaches it in order, and a stream that fails or is
// never read cannot hold the caller.
#include "logging/queued_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;

// A stream whose writes wait until it is opened (as a full pipe that the
// agent does not read), or fail once told to.
class gatedWriter final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++calls_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    if (fail_) return base::NewError("broken pipe");
    got_.append(data);
    return nullptr;
  }
  void open(bool fail = false) {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    fail_ = fail;
    cv_.notify_all();
  }
  void waitForCall() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return calls_ > 0; });
  }
  std::string got() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool fail_ = false;
  int calls_ = 0;
  std::string got_;
};

TEST(QueuedWriter, RecordsFromSeveralThreadsArriveWholeAndInEachThreadsOrder) {
  auto sink = std::make_shared<logtest::captureWriter>();
  logging::QueuedWriter w(sink);
  constexpr int kThreads = 4, kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < kRecords; ++i) {
        ASSERT_FALSE(w.Write("t" + std::to_string(t) + " r" + std::to_string(i) + "\n"));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(w.Flush(10s));
  std::string all;
  for (const std::string& s : sink->writes()) all += s;
  std::vector<int> next(kThreads, 0);
  std::size_t at = 0, lines = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(at, end - at);
    const int t = line[1] - '0';
    ASSERT_EQ(line, "t" + std::to_string(t) + " r" + std::to_string(next[t])) << "line " << lines;
    ++next[t];
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, std::size_t{kThreads * kRecords});
}

TEST(QueuedWriter, WritesDoNotWaitForAStreamThatIsNotRead) {
  auto sink = std::make_shared<gatedWriter>();
  logging::QueuedWriter w(sink);
  ASSERT_FALSE(w.Write("first\n"));
  sink->waitForCall();  // the writing thread is held in the stream
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(w.Write(std::string(100, 'x') + "\n"));
  EXPECT_FALSE(w.Flush(20ms)) << "nothing has reached the stream yet";
  sink->open();
  ASSERT_TRUE(w.Flush(10s));
  const std::string got = sink->got();
  EXPECT_EQ(got.size(), 6 + 1000 * 101u);
  EXPECT_EQ(got.substr(0, 6), "first\n");
  EXPECT_LE(sink->calls(), 2) << "what waited goes out in one write";
}

TEST(QueuedWriter, AFailedStreamDropsTheRestWithoutWaiting) {
  auto sink = std::make_shared<gatedWriter>();
  logging::QueuedWriter w(sink);
  ASSERT_FALSE(w.Write("a\n"));
  sink->waitForCall();
  ASSERT_FALSE(w.Write("b\n"));
  sink->open(/*fail=*/true);
  ASSERT_TRUE(w.Flush(10s));
  const int calls = sink->calls();
  ASSERT_FALSE(w.Write("c\n"));
  EXPECT_TRUE(w.Flush(0ms));
  EXPECT_EQ(sink->calls(), calls) << "no write after the stream failed";
  EXPECT_EQ(sink->got(), "");
}

TEST(QueuedWriter, EndingWritesWhatIsQueued) {
  auto sink = std::make_shared<logtest::captureWriter>();
  {
    logging::QueuedWriter w(sink);
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(w.Write("r\n"));
  }
  std::string all;
  for (const std::string& s : sink->writes()) all += s;
  EXPECT_EQ(all.size(), 200u);
}

TEST(QueuedWriter, NothingWrittenNothingToWaitFor) {
  auto sink = std::make_shared<logtest::captureWriter>();
  logging::QueuedWriter w(sink);
  EXPECT_TRUE(w.Flush(0ms));
  ASSERT_FALSE(w.Write(""));
  EXPECT_TRUE(w.Flush(0ms));
  EXPECT_TRUE(sink->writes().empty());
}

// A stream that takes at once what fits in `room` bytes, then nothing.
struct roomyStream {
  std::size_t room;
  std::string took;
  std::size_t operator()(std::string_view data) {
    const std::size_t n = std::min(room, data.size());
    took.append(data.substr(0, n));
    room -= n;
    return n;
  }
};

TEST(QueuedWriter, RecordsTheStreamTakesAtOnceNeedNoThreadAndTheRestKeepsItsOrder) {
  auto sink = std::make_shared<gatedWriter>();
  auto stream = std::make_shared<roomyStream>(roomyStream{10, {}});
  logging::QueuedWriter w(sink, [stream](std::string_view d) { return (*stream)(d); });
  ASSERT_FALSE(w.Write("one\n"));
  ASSERT_FALSE(w.Write("two\n"));
  EXPECT_TRUE(w.Flush(0ms));
  EXPECT_EQ(sink->calls(), 0) << "taken at once, nothing queued";
  // The stream is full after "th": the rest, and every record after it,
  // waits for the writer, even once the stream has room again.
  ASSERT_FALSE(w.Write("three\n"));
  sink->waitForCall();
  stream->room = 100;
  ASSERT_FALSE(w.Write("four\n"));
  sink->open();
  ASSERT_TRUE(w.Flush(10s));
  EXPECT_EQ(stream->took + sink->got(), "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(stream->took, "one\ntwo\nth");
}

// A thread that may not start the writing thread (one with a descriptor
// table of its own) leaves its records queued, in order, without a write
// straight to the stream after them; a thread that may starts it: by its
// own write, a flush, or the end.
TEST(QueuedWriter, RecordsWaitForAThreadThatMayStartTheWriter) {
  for (const char* how : {"write", "flush", "end"}) {
    SCOPED_TRACE(how);
    auto sink = std::make_shared<gatedWriter>();
    auto stream = std::make_shared<roomyStream>(roomyStream{4, {}});
    std::atomic<bool> may{false};
    logging::QueuedWriter w(
        sink, [stream](std::string_view d) { return (*stream)(d); }, logging::QueuedWriter::kDefaultMaxQueued, {},
        [&may] { return may.load(); });
    ASSERT_FALSE(w.Write("one\n"));    // taken at once
    ASSERT_FALSE(w.Write("two\n"));    // the stream is full: queued, no thread
    stream->room = 100;
    ASSERT_FALSE(w.Write("three\n"));  // room again, but after queued records
    EXPECT_EQ(sink->calls(), 0) << "no writing thread started";
    EXPECT_EQ(stream->took, "one\n");
    may = true;
    bool closed = false;
    if (std::string(how) == "write") {
      ASSERT_FALSE(w.Write("four\n"));
    } else if (std::string(how) == "end") {
      w.End([&closed] { closed = true; });
    }
    sink->open();
    ASSERT_TRUE(w.Flush(10s));
    const std::string want = std::string("two\nthree\n") + (std::string(how) == "write" ? "four\n" : "");
    EXPECT_EQ(sink->got(), want);
    EXPECT_EQ(stream->took, "one\n");
    EXPECT_EQ(closed, std::string(how) == "end");
  }
}

// A stream that is not read holds the queue to its bound: what would pass
// it is dropped and counted, and once the stream takes the queue the count
// is told, in the stream's order, whatever the bound.
TEST(QueuedWriter, PastItsBoundTheQueueDropsAndTellsHowMany) {
  auto sink = std::make_shared<gatedWriter>();
  std::vector<std::size_t> told;
  logging::QueuedWriter* self = nullptr;
  logging::QueuedWriter w(sink, {}, 100, [&](std::size_t n) {
    told.push_back(n);
    ASSERT_FALSE(self->Write(std::string(200, 'n') + "\n"));  // over the bound by itself
  });
  self = &w;
  ASSERT_FALSE(w.Write(std::string(39, 'a') + "\n"));
  sink->waitForCall();  // 40 bytes being written
  for (int i = 0; i < 6; ++i) ASSERT_FALSE(w.Write(std::string(19, 'b') + "\n"));  // 3 fit beside them
  ASSERT_FALSE(w.Write(std::string(101, 'c')));  // larger than the bound
  sink->open();
  ASSERT_TRUE(w.Flush(10s));
  EXPECT_EQ(told, std::vector<std::size_t>{4});
  const std::string b = std::string(19, 'b') + "\n";
  EXPECT_EQ(sink->got(), std::string(39, 'a') + "\n" + b + b + b + std::string(200, 'n') + "\n");
  // With room again nothing is dropped.
  ASSERT_FALSE(w.Write("d\n"));
  ASSERT_TRUE(w.Flush(10s));
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(sink->got().substr(sink->got().size() - 2), "d\n");
}

// The end of the log: what is queued goes out, then the stream is closed;
// nothing written later reaches it. Without a queue the stream is closed at
// once.
TEST(QueuedWriter, EndWritesWhatIsQueuedThenClosesTheStream) {
  auto sink = std::make_shared<gatedWriter>();
  std::atomic<int> closedAfter{-1};
  logging::QueuedWriter w(sink);
  ASSERT_FALSE(w.Write("one\n"));
  sink->waitForCall();
  ASSERT_FALSE(w.Write("two\n"));
  w.End([&] { closedAfter = static_cast<int>(sink->got().size()); });
  ASSERT_FALSE(w.Write("late\n"));
  EXPECT_FALSE(w.Flush(20ms)) << "the stream has taken nothing yet";
  EXPECT_EQ(closedAfter.load(), -1);
  sink->open();
  ASSERT_TRUE(w.Flush(10s));
  EXPECT_EQ(sink->got(), "one\ntwo\n");
  EXPECT_EQ(closedAfter.load(), 8);

  auto stream = std::make_shared<roomyStream>(roomyStream{100, {}});
  auto quiet = std::make_shared<gatedWriter>();
  logging::QueuedWriter direct(quiet, [stream](std::string_view d) { return (*stream)(d); });
  ASSERT_FALSE(direct.Write("r\n"));
  bool closed = false;
  direct.End([&] { closed = true; });
  EXPECT_TRUE(closed);
  ASSERT_FALSE(direct.Write("late\n"));
  direct.Drain();
  EXPECT_EQ(stream->took, "r\n");
  EXPECT_EQ(quiet->calls(), 0);
}

}  // namespace

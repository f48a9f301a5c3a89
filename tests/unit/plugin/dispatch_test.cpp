// The request dispatch over the real stream transport with in-memory streams
// and stub handlers: every error reply byte for byte with its log lines, the
// handler's reply, the time limit, late arrivals, and the race between the
// time limit and a waiting request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exception/exception.h"
#include "http/server.h"
#include "logging/log.h"
#include "base/format.h"
#include "base/io.h"
#include "plugin/dispatch.h"
#include "plugin/deadline_reader.h"

namespace {

const std::string kNil = "00000000-0000-0000-0000-000000000000";
const std::string kRoute = "/filesystem/command";

// Output shared by two tasks: every write kept whole, under a lock.
class lockedWriter final : public base::Writer {
 public:
  explicit lockedWriter(base::Error fail = nullptr) : fail_(std::move(fail)) {}
  base::Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (fail_) return fail_;
    writes_.emplace_back(data);
    return nullptr;
  }
  std::vector<std::string> writes() const {
    std::lock_guard<std::mutex> lk(mu_);
    return writes_;
  }
  std::string str() const {
    std::string s;
    for (const auto& w : writes()) s += w;
    return s;
  }

 private:
  mutable std::mutex mu_;
  base::Error fail_;
  std::vector<std::string> writes_;
};

// Input that blocks until released, then serves the given bytes. Never
// released, it blocks for the rest of the process, like an open stdin.
class gateReader final : public base::Reader {
 public:
  base::ReadResult Read(std::span<char> buf) override {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return released_; });
    if (pos_ >= data_.size()) return {0, base::ErrEOF()};
    std::size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return {n, nullptr};
  }
  void release(std::string data) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      data_ = std::move(data);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::string data_;
  std::size_t pos_ = 0;
};

// A logger of these tests' own, written to a capture per run.
std::shared_ptr<logging::Log> testLogger() {
  static const std::shared_ptr<logging::Log> log = [] {
    logging::Config c;
    c.Name = "dispatch-test";
    c.ServiceName = "FILESYSTEM-PLUGIN";
    c.LogLevel = logging::level::Info();
    c.Destination = logging::destination::Stderr();
    return logging::Create(c).value();
  }();
  return log;
}

struct record {
  std::string txid;
  std::string rest;  // level word, space, message, line end
};

// One log record per write: the header's six fields, then the rest.
std::vector<record> records(const lockedWriter& w) {
  std::vector<record> out;
  for (const std::string& line : w.writes()) {
    std::vector<std::string> f;
    std::size_t p = 0;
    for (int i = 0; i < 6; ++i) {
      std::size_t sp = line.find(' ', p);
      if (sp == std::string::npos) break;
      f.push_back(line.substr(p, sp - p));
      p = sp + 1;
    }
    out.push_back(f.size() == 6 ? record{f[4], line.substr(p)} : record{"", "unparsed: " + line});
  }
  return out;
}

std::string errorReply(const std::string& statusLine, const std::string& code, const std::string& txid,
                       const std::string& body) {
  return "HTTP/1.1 " + statusLine + "\r\nConnection: close\r\nContent-Type: text/plain\r\n" +
         "Quillmont-Plugin-Broker-Path: /errors\r\nQuillmont-Plugin-Error-Code: " + code + "\r\nX-Request-Id: " +
         txid + "\r\n\r\n" + body;
}

std::string okReply(const std::string& txid, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
         "Quillmont-Plugin-Broker-Path: /filesystem\r\nQuillmont-Plugin-Persist-Data: true\r\nX-Request-Id: " +
         txid + "\r\n\r\n" + body;
}

std::string request(const std::string& path, const std::string& idLine = "X-Request-Id: tx-1\r\n") {
  return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n" + idLine + "Content-Length: 0\r\n\r\n";
}

// The success reply a handler would build.
std::unique_ptr<http::Response> success(const std::string& txid, const std::string& body) {
  auto r = std::make_unique<http::Response>();
  r->Headers.SetKeyValue("Content-Type", "text/json");
  r->Headers.SetKeyValue("Quillmont-Plugin-Broker-Path", "/filesystem");
  r->Headers.SetKeyValue("Quillmont-Plugin-Persist-Data", "true");
  r->Headers.SetKeyValue("X-Request-Id", txid);
  r->Body = std::make_shared<base::StringReader>(body);
  r->TransactionID = txid;
  return r;
}

using handlerFn = std::function<base::Result<std::unique_ptr<http::Response>>(http::Request&)>;

// Echoes the request's transaction id with a fixed body.
handlerFn okHandler(std::atomic<int>* calls = nullptr) {
  return [calls](http::Request& req) -> base::Result<std::unique_ptr<http::Response>> {
    if (calls) ++*calls;
    return {success(req.Headers.GetKeyValue("X-Request-Id"), "[]"), nullptr};
  };
}

// One dispatch run over the given input.
struct run {
  std::shared_ptr<base::Reader> in;
  std::shared_ptr<lockedWriter> out = std::make_shared<lockedWriter>();
  std::shared_ptr<lockedWriter> log = std::make_shared<lockedWriter>();
  std::string timeout = "5s";
  handlerFn handle = okHandler();
  std::function<void()> cancel;  // ends a pending read (os::CancelStdinRead)
  std::weak_ptr<http::Server> transport;

  void go() {
    // The input under a DeadlineReader, as Process() wires it.
    auto input = std::make_shared<plugin::DeadlineReader>(in, cancel);
    auto srv = http::NewServer(input, out);
    auto route = std::make_shared<http::Route>();
    route->Path = kRoute;
    route->Handle = handle;
    srv->RegisterRoutes({route});
    transport = srv;

    auto cfg = std::make_shared<config::FileSystemPluginConfig>();
    cfg->RequestTimeout = timeout;
    testLogger()->SetWriter(log);
    {
      plugin::FileSystemPluginServer s;
      s.server = std::move(srv);
      s.Cfg = cfg;
      s.Logger = testLogger();
      s.input = input;
      s.handleRequest();
    }
  }

  // Waits until nothing holds the transport any more: no read of it is left
  // running. A liveness bound, not a timing check.
  bool readerEnded() const {
    for (int i = 0; i < 20000; ++i) {
      if (transport.expired()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  void TearDown() override { testLogger()->SetWriter(std::make_shared<base::StringWriter>()); }
};

TEST_F(DispatchTest, HandlersReplyIsSentUnchanged) {
  std::atomic<int> calls{0};
  run r;
  r.in = std::make_shared<base::StringReader>(request(kRoute));
  r.handle = okHandler(&calls);
  r.go();
  EXPECT_EQ(r.out->str(), okReply("tx-1", "[]"));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(records(*r.log).empty()) << r.log->str();
  EXPECT_TRUE(r.readerEnded());
}

TEST_F(DispatchTest, NoRouteGivesThe404ReplyWithTheRequestsId) {
  const struct {
    std::string input;
    std::string txid;
  } cases[] = {
      {request("/other"), "tx-1"},
      {request(kRoute + "/"), "tx-1"},
      {request("/other", "x-request-id: 7\r\nX-Request-Id: 8\r\n"), "7"},
      {request("/other", ""), ""},  // no field: the empty id
  };
  for (const auto& c : cases) {
    std::atomic<int> calls{0};
    run r;
    r.in = std::make_shared<base::StringReader>(c.input);
    r.handle = okHandler(&calls);
    r.go();
    EXPECT_EQ(r.out->str(), errorReply("404 Not Found", "ErrInvalidPluginPath", c.txid, "ErrInvalidPluginPath"));
    EXPECT_EQ(calls.load(), 0);
    auto recs = records(*r.log);
    ASSERT_EQ(recs.size(), 2u) << r.log->str();
    EXPECT_EQ(recs[0].txid, c.txid);
    EXPECT_EQ(recs[0].rest, "ERROR  ErrHandlingRequest Error details: ErrInvalidPluginPath\n");
    EXPECT_EQ(recs[1].txid, c.txid);
    EXPECT_EQ(recs[1].rest, "ERROR  ErrHandlingRequest Response failure: Status 404\n");
  }
}

TEST_F(DispatchTest, HandlerErrorGivesThe500ReplyAndDropsItsResponse) {
  run r;
  r.in = std::make_shared<base::StringReader>(request(kRoute));
  r.handle = [](http::Request&) -> base::Result<std::unique_ptr<http::Response>> {
    // A response that comes with an error is never passed on.
    return {success("tx-1", "[\"must not appear\"]"), base::NewError("ErrTaskInputIsBlank")};
  };
  r.go();
  EXPECT_EQ(r.out->str(),
            errorReply("500 Internal Server Error", "ErrTaskInputIsBlank", "tx-1", "ErrTaskInputIsBlank"));
  auto recs = records(*r.log);
  ASSERT_EQ(recs.size(), 3u) << r.log->str();
  for (const auto& rec : recs) EXPECT_EQ(rec.txid, "tx-1");
  EXPECT_EQ(recs[0].rest, "ERROR  ErrHandlingRequest Error while handle request ErrTaskInputIsBlank:\n");
  EXPECT_EQ(recs[1].rest, "ERROR  ErrHandlingRequest Error details: ErrTaskInputIsBlank\n");
  EXPECT_EQ(recs[2].rest, "ERROR  ErrHandlingRequest Response failure: Status 500\n");
}

TEST_F(DispatchTest, HandlerExceptionGivesItsCodeAndDetailedForm) {
  std::shared_ptr<const exception::Exception> ex;
  run r;
  r.in = std::make_shared<base::StringReader>(request(kRoute));
  r.handle = [&ex](http::Request&) -> base::Result<std::unique_ptr<http::Response>> {
    ex = exception::New("ErrProcessingTask", base::NewError("disk on fire"));
    return {nullptr, ex};
  };
  r.go();
  ASSERT_NE(ex, nullptr);
  const std::string detailed = base::Format("%+v", ex);
  EXPECT_EQ(detailed.rfind("ErrProcessingTask\n", 0), 0u);
  EXPECT_EQ(r.out->str(), errorReply("500 Internal Server Error", "ErrProcessingTask", "tx-1", detailed));
  auto recs = records(*r.log);
  ASSERT_EQ(recs.size(), 3u) << r.log->str();
  // "%s" of an exception is its code and a line feed; inside a message that
  // line feed is escaped, so the record stays one line.
  EXPECT_EQ(recs[0].rest, "ERROR  ErrHandlingRequest Error while handle request ErrProcessingTask\\n:\n");
  EXPECT_EQ(recs[1].rest, "ERROR  ErrHandlingRequest Error details: ErrProcessingTask\n");
}

TEST_F(DispatchTest, HandlerWithNeitherResponseNorErrorStillGetsOneReply) {
  run r;
  r.in = std::make_shared<base::StringReader>(request(kRoute));
  r.handle = [](http::Request&) -> base::Result<std::unique_ptr<http::Response>> {
    return {nullptr, nullptr};
  };
  r.go();
  EXPECT_EQ(r.out->str(), errorReply("500 Internal Server Error", "ErrHandlingRequest", "tx-1", "ErrHandlingRequest"));
}

TEST_F(DispatchTest, FailedReadGivesTheListenerReplyAtOnce) {
  // An hour's limit: the run must end on the failed read, not on the timer.
  const std::string inputs[] = {"", "POST /filesystem/command HTTP/1.1\r\nX-Req"};
  const std::string causes[] = {"EOF", "unexpected EOF"};
  for (int i = 0; i < 2; ++i) {
    run r;
    r.in = std::make_shared<base::StringReader>(inputs[i]);
    r.timeout = "1h";
    std::atomic<int> calls{0};
    r.handle = okHandler(&calls);
    r.go();
    const std::string out = r.out->str();
    const std::string head = "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                             "Quillmont-Plugin-Broker-Path: /errors\r\nQuillmont-Plugin-Error-Code: "
                             "ErrFileSystemLogMsgListener\r\nX-Request-Id: " +
                             kNil + "\r\n\r\n";
    ASSERT_EQ(out.substr(0, head.size()), head) << out;
    // The exception's detailed form: its code, its frames, the read error.
    const std::string body = out.substr(head.size());
    ASSERT_EQ(body.rfind("ErrFileSystemLogMsgListener\n", 0), 0u) << body;
    const std::string tail = "\n" + causes[i] + "\n";
    ASSERT_GE(body.size(), tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail) << body;
    const std::string frames = body.substr(std::string("ErrFileSystemLogMsgListener\n").size(),
                                           body.size() - tail.size() + 1 - std::string("ErrFileSystemLogMsgListener\n").size());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.rfind("\t\t", 0), 0u) << frames;
    // The innermost frame is the reading task, which made the exception.
    EXPECT_NE(frames.substr(0, frames.find('\n')).find("receiveRequest"), std::string::npos) << frames;
    EXPECT_EQ(calls.load(), 0);

    auto recs = records(*r.log);
    ASSERT_EQ(recs.size(), 2u) << r.log->str();
    EXPECT_EQ(recs[0].txid, kNil);
    EXPECT_EQ(recs[0].rest, "ERROR  ErrHandlingRequest Error details: ErrFileSystemLogMsgListener\n");
    EXPECT_EQ(recs[1].txid, kNil);
    EXPECT_EQ(recs[1].rest, "ERROR  ErrHandlingRequest Response failure: Status 500\n");
    EXPECT_TRUE(r.readerEnded());
    EXPECT_EQ(r.out->str(), out);  // nothing after the one reply
  }
}

TEST_F(DispatchTest, NoRequestWithinTheLimitGivesTheTimeLimitReply) {
  for (const std::string limit : {"30ms", "0s", "0", "-1s"}) {
    auto gate = std::make_shared<gateReader>();
    run r;
    r.in = gate;
    r.timeout = limit;
    std::atomic<int> calls{0};
    r.handle = okHandler(&calls);
    r.go();  // returns although the read is still blocked
    const std::string reply =
        errorReply("500 Internal Server Error", "ErrRequestNotReceive", kNil, "ErrRequestNotReceive");
    EXPECT_EQ(r.out->str(), reply) << limit;
    auto recs = records(*r.log);
    ASSERT_EQ(recs.size(), 3u) << r.log->str();
    for (const auto& rec : recs) EXPECT_EQ(rec.txid, kNil);
    EXPECT_EQ(recs[0].rest, "ERROR  ErrHandlingRequest Error while handle request ErrRequestNotReceive:\n");
    EXPECT_EQ(recs[1].rest, "ERROR  ErrHandlingRequest Error details: ErrRequestNotReceive\n");
    EXPECT_EQ(recs[2].rest, "ERROR  ErrHandlingRequest Response failure: Status 500\n");

    // A request that turns up after the decision is ignored: no handler, no
    // second reply, no log line.
    gate->release(request(kRoute));
    ASSERT_TRUE(r.readerEnded());
    EXPECT_EQ(r.out->str(), reply);
    EXPECT_EQ(records(*r.log).size(), 3u);
    EXPECT_EQ(calls.load(), 0);
  }
}

TEST_F(DispatchTest, ReadFailureAfterTheTimeLimitWritesNothing) {
  auto gate = std::make_shared<gateReader>();
  run r;
  r.in = gate;
  r.timeout = "0s";
  r.go();
  const std::string reply = r.out->str();
  EXPECT_EQ(reply, errorReply("500 Internal Server Error", "ErrRequestNotReceive", kNil, "ErrRequestNotReceive"));
  gate->release("");  // the read now fails with EOF
  ASSERT_TRUE(r.readerEnded());
  EXPECT_EQ(r.out->str(), reply);
  EXPECT_EQ(records(*r.log).size(), 3u) << r.log->str();
}

TEST_F(DispatchTest, UnparsableLimitIsLoggedAndFiveSecondsUsed) {
  const struct {
    std::string limit;
    std::string error;
  } cases[] = {
      {"", "invalid duration \"\""},
      {"5", "missing unit in duration \"5\""},
      {"soon", "invalid duration \"soon\""},
  };
  for (const auto& c : cases) {
    run r;
    r.in = std::make_shared<base::StringReader>(request(kRoute));
    r.timeout = c.limit;
    r.go();
    // The run goes on: the request still gets its reply.
    EXPECT_EQ(r.out->str(), okReply("tx-1", "[]"));
    auto recs = records(*r.log);
    ASSERT_EQ(recs.size(), 1u) << r.log->str();
    EXPECT_EQ(recs[0].txid, kNil);
    EXPECT_EQ(recs[0].rest, "ERROR  ErrHandlingRequest Error while parsing timeout " + c.error + ":\n");
  }
}

TEST_F(DispatchTest, HandlerSlowerThanTheLimitStillGetsItsReplyOut) {
  run r;
  r.in = std::make_shared<base::StringReader>(request(kRoute));
  // Generous, so that a loaded machine still takes the request in time.
  r.timeout = "500ms";
  r.handle = [](http::Request& req) -> base::Result<std::unique_ptr<http::Response>> {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return {success(req.Headers.GetKeyValue("X-Request-Id"), "[\"slow\"]"), nullptr};
  };
  r.go();
  EXPECT_EQ(r.out->str(), okReply("tx-1", "[\"slow\"]"));
  EXPECT_TRUE(records(*r.log).empty()) << r.log->str();
}

TEST_F(DispatchTest, FailedSendsAreLogged) {
  const auto closed = base::NewError("write /dev/stdout: broken pipe");
  {
    run r;  // the handler's reply
    r.in = std::make_shared<base::StringReader>(request(kRoute));
    r.out = std::make_shared<lockedWriter>(closed);
    r.go();
    auto recs = records(*r.log);
    ASSERT_EQ(recs.size(), 1u) << r.log->str();
    EXPECT_EQ(recs[0].txid, "tx-1");
    EXPECT_EQ(recs[0].rest, "ERROR  ErrHandlingRequest Error while sending response write /dev/stdout: broken pipe:\n");
  }
  {
    run r;  // an error reply
    r.in = std::make_shared<base::StringReader>(request("/other"));
    r.out = std::make_shared<lockedWriter>(closed);
    r.go();
    auto recs = records(*r.log);
    ASSERT_EQ(recs.size(), 3u) << r.log->str();
    EXPECT_EQ(recs[2].txid, "tx-1");
    EXPECT_EQ(recs[2].rest, "ERROR  ErrHandlingRequest Error while sending response: write /dev/stdout: broken pipe\n");
  }
}

// The request is already waiting while the limit expires at once or almost
// at once: whichever wins, each run writes exactly one complete reply, and
// the handler runs only when its reply is the one written.
TEST_F(DispatchTest, RaceBetweenLimitAndWaitingRequestGivesExactlyOneReply) {
  const std::string ok = okReply("tx-1", "[]");
  const std::string late = errorReply("500 Internal Server Error", "ErrRequestNotReceive", kNil, "ErrRequestNotReceive");
  const std::string limits[] = {"0s", "1us", "5us", "20us", "100us"};
  int served = 0, timedOut = 0;
  for (int i = 0; i < 500; ++i) {
    std::atomic<int> calls{0};
    run r;
    r.in = std::make_shared<base::StringReader>(request(kRoute));
    r.timeout = limits[i % 5];
    r.handle = okHandler(&calls);
    r.go();
    ASSERT_TRUE(r.readerEnded()) << "run " << i;
    const std::string out = r.out->str();
    if (out == ok) {
      ++served;
      EXPECT_EQ(calls.load(), 1) << "run " << i;
      EXPECT_TRUE(records(*r.log).empty()) << "run " << i << ": " << r.log->str();
    } else {
      ASSERT_EQ(out, late) << "run " << i << " limit " << r.timeout;
      ++timedOut;
      EXPECT_EQ(calls.load(), 0) << "run " << i;
      EXPECT_EQ(records(*r.log).size(), 3u) << "run " << i << ": " << r.log->str();
    }
  }
  EXPECT_EQ(served + timedOut, 500);
  std::printf("race: %d served, %d timed out\n", served, timedOut);
}

// Serves `first` after `delay`, then blocks until released, then serves
// `rest` and ends. Never released, it blocks like an open stdin.
class stallingReader final : public base::Reader {
 public:
  explicit stallingReader(std::string first, std::chrono::milliseconds delay = {})
      : first_(std::move(first)), delay_(delay) {}
  base::ReadResult Read(std::span<char> buf) override {
    std::unique_lock<std::mutex> lk(mu_);
    ++reads;
    if (!started_) {
      started_ = true;
      lk.unlock();
      std::this_thread::sleep_for(delay_);
      lk.lock();
    }
    if (first_.empty()) {
      cv_.wait(lk, [&] { return released_; });
      if (rest_.empty()) return {0, base::ErrEOF()};
      first_.swap(rest_);
    }
    std::size_t n = std::min(buf.size(), first_.size());
    std::copy_n(first_.data(), n, buf.data());
    first_.erase(0, n);
    return {n, nullptr};
  }
  void release(std::string rest) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      rest_ = std::move(rest);
      released_ = true;
    }
    cv_.notify_all();
  }
  int reads = 0;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string first_, rest_;
  std::chrono::milliseconds delay_;
  bool started_ = false, released_ = false;
};

// Counts reads of a source that has nothing more to give.
class countingReader final : public base::Reader {
 public:
  base::ReadResult Read(std::span<char>) override {
    ++reads;
    return {0, base::ErrEOF()};
  }
  std::atomic<int> reads{0};
};

TEST(DeadlineReader, ReadsPassStraightThroughUntilADeadlineIsSet) {
  const std::string data(200 * 1024, 'x');
  plugin::DeadlineReader r(std::make_shared<base::StringReader>(data));
  char first[10];
  auto res = r.Read(first);
  EXPECT_EQ(res.n, 10u);
  EXPECT_EQ(res.err, nullptr);
  // Armed far ahead: the rest comes whole through the helper, in steps
  // smaller than the reads asked for.
  r.SetDeadline(plugin::DeadlineReader::clock::now() + std::chrono::hours(1));
  std::string rest;
  EXPECT_EQ(base::ReadAll(r, rest), nullptr);
  EXPECT_EQ(std::string(first, 10) + rest, data);
}

TEST(DeadlineReader, ReadPastTheDeadlineFailsWithoutTouchingTheStream) {
  auto src = std::make_shared<countingReader>();
  plugin::DeadlineReader r(src);
  r.SetDeadline(plugin::DeadlineReader::clock::now() - std::chrono::milliseconds(1));
  char buf[16];
  for (int i = 0; i < 2; ++i) {
    auto res = r.Read(buf);
    EXPECT_EQ(res.n, 0u);
    EXPECT_EQ(res.err, plugin::DeadlineReader::ErrTimeout());
  }
  EXPECT_EQ(base::ErrorText(plugin::DeadlineReader::ErrTimeout()), "i/o timeout");
  EXPECT_EQ(src->reads.load(), 0);
}

TEST(DeadlineReader, BlockedReadFailsAtTheDeadlineAndStaysFailed) {
  auto src = std::make_shared<stallingReader>("");
  plugin::DeadlineReader r(src);
  const auto start = plugin::DeadlineReader::clock::now();
  const auto deadline = start + std::chrono::milliseconds(50);
  r.SetDeadline(deadline);
  char buf[16];
  auto res = r.Read(buf);
  EXPECT_EQ(res.err, plugin::DeadlineReader::ErrTimeout());
  EXPECT_GE(plugin::DeadlineReader::clock::now(), deadline);  // never before it
  // The stream gives bytes after all: too late, the reader stays failed.
  src->release("late");
  res = r.Read(buf);
  EXPECT_EQ(res.n, 0u);
  EXPECT_EQ(res.err, plugin::DeadlineReader::ErrTimeout());
}

// The body read by the handler is bounded by the request's deadline, counted
// from the start of the wait: a body that never completes on an open input
// gives the reply of a failed body read with the request's id.
TEST_F(DispatchTest, BodyMustComeByTheRequestsDeadline) {
  const std::string head = "POST " + kRoute + " HTTP/1.1\r\nX-Request-Id: tx-1\r\nContent-Length: 10\r\n\r\n";
  // Reads the body as the inspection command does.
  auto bodyHandler = [](http::Request& req) -> base::Result<std::unique_ptr<http::Response>> {
    std::string body;
    if (base::Error err = base::ReadAll(*req.Body, body)) return {nullptr, err};
    return {success(req.Headers.GetKeyValue("X-Request-Id"), body), nullptr};
  };
  {
    // The head comes 900 ms into a 1 s limit and the body stalls: the
    // reply comes at the limit, not 1 s after the head (900 ms of slack for
    // a loaded machine between the two).
    auto src = std::make_shared<stallingReader>(head + "[\"ab", std::chrono::milliseconds(900));
    run r;
    r.in = src;
    r.timeout = "1s";
    r.handle = bodyHandler;
    const auto start = std::chrono::steady_clock::now();
    r.go();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.out->str(), errorReply("500 Internal Server Error", "i/o timeout", "tx-1", "i/o timeout"));
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(1900));
    auto recs = records(*r.log);
    ASSERT_EQ(recs.size(), 3u) << r.log->str();
    EXPECT_EQ(recs[0].rest, "ERROR  ErrHandlingRequest Error while handle request i/o timeout:\n");
    EXPECT_EQ(recs[0].txid, "tx-1");
    src->release("");
  }
  {
    // The rest of the body within the limit: served.
    auto src = std::make_shared<stallingReader>(head + "[\"ab");
    run r;
    r.in = src;
    r.timeout = "5s";
    r.handle = bodyHandler;
    std::thread late([src] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      src->release("cdef\"]");
    });
    r.go();
    late.join();
    EXPECT_EQ(r.out->str(), okReply("tx-1", "[\"abcdef\"]"));
  }
}

// With one synchronous handle for both standard streams (Windows) a write
// waits for a pending read: the read still pending at the deadline is
// cancelled before the reply that follows, whether it waited for the
// request or for its body.
TEST_F(DispatchTest, PendingReadIsCancelledBeforeTheReplyThatFollowsATimeout) {
  const std::string head = "POST " + kRoute + " HTTP/1.1\r\nX-Request-Id: tx-1\r\nContent-Length: 10\r\n\r\n";
  struct Case {
    const char* name;
    std::string first;  // what comes before the input stalls
    std::string reply;
  } cases[] = {
      {"request", "", errorReply("500 Internal Server Error", "ErrRequestNotReceive", kNil, "ErrRequestNotReceive")},
      {"body", head + "[\"ab", errorReply("500 Internal Server Error", "i/o timeout", "tx-1", "i/o timeout")},
  };
  for (const Case& c : cases) {
    auto src = std::make_shared<stallingReader>(c.first);
    run r;
    r.in = src;
    r.timeout = "200ms";
    r.handle = [](http::Request& req) -> base::Result<std::unique_ptr<http::Response>> {
      std::string body;
      if (base::Error err = base::ReadAll(*req.Body, body)) return {nullptr, err};
      return {success(req.Headers.GetKeyValue("X-Request-Id"), body), nullptr};
    };
    int cancels = 0;
    std::size_t writtenAtCancel = 0;
    r.cancel = [&] {
      ++cancels;
      writtenAtCancel = r.out->str().size();
      src->release("");  // the cancelled read fails
    };
    r.go();
    EXPECT_EQ(cancels, 1) << c.name;
    EXPECT_EQ(writtenAtCancel, 0u) << c.name;
    EXPECT_EQ(r.out->str(), c.reply) << c.name;
  }
}

// A body already taken in with the head needs no wait: read after the
// deadline has passed, it is still served.
TEST_F(DispatchTest, BufferedBodyIsServedPastTheDeadline) {
  run r;
  r.in = std::make_shared<base::StringReader>("POST " + kRoute +
                                            " HTTP/1.1\r\nX-Request-Id: tx-1\r\nContent-Length: 4\r\n\r\n[42]");
  r.timeout = "300ms";  // generous, so that a loaded machine still takes the request in time
  r.handle = [](http::Request& req) -> base::Result<std::unique_ptr<http::Response>> {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::string body;
    if (base::Error err = base::ReadAll(*req.Body, body)) return {nullptr, err};
    return {success(req.Headers.GetKeyValue("X-Request-Id"), body), nullptr};
  };
  r.go();
  EXPECT_EQ(r.out->str(), okReply("tx-1", "[42]"));
}

// A stream that waits by itself until a deadline, as standard input does on
// POSIX: its chunks one per read, then the end, or with `open` the timeout a
// silent stream gives at the deadline. It notes every call.
class selfWaitingReader final : public base::TimedReader {
 public:
  selfWaitingReader(std::vector<std::string> chunks, bool open) : chunks_(std::move(chunks)), open_(open) {}
  base::ReadResult ReadBy(std::span<char> buf, clock::time_point deadline) override {
    threads.push_back(std::this_thread::get_id());
    deadlines.push_back(deadline);
    if (next_ == chunks_.size()) return {0, open_ ? base::ErrTimeout() : base::ErrEOF()};
    const std::string& c = chunks_[next_++];
    EXPECT_LE(c.size(), buf.size());
    std::copy_n(c.data(), c.size(), buf.data());
    return {c.size(), nullptr};
  }
  base::ReadResult Read(std::span<char>) override {
    ++plainReads;
    return {0, base::ErrEOF()};
  }
  std::vector<std::thread::id> threads;
  std::vector<clock::time_point> deadlines;
  int plainReads = 0;

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  bool open_;
};

// Such a stream is read on the dispatch's own task with the request's
// deadline, for the head and the body alike; its timeout decides the reply
// as a missed time limit would.
TEST_F(DispatchTest, StreamThatWaitsByItselfIsReadOnTheDispatchTask) {
  const std::string head = "POST " + kRoute + " HTTP/1.1\r\nX-Request-Id: tx-1\r\nContent-Length: 7\r\n\r\n";
  const struct {
    std::string name;
    std::vector<std::string> chunks;
    bool open;
    std::string reply;
  } cases[] = {
      {"whole", {head, "[\"ab", "c\"]"}, false, okReply("tx-1", "[\"abc\"]")},
      {"body stalls", {head, "[\"ab"}, true, errorReply("500 Internal Server Error", "i/o timeout", "tx-1", "i/o timeout")},
      {"head stalls", {head.substr(0, 20)}, true,
       errorReply("500 Internal Server Error", "ErrRequestNotReceive", kNil, "ErrRequestNotReceive")},
      {"nothing", {}, true, errorReply("500 Internal Server Error", "ErrRequestNotReceive", kNil, "ErrRequestNotReceive")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = std::make_shared<selfWaitingReader>(c.chunks, c.open);
    run r;
    r.in = src;
    r.timeout = "1h";
    r.handle = [](http::Request& req) -> base::Result<std::unique_ptr<http::Response>> {
      std::string body;
      if (base::Error err = base::ReadAll(*req.Body, body)) return {nullptr, err};
      return {success(req.Headers.GetKeyValue("X-Request-Id"), body), nullptr};
    };
    const auto before = std::chrono::steady_clock::now();
    r.go();
    EXPECT_EQ(r.out->str(), c.reply);
    EXPECT_EQ(src->plainReads, 0);
    ASSERT_FALSE(src->threads.empty());
    for (std::size_t i = 0; i < src->threads.size(); ++i) {
      EXPECT_EQ(src->threads[i], std::this_thread::get_id()) << "read " << i;
      EXPECT_EQ(src->deadlines[i], src->deadlines[0]) << "read " << i;  // one deadline for head and body
    }
    EXPECT_GE(src->deadlines[0], before + std::chrono::hours(1));
    EXPECT_LE(src->deadlines[0], std::chrono::steady_clock::now() + std::chrono::hours(1));
    if (c.open) {
      // The timeout is sticky: the stream is not asked again after it.
      EXPECT_EQ(src->threads.size(), c.chunks.size() + 1);
    }
  }
}

}  // namespace

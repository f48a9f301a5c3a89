// Standard input read with a deadline, whatever the agent hands over as that
// stream: the read polls the descriptor, so it must neither hang past the
// deadline nor fail early, and a stream at its end or broken must say so at
// once.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/io.h"
#include "os/process.h"

namespace {

using clock_type = base::TimedReader::clock;
using std::chrono::milliseconds;

// Puts a descriptor in place of standard input for the life of the object.
class stdinAs {
 public:
  explicit stdinAs(int fd) : saved_(::dup(0)) {
    if (fd < 0) {
      ::close(0);
    } else {
      ::dup2(fd, 0);
      ::close(fd);
    }
  }
  ~stdinAs() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  stdinAs(const stdinAs&) = delete;
  stdinAs& operator=(const stdinAs&) = delete;

 private:
  int saved_;
};

base::TimedReader& timedStdin() {
  auto* r = dynamic_cast<base::TimedReader*>(os::Stdin().get());
  EXPECT_NE(r, nullptr) << "standard input must wait by itself";
  return *r;
}

std::string tempFileWith(const std::string& data) {
  char name[] = "/tmp/fsa-stdin-XXXXXX";
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
  return name;
}

struct streamCase {
  std::string name;
  // Makes the stream that becomes standard input; -1 for a closed one. A
  // writer it starts is joined by the case.
  std::function<int(std::thread& writer)> make;
  std::string want;     // bytes of the first read
  std::string wantErr;  // its error text; "" for none
};

TEST(StdinReadBy, EveryKindOfStreamAnswersWithinTheDeadline) {
  const std::string file = tempFileWith("POST /");
  const streamCase cases[] = {
      {"pipe with data waiting",
       [](std::thread&) {
         int p[2];
         EXPECT_EQ(::pipe(p), 0);
         EXPECT_EQ(::write(p[1], "POST /", 6), 6);
         ::close(p[1]);
         return p[0];
       },
       "POST /", ""},
      {"non-blocking pipe, data late",
       [](std::thread& writer) {
         int p[2];
         EXPECT_EQ(::pipe2(p, O_NONBLOCK), 0);
         writer = std::thread([w = p[1]] {
           std::this_thread::sleep_for(milliseconds(100));
           EXPECT_EQ(::write(w, "POST /", 6), 6);
           ::close(w);
         });
         return p[0];
       },
       "POST /", ""},
      {"pipe whose writer has gone", [](std::thread&) {
         int p[2];
         EXPECT_EQ(::pipe(p), 0);
         ::close(p[1]);
         return p[0];
       },
       "", "EOF"},
      {"regular file", [&file](std::thread&) { return ::open(file.c_str(), O_RDONLY); }, "POST /", ""},
      {"/dev/null", [](std::thread&) { return ::open("/dev/null", O_RDONLY); }, "", "EOF"},
      {"socket, data late",
       [](std::thread& writer) {
         int s[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
         writer = std::thread([w = s[1]] {
           std::this_thread::sleep_for(milliseconds(100));
           EXPECT_EQ(::write(w, "POST /", 6), 6);
           ::close(w);
         });
         return s[0];
       },
       "POST /", ""},
      {"closed descriptor", [](std::thread&) { return -1; }, "", "read: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread writer;
    {
      stdinAs in(c.make(writer));
      char buf[64];
      const auto deadline = clock_type::now() + std::chrono::seconds(30);
      const base::ReadResult r = timedStdin().ReadBy(buf, deadline);
      EXPECT_EQ(std::string(buf, r.n), c.want);
      EXPECT_EQ(r.err ? base::ErrorText(r.err) : std::string(), c.wantErr);
      EXPECT_LT(clock_type::now(), deadline);
    }
    if (writer.joinable()) writer.join();
  }
  ::unlink(file.c_str());
}

// An open stream that gives nothing: the read ends at the deadline, never
// before it, with the shared timeout error; one already past fails at once.
TEST(StdinReadBy, SilentStreamTimesOutAtTheDeadline) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    stdinAs in(p[0]);
    char buf[16];
    const auto deadline = clock_type::now() + milliseconds(50);
    base::ReadResult r = timedStdin().ReadBy(buf, deadline);
    EXPECT_EQ(r.n, 0u);
    EXPECT_EQ(r.err, base::ErrTimeout());
    EXPECT_GE(clock_type::now(), deadline);

    // Data waits, but the deadline is already past: no read.
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    r = timedStdin().ReadBy(buf, clock_type::now() - milliseconds(1));
    EXPECT_EQ(r.err, base::ErrTimeout());
    // A deadline far away (as far as the clock goes) still reads.
    r = timedStdin().ReadBy(buf, clock_type::time_point::max());
    EXPECT_EQ(std::string(buf, r.n), "x");
    EXPECT_EQ(r.err, nullptr);
  }
  ::close(p[1]);
}

}  // namespace

// A thread with a descriptor table of its own says so, and closing a
// descriptor there leaves the process's open: what a thread it started
// would close is not the process's stream.
TEST(DescriptorTable, AThreadOfItsOwnTableSaysSoAndItsClosesStayThere) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(os::SharesDescriptorTable());
  bool shared = true;
  int closedThere = -1;
  std::thread t([&] {
    os::OwnDescriptorTable();
    shared = os::SharesDescriptorTable();
    closedThere = ::close(fds[1]);
  });
  t.join();
  EXPECT_FALSE(shared);
  EXPECT_EQ(closedThere, 0);
  EXPECT_TRUE(os::SharesDescriptorTable()) << "the flag is the thread's";
  // The write end is still open here: the pipe has not ended.
  EXPECT_EQ(::write(fds[1], "x", 1), 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A thread done with its own table drops its copies of the standard
// streams: the plugin's end of a stream is then its end, however late the
// thread exits.
TEST(DescriptorTable, AThreadLeavingItsTableHoldsNoStandardStream) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int savedErr = ::dup(2);
  ASSERT_GE(savedErr, 0);
  ASSERT_EQ(::dup2(fds[1], 2), 2);  // standard error is the pipe for a while
  ::close(fds[1]);
  std::mutex mu;
  std::condition_variable cv;
  bool left = false, finish = false;
  std::thread t([&] {
    os::OwnDescriptorTable();
    os::LeaveDescriptorTable();
    std::unique_lock<std::mutex> lk(mu);
    left = true;
    cv.notify_all();
    cv.wait(lk, [&] { return finish; });  // still running, its table still there
  });
  {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return left; });
  }
  ASSERT_EQ(::dup2(savedErr, 2), 2);  // the process ends its stream
  ::close(savedErr);
  pollfd p{fds[0], POLLIN, 0};
  const int ready = ::poll(&p, 1, 5000);
  char c;
  const ssize_t n = ready == 1 ? ::read(fds[0], &c, 1) : -1;
  {
    std::lock_guard<std::mutex> lk(mu);
    finish = true;
  }
  cv.notify_all();
  t.join();
  EXPECT_EQ(ready, 1) << "the thread's copy held the stream open";
  EXPECT_EQ(n, 0);  // the end of the stream
  ::close(fds[0]);
}


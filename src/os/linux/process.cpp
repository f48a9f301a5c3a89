#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<malloc.h>)
#include <malloc.h>  // mallopt (glibc)
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/deadline.h"
#include "os/environment.h"
#include "os/file_status.h"
#include "os/process.h"

extern char** environ;

namespace os {
namespace {

Error errnoError(const std::string& what, int e) {
  return base::NewError(what.empty() ? std::string(std::strerror(e)) : what + ": " + std::strerror(e));
}

// The agent may hand over a stream in non-blocking mode (the mode belongs to
// the stream, shared with the agent, so it is not changed here): a read or
// write that would block waits until the stream is ready.
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

Error waitFor(int fd, short events, const char* what) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int r = ::poll(&p, 1, -1);
    if (r > 0) return nullptr;  // ready, or an error or hang-up the next call reports
    if (r < 0 && errno != EINTR) return errnoError(std::string(what) + " (poll)", errno);
  }
}

// Reads wait by polling the descriptor: a deadline needs no task of its
// own. Whatever the descriptor is (a pipe, a socket, a terminal, a file,
// /dev/null, closed), poll reports it ready, at its end or failed, and the
// read that follows tells which.
class fdReader final : public base::TimedReader {
 public:
  explicit fdReader(int fd) : fd_(fd) {}
  base::ReadResult ReadBy(std::span<char> buf, clock::time_point deadline) override {
    if (buf.empty()) return {0, nullptr};
    auto step = [&](clock::duration left) -> std::optional<base::ReadResult> {
      const auto sec = std::chrono::duration_cast<std::chrono::seconds>(left);
      const struct timespec ts = {static_cast<time_t>(sec.count()),
                                  static_cast<long>(std::chrono::nanoseconds(left - sec).count())};
      struct pollfd p = {fd_, POLLIN, 0};
      const int ready = ::ppoll(&p, 1, &ts, nullptr);
      if (ready < 0 && errno != EINTR) return base::ReadResult{0, errnoError("read (poll)", errno)};
      if (ready <= 0) return std::nullopt;
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return base::ReadResult{static_cast<std::size_t>(n), nullptr};
      if (n == 0) return base::ReadResult{0, base::ErrEOF()};
      if (errno == EINTR || wouldBlock(errno)) return std::nullopt;
      return base::ReadResult{0, errnoError("read", errno)};
    };
    std::optional<base::ReadResult> r = base::WaitBy(deadline, step);
    if (!r) return {0, base::ErrTimeout()};
    return std::move(*r);
  }
  base::ReadResult Read(std::span<char> buf) override {
    if (buf.empty()) return {0, nullptr};
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return {static_cast<std::size_t>(n), nullptr};
      if (n == 0) return {0, base::ErrEOF()};
      if (errno == EINTR) continue;
      if (wouldBlock(errno)) {
        if (Error e = waitFor(fd_, POLLIN, "read")) return {0, e};
        continue;
      }
      return {0, errnoError("read", errno)};
    }
  }
 private:
  int fd_;
};

// One write at a time, so that records of several threads never mix.
class fdWriter final : public base::Writer {
 public:
  explicit fdWriter(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (wouldBlock(errno)) {
          if (Error e = waitFor(fd_, POLLOUT, "write")) return e;
          continue;
        }
        return errnoError("write", errno);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return nullptr;
  }
 private:
  int fd_;
  std::mutex mu_;
};

}  // namespace

void InitProcess() {
  ::signal(SIGPIPE, SIG_IGN);
#ifdef M_ARENA_MAX
  // A short-lived process with one or two threads: a per-thread heap
  // (a 128 MiB reservation trimmed back at once) costs more at start-up
  // than the lock it saves.
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

void AllowHeapsForThreads(unsigned threads) {
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, static_cast<int>(threads + 1));
#else
  (void)threads;
#endif
}

unsigned ProcessorsAvailable() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // More processors than the set holds, or no answer.
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {
thread_local bool ownTable = false;
}  // namespace

void OwnDescriptorTable() {
  // A thread that keeps the shared table only waits more: nothing to report.
  if (::unshare(CLONE_FILES) == 0) ownTable = true;
}

void LeaveDescriptorTable() {
  if (!ownTable) return;
  // Copies: the process's streams stay open. Closed by the system call
  // itself: a thread sanitizer's close() takes descriptors as one table for
  // the process, and two threads dropping their own copies of 0 at once
  // would be reported as a race on it.
  for (int fd = 0; fd <= 2; ++fd) (void)::syscall(SYS_close, fd);
}

bool SharesDescriptorTable() { return !ownTable; }

std::vector<std::string> Args(int argc, char** argv) {
  std::vector<std::string> out;
  out.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  return out;
}

std::shared_ptr<base::Reader> Stdin() {
  static auto r = std::make_shared<fdReader>(0);
  return r;
}
std::shared_ptr<base::Writer> Stdout() {
  static auto w = std::make_shared<fdWriter>(1);
  return w;
}
std::shared_ptr<base::Writer> Stderr() {
  static auto w = std::make_shared<fdWriter>(2);
  return w;
}
namespace {

// How a standard stream is written without waiting. A pipe is opened again
// through /proc as a description of our own, in non-blocking mode (the
// agent's description keeps its mode); a socket is sent to without waiting;
// a regular file and /dev/null never wait and are written as they are. A
// terminal, which waits while it is suspended or not read, and any other
// device can only be written in a way that may wait.
struct nonBlocking {
  enum kind { waits, closed, plain, pipe, socket };
  kind how = waits;
  int fd = -1;  // the description written to (pipe, socket)
};

bool isDevNull(const struct stat& st) {
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev;
}

nonBlocking openNonBlocking(int stdFd) {
  nonBlocking r;
  struct stat st {};
  if (::fstat(stdFd, &st) != 0) {
    if (errno == EBADF) r.how = nonBlocking::closed;  // every write fails at once
    return r;
  }
  if (S_ISREG(st.st_mode) || isDevNull(st)) {
    r.how = nonBlocking::plain;
  } else if (S_ISSOCK(st.st_mode)) {
    r.how = nonBlocking::socket;
    r.fd = stdFd;
  } else if (S_ISFIFO(st.st_mode)) {
    const std::string own = "/proc/self/fd/" + std::to_string(stdFd);
    int fd = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) {
      r.how = nonBlocking::closed;  // no reader left: every write fails at once
      return r;
    }
    if (fd >= 0 && fd < 3) {
      // A standard stream was closed by the agent: that number must stay
      // free, or the reply or the log would go to this pipe.
      const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      fd = high;
    }
    // The same pipe, or nothing: /proc may show another file by now.
    struct stat again {};
    if (fd >= 0 && (::fstat(fd, &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      r.how = nonBlocking::pipe;
      r.fd = fd;
    }
  }
  return r;
}

// Made once, on first use; the error stream's may be closed by CloseStderr.
std::mutex& stderrTargetMu() {
  static std::mutex mu;
  return mu;
}
nonBlocking& stderrTarget() {
  static nonBlocking t = openNonBlocking(2);
  return t;
}
nonBlocking& stdoutTarget() {
  static nonBlocking t = openNonBlocking(1);
  return t;
}

TryWriteResult tryWrite(const nonBlocking& t, int stdFd, std::string_view data) {
  TryWriteResult r;
  switch (t.how) {
    case nonBlocking::waits: r.wouldWait = true; return r;
    case nonBlocking::closed: return r;
    case nonBlocking::plain: break;
    case nonBlocking::pipe:
    case nonBlocking::socket:
      while (r.written < data.size()) {
        const char* p = data.data() + r.written;
        const std::size_t left = data.size() - r.written;
        ssize_t n = t.how == nonBlocking::socket ? ::send(t.fd, p, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                                                 : ::write(t.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && wouldBlock(errno)) {
          r.wouldWait = true;
          break;
        }
        if (n <= 0) break;  // an error that the waiting writer meets and reports
        r.written += static_cast<std::size_t>(n);
      }
      return r;
  }
  // A file or /dev/null: the ordinary write does not wait either.
  while (r.written < data.size()) {
    ssize_t n = ::write(stdFd, data.data() + r.written, data.size() - r.written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.written += static_cast<std::size_t>(n);
  }
  return r;
}

}  // namespace

std::size_t TryWriteStderr(std::string_view data) {
  std::lock_guard<std::mutex> lock(stderrTargetMu());
  return tryWrite(stderrTarget(), 2, data).written;
}

// Called before the reply's first byte, on one thread.
TryWriteResult TryWriteStdout(std::string_view data) { return tryWrite(stdoutTarget(), 1, data); }

// The same open file, or the same pipe, socket or terminal, by its device
// and inode: the numbers of two descriptions of one pipe are the same too.
bool StdoutIsStderr() {
  struct stat out {}, err {};
  if (::fstat(1, &out) != 0 || ::fstat(2, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// Once: a second close could meet a descriptor 1 given to another file (a
// flag rather than std::call_once, whose end wakes waiters with a system
// call). A socket that is standard input too stays open for input, so its
// sending side is shut down: the agent sees the reply's end now, not at exit.
void CloseStdout() {
  static std::atomic<bool> closed{false};
  if (closed.exchange(true)) return;
  struct stat st {};
  if (::fstat(1, &st) == 0 && S_ISSOCK(st.st_mode)) ::shutdown(1, SHUT_WR);
  // Our own description of the pipe would keep it open too.
  nonBlocking& t = stdoutTarget();
  if (t.how == nonBlocking::pipe && t.fd >= 0) ::close(t.fd);
  t = nonBlocking{};
  ::close(1);
}

// The pipe's write ends held here are let go, so that its reader sees the
// end; descriptor 2 is kept in use by /dev/null, so no file opened later
// takes that number and anything written there later is discarded.
void CloseStderr() {
  static std::once_flag closed;
  std::call_once(closed, [] {
    {
      std::lock_guard<std::mutex> lock(stderrTargetMu());
      nonBlocking& t = stderrTarget();
      if (t.how == nonBlocking::pipe && t.fd >= 0) ::close(t.fd);
      t = nonBlocking{};
    }
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && null != 2) {
      ::dup2(null, 2);
      ::close(null);
    } else if (null < 0) {
      ::close(2);
    }
  });
}

void ExitNow(int code) { ::_exit(code); }

// Reads and writes on one descriptor never wait for each other here, and
// standard input is polled: no read is ever left pending.
void CancelStdinRead() {}

Error StartDetached(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    return base::NewError(std::string("start thread: ") + e.what());
  }
  return nullptr;
}

// POSIX names are case-sensitive: an exact match wins, else the first
// case-blind match, so that configurations written for Windows still work.
std::optional<std::string> GetEnv(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> blind;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::size_t eq = kv.find('=');
    if (eq == std::string_view::npos || eq != name.size()) continue;
    std::string_view k = kv.substr(0, eq);
    if (k == name) return std::string(kv.substr(eq + 1));
    if (!blind) {
      bool same = true;
      for (std::size_t i = 0; i < k.size() && same; ++i) {
        unsigned char a = static_cast<unsigned char>(k[i]), b = static_cast<unsigned char>(name[i]);
        if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        same = a == b;
      }
      if (same) blind = std::string(kv.substr(eq + 1));
    }
  }
  return blind;
}

std::optional<std::string> Hostname() {
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0) return std::nullopt;
  buf[sizeof buf - 1] = '\0';
  return std::string(buf);
}

base::Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errnoError("open " + path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return errnoError("stat " + path, e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return base::NewError("read " + path + ": is a directory");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::NewError("read " + path + ": not a regular file");
  }
  const auto tooLarge = [&] {
    ::close(fd);
    return base::NewError("read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
  };
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > maxBytes) return tooLarge();
  ::fcntl(fd, F_SETFL, 0);
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (static_cast<std::size_t>(n) > maxBytes - out.size()) return tooLarge();
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return errnoError("read " + path, e);
  }
  ::close(fd);
  return out;
}

}  // namespace os

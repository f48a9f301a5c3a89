#include "plugin/deadline_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/os.h"

namespace plugin {
namespace {

// Bytes asked of the stream per bounded read; the caller's buffer is larger
// only for big bodies, which then take a few more rounds.
constexpr std::size_t kStep = 64 * 1024;

}  // namespace

struct DeadlineReader::pump {
  explicit pump(std::shared_ptr<base::Reader> s) : src(std::move(s)) {}

  const std::shared_ptr<base::Reader> src;
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false;
  clock::time_point deadline;
  bool started = false;    // the helper task runs
  bool requested = false;  // a read waits for the helper to take it
  bool busy = false;       // a read is asked for and its result not yet taken
  bool done = false;       // its result is in
  bool closed = false;     // the reader is gone: the helper ends
  std::vector<char> buf;   // the helper reads into this, never into a caller's buffer
  std::size_t want = 0;
  base::ReadResult result;
};

DeadlineReader::DeadlineReader(std::shared_ptr<base::Reader> src) : p_(std::make_shared<pump>(std::move(src))) {}

DeadlineReader::~DeadlineReader() {
  {
    std::lock_guard<std::mutex> lk(p_->mu);
    p_->closed = true;
  }
  p_->cv.notify_all();
}

const base::Error& DeadlineReader::ErrTimeout() {
  static const base::Error e = base::NewError("i/o timeout");
  return e;
}

void DeadlineReader::SetDeadline(clock::time_point t) {
  std::lock_guard<std::mutex> lk(p_->mu);
  p_->armed = true;
  p_->deadline = t;
}

void DeadlineReader::serve(const std::shared_ptr<pump>& p) {
  std::unique_lock<std::mutex> lk(p->mu);
  for (;;) {
    p->cv.wait(lk, [&] { return p->requested || p->closed; });
    if (p->closed) return;
    p->requested = false;
    const std::span<char> into(p->buf.data(), p->want);
    lk.unlock();
    base::ReadResult r = p->src ? p->src->Read(into) : base::ReadResult{0, base::ErrEOF()};
    lk.lock();
    p->result = std::move(r);
    p->done = true;
    p->cv.notify_all();
  }
}

base::ReadResult DeadlineReader::Read(std::span<char> out) {
  if (out.empty()) return {0, nullptr};
  std::unique_lock<std::mutex> lk(p_->mu);
  if (!p_->armed) {
    lk.unlock();
    if (!p_->src) return {0, base::ErrEOF()};
    return p_->src->Read(out);
  }
  if (err_) return {0, err_};
  const clock::time_point deadline = p_->deadline;
  if (!p_->busy) {
    if (clock::now() >= deadline) {
      err_ = ErrTimeout();
      return {0, err_};
    }
    if (!p_->started) {
      p_->started = true;
      lk.unlock();
      base::Error startErr = os::StartDetached([p = p_] { serve(p); });
      lk.lock();
      if (startErr) {
        // Without a helper the read could not be bounded: fail rather than hang.
        p_->started = false;
        err_ = startErr;
        return {0, err_};
      }
    }
    if (p_->buf.size() < kStep) p_->buf.resize(kStep);
    p_->want = std::min(out.size(), kStep);
    p_->requested = p_->busy = true;
    p_->done = false;
    p_->cv.notify_all();
  }
  while (!p_->done) {
    const clock::time_point now = clock::now();
    if (now >= deadline) {
      err_ = ErrTimeout();  // the helper stays in its read; nobody takes the result
      return {0, err_};
    }
    // Bounded steps: some clock conversions overflow near time_point::max().
    p_->cv.wait_until(lk, std::min(deadline, now + std::chrono::hours(1)));
  }
  p_->busy = p_->done = false;
  base::ReadResult r = std::move(p_->result);
  r.n = std::min({r.n, out.size(), p_->want});
  std::memcpy(out.data(), p_->buf.data(), r.n);
  return r;
}

}  // namespace plugin

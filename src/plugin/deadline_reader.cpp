#include "plugin/deadline_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/deadline.h"
#include "os/process.h"

namespace plugin {
namespace {

// Bytes asked of the stream per read on the helper; the caller's buffer is
// larger only for big bodies, which then take a few more rounds.
constexpr std::size_t kStep = 64 * 1024;

}  // namespace

struct DeadlineReader::pump {
  explicit pump(std::shared_ptr<base::Reader> s) : src(std::move(s)) {}

  const std::shared_ptr<base::Reader> src;
  std::mutex mu;
  std::condition_variable cv;
  bool requested = false;  // a read waits for the helper to take it
  bool busy = false;       // a read is asked for and its result not yet taken
  bool done = false;       // its result is in
  bool closed = false;     // the reader is gone: the helper ends
  std::vector<char> buf;   // the helper reads into this, never into a caller's buffer
  std::size_t want = 0;
  base::ReadResult result;
};

DeadlineReader::DeadlineReader(std::shared_ptr<base::Reader> src, std::function<void()> cancel)
    : src_(std::move(src)), timed_(dynamic_cast<base::TimedReader*>(src_.get())), cancel_(std::move(cancel)) {}

DeadlineReader::~DeadlineReader() {
  if (!p_) return;
  {
    std::lock_guard<std::mutex> lk(p_->mu);
    p_->closed = true;
  }
  p_->cv.notify_all();
}

const base::Error& DeadlineReader::ErrTimeout() { return base::ErrTimeout(); }

void DeadlineReader::SetDeadline(clock::time_point t) {
  armed_ = true;
  deadline_ = t;
}

base::ReadResult DeadlineReader::Read(std::span<char> out) {
  if (out.empty()) return {0, nullptr};
  if (!src_) return {0, base::ErrEOF()};
  if (!armed_) return src_->Read(out);
  if (err_) return {0, err_};
  if (!base::TimeLeft(deadline_, clock::now())) {
    err_ = ErrTimeout();
    return {0, err_};
  }
  base::ReadResult r = timed_ ? timed_->ReadBy(out, deadline_) : readOnHelper(out);
  if (r.err == ErrTimeout()) err_ = r.err;
  return r;
}

void DeadlineReader::serve(const std::shared_ptr<pump>& p) {
  std::unique_lock<std::mutex> lk(p->mu);
  for (;;) {
    p->cv.wait(lk, [&] { return p->requested || p->closed; });
    if (p->closed) return;
    p->requested = false;
    const std::span<char> into(p->buf.data(), p->want);
    lk.unlock();
    base::ReadResult r = p->src->Read(into);
    lk.lock();
    p->result = std::move(r);
    p->done = true;
    p->cv.notify_all();
  }
}

base::ReadResult DeadlineReader::readOnHelper(std::span<char> out) {
  if (!p_) {
    auto p = std::make_shared<pump>(src_);
    if (base::Error startErr = os::StartDetached([p] { serve(p); })) {
      // Without a helper the read could not be bounded: fail rather than hang.
      err_ = startErr;
      return {0, err_};
    }
    p_ = std::move(p);
  }
  std::unique_lock<std::mutex> lk(p_->mu);
  if (!p_->busy) {
    if (p_->buf.size() < kStep) p_->buf.resize(kStep);
    p_->want = std::min(out.size(), kStep);
    p_->requested = p_->busy = true;
    p_->done = false;
    p_->cv.notify_all();
  }
  auto step = [&](clock::duration left) -> std::optional<bool> {
    p_->cv.wait_for(lk, left);
    if (p_->done) return true;
    return std::nullopt;
  };
  if (!p_->done && !base::WaitBy(deadline_, step)) {
    // The helper stays in its read; nobody takes the result. A read that
    // would hold up the reply's write is ended.
    lk.unlock();
    if (cancel_) cancel_();
    return {0, ErrTimeout()};
  }
  p_->busy = p_->done = false;
  base::ReadResult r = std::move(p_->result);
  r.n = std::min({r.n, out.size(), p_->want});
  std::memcpy(out.data(), p_->buf.data(), r.n);
  return r;
}

}  // namespace plugin

#include "inspect/match_examiner.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "os/process.h"

namespace inspect {

MatchExaminer::MatchExaminer(PathSyntax syntax, Examine examine, Take take, unsigned threads, std::size_t window)
    : syntax_(syntax),
      examine_(std::move(examine)), take_(std::move(take)), threads_(threads) {
  if (threads_ != 1) ring_.resize(std::max<std::size_t>(window, 1));
}

MatchExaminer::~MatchExaminer() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  work_.notify_all();
  // Not joined: the threads are detached (os::StartDetached). Once all have
  // left workLoop none touches this examiner again.
  std::unique_lock<std::mutex> lk(gate_->mu);
  gate_->left.wait(lk, [&] { return gate_->count == startedThreads_; });
}

void MatchExaminer::startThreads() {
  // Past a few threads the search itself (listing, and writing each match
  // out in order) is what the time waits on: more only add contention.
  const unsigned n = threads_ != 0 ? threads_ : std::clamp(std::thread::hardware_concurrency(), 1u, kThreadsMax);
  // Each match allocates: with one heap the threads would queue on its lock.
  os::AllowHeapsForThreads(n);
  for (unsigned t = 0; t < n; ++t) {
    // No thread to be had: the caller examines them while it waits.
    base::Error err;
    try {
      err = os::StartDetached([this, gate = gate_] {
        os::OwnDescriptorTable();
        workLoop();
        std::lock_guard<std::mutex> lk(gate->mu);
        ++gate->count;
        gate->left.notify_all();
      });
    } catch (...) {
      break;
    }
    if (err) break;
    ++startedThreads_;
  }
}

void MatchExaminer::run(slot& s) noexcept {
  try {
    examine_(s.match);
  } catch (...) {
    s.failure = std::current_exception();
  }
}

void MatchExaminer::Submit(std::string_view dir, std::string_view name, const std::string& user) {
  if (threads_ == 1) {
    // No threads: examined and taken at once.
    ExaminedMatch m{std::string(dir), user};
    if (!name.empty()) AppendName(m.path, name, syntax_);
    examine_(m);
    take_(m);
    return;
  }
  {
    std::unique_lock<std::mutex> lk(mu_);
    while (back_ - front_ == ring_.size()) waitFront(lk);
  }
  // The slot is free: no thread touches it until it is queued, and its
  // buffers are reused.
  slot& s = at(back_);
  s.match.path.assign(dir);
  if (!name.empty()) AppendName(s.match.path, name, syntax_);
  s.match.user.assign(user);
  s.match.gone = false;
  s.match.exists = false;
  s.match.json.clear();
  s.failure = nullptr;
  s.done = false;
  bool wake;
  std::uint64_t queued;
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++back_;
    queued = back_ - next_;
    // A thread is woken for a batch, not for each match: a wake costs more
    // than examining one.
    wake = idle_ > 0 && queued % kWakeBatch == 0;
  }
  // Threads cost more than examining one match: a pattern with a single
  // match gets it examined on the calling thread.
  if (!started_ && queued > 1) {
    started_ = true;
    startThreads();
  }
  if (wake) work_.notify_one();
}

void MatchExaminer::Drain() {
  std::unique_lock<std::mutex> lk(mu_);
  while (front_ != back_) waitFront(lk);
  if (takeFailure_) std::rethrow_exception(takeFailure_);
}

void MatchExaminer::takeDone(std::unique_lock<std::mutex>& lk) {
  // One taker at a time, in order; one that finds another at it leaves the
  // rest to it (it looks again after each run).
  while (!taking_ && !takeFailure_) {
    std::uint64_t done = front_;
    while (done != back_ && at(done).done && !at(done).failure) ++done;
    if (done == front_) return;
    taking_ = true;
    const std::uint64_t from = front_;
    lk.unlock();
    std::exception_ptr failure;
    try {
      for (std::uint64_t t = from; t != done; ++t) take_(at(t).match);
    } catch (...) {
      failure = std::current_exception();
    }
    lk.lock();
    taking_ = false;
    front_ = done;
    if (failure) takeFailure_ = failure;
    if (waiting_) done_.notify_one();
  }
}

void MatchExaminer::waitFront(std::unique_lock<std::mutex>& lk) {
  if (takeFailure_) std::rethrow_exception(takeFailure_);
  if (front_ != back_ && at(front_).done && at(front_).failure) {
    // What a thread's examination threw, thrown here, in its order.
    std::exception_ptr failure = at(front_).failure;
    ++front_;
    std::rethrow_exception(failure);
  }
  const std::uint64_t before = front_;
  takeDone(lk);
  if (front_ != before) return;
  if (idle_ > 0 && next_ < back_) work_.notify_all();
  // Rather than wait, examine a match nobody has started.
  if (next_ < back_) {
    slot& s = at(next_++);
    lk.unlock();
    run(s);
    lk.lock();
    s.done = true;
    return;
  }
  waiting_ = true;
  done_.wait(lk);
  waiting_ = false;
}

void MatchExaminer::workLoop() noexcept {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    while (!stop_ && next_ >= back_) {
      ++idle_;
      work_.wait(lk);
      --idle_;
    }
    if (stop_) return;
    // A few at once: fewer turns of the lock.
    const std::uint64_t first = next_;
    const std::uint64_t n = std::min<std::uint64_t>(kClaimed, back_ - next_);
    next_ += n;
    lk.unlock();
    for (std::uint64_t t = first; t < first + n; ++t) run(at(t));
    lk.lock();
    for (std::uint64_t t = first; t < first + n; ++t) at(t).done = true;
    // The outcomes now in order are taken here, off the searching thread.
    takeDone(lk);
    if (waiting_) done_.notify_one();
  }
}

}  // namespace inspect

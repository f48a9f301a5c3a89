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
  if (back_ - front_ == ring_.size()) takeFront(/*wait=*/true);
  // The slot is free: no thread holds it, and its buffers are reused.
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
  // What is done is taken now and then, not at each match: each look
  // takes the lock the threads need.
  if (back_ % kWakeBatch == 0) takeFront(/*wait=*/false);
}

void MatchExaminer::Drain() {
  while (front_ != back_) takeFront(/*wait=*/true);
}

void MatchExaminer::takeFront(bool wait) {
  std::uint64_t done;
  {
    std::unique_lock<std::mutex> lk(mu_);
    if (wait) {
      if (idle_ > 0 && next_ < back_) work_.notify_all();
      while (front_ != back_ && !at(front_).done) {
        // Rather than wait, examine a match nobody has started.
        if (next_ < back_) {
          slot& s = at(next_++);
          lk.unlock();
          run(s);
          lk.lock();
          s.done = true;
          continue;
        }
        waiting_ = true;
        done_.wait(lk);
        waiting_ = false;
      }
    }
    done = front_;
    while (done != back_ && at(done).done) ++done;
  }
  // Taken outside the lock: the threads go on meanwhile, and none touches
  // a slot that is done.
  for (std::uint64_t t = front_; t != done; ++t) {
    slot& s = at(t);
    if (s.failure) {
      std::exception_ptr failure = s.failure;
      std::lock_guard<std::mutex> lk(mu_);
      front_ = done;
      std::rethrow_exception(failure);
    }
    take_(s.match);
  }
  std::lock_guard<std::mutex> lk(mu_);
  front_ = done;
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
    if (waiting_ && first <= front_ && front_ < first + n) done_.notify_one();
  }
}

}  // namespace inspect

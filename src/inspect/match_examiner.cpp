#include "inspect/match_examiner.h"

#include <algorithm>
#include <utility>

#include "os/process.h"

namespace inspect {

MatchExaminer::MatchExaminer(PathSyntax syntax, Examine examine, Take take, unsigned threads, std::size_t window)
    : syntax_(syntax),
      examine_(std::move(examine)), take_(std::move(take)), threads_(threads) {
  if (threads_ != 1) {
    ring_.resize(std::max<std::size_t>(window / kRun, 2));
    for (run& r : ring_) r.names.resize(kRun);
  }
}

MatchExaminer::~MatchExaminer() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  work_.notify_all();
  threads_started_.WaitAllLeft();
}

unsigned MatchExaminer::ThreadsFor(unsigned threads) {
  if (threads == 1) return 0;
  return threads != 0 ? threads : std::clamp(os::ProcessorsAvailable(), 1u, kThreadsMax);
}

void MatchExaminer::startThreads() {
  // Measured on 15 cores: 8 threads 200 ms, 12 170 ms, 15 220-380 ms for
  // 202,210 matches; past 12 the threads wait on each other and on the
  // search (listing, handing on each match) more than they gain.
  const unsigned n = ThreadsFor(threads_);
  // No thread to be had: the caller examines them while it waits.
  (void)threads_started_.Start(n, [this] {
    os::OwnDescriptorTable();
    workLoop();
    os::LeaveDescriptorTable();
  });
}

void MatchExaminer::examineRun(run& r, std::string& path) noexcept {
  try {
    for (std::size_t i = 0; i < r.count; ++i) {
      path.assign(r.dir);
      if (!r.names[i].empty()) AppendName(path, r.names[i], syntax_);
      const std::size_t mark = r.json.size();
      if (r.there != 0) r.json += ',';
      const Outcome o = examine_(path, r.user, r.json);
      if (o.gone) {
        r.json.resize(mark);
        continue;
      }
      ++r.there;
      r.anyExists = r.anyExists || o.exists;
    }
  } catch (...) {
    r.failure = std::current_exception();
  }
}

void MatchExaminer::Submit(std::string_view dir, std::string_view name, const std::string& user) {
  if (threads_ == 1) {
    // No threads: examined and taken at once.
    path_.assign(dir);
    if (!name.empty()) AppendName(path_, name, syntax_);
    std::string json;
    const Outcome o = examine_(path_, user, json);
    if (o.gone) json.clear();
    take_(json, o.gone ? 0 : 1, !o.gone && o.exists);
    return;
  }
  if (filling_) {
    run& r = at(back_);
    if (r.count == kRun || r.dir != dir || r.user != user) publish();
  }
  if (!filling_) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      while (back_ - front_ == ring_.size()) waitFront(lk);
    }
    // The run is free: no thread touches it until it is queued, and its
    // buffers are reused.
    run& r = at(back_);
    r.dir.assign(dir);
    r.user.assign(user);
    r.count = 0;
    r.json.clear();
    r.there = 0;
    r.anyExists = false;
    r.failure = nullptr;
    r.done = false;
    filling_ = true;
  }
  run& r = at(back_);
  r.names[r.count++].assign(name);
}

void MatchExaminer::publish() {
  bool wake;
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++back_;
    wake = idle_ > 0;
  }
  filling_ = false;
  // Threads cost more than examining one match: a pattern with a single
  // match gets it examined on the calling thread.
  if (!started_ && (back_ > 1 || at(back_ - 1).count > 1)) {
    started_ = true;
    startThreads();
  }
  if (wake) work_.notify_one();
}

void MatchExaminer::Use(Examine examine, Take take) {
  std::lock_guard<std::mutex> lk(mu_);
  examine_ = std::move(examine);
  take_ = std::move(take);
  takeFailure_ = nullptr;
}

void MatchExaminer::Quiesce() noexcept {
  filling_ = false;
  std::unique_lock<std::mutex> lk(mu_);
  back_ = next_;  // those not started are dropped
  waiting_ = true;
  for (;;) {
    bool busy = taking_;
    for (std::uint64_t t = front_; t != back_ && !busy; ++t) busy = !at(t).done;
    if (!busy) break;
    done_.wait(lk);
  }
  waiting_ = false;
  front_ = back_;
}

void MatchExaminer::Drain() {
  if (threads_ == 1) return;
  if (filling_) publish();
  std::unique_lock<std::mutex> lk(mu_);
  while (front_ != back_) waitFront(lk);
  if (takeFailure_) std::rethrow_exception(takeFailure_);
}

void MatchExaminer::takeDone(std::unique_lock<std::mutex>& lk) {
  // One taker at a time, in order; one that finds another at it leaves the
  // rest to it (it looks again after each turn).
  while (!taking_ && !takeFailure_) {
    std::uint64_t done = front_;
    while (done != back_ && at(done).done && !at(done).failure) ++done;
    if (done == front_) return;
    taking_ = true;
    const std::uint64_t from = front_;
    lk.unlock();
    std::exception_ptr failure;
    try {
      for (std::uint64_t t = from; t != done; ++t) {
        const run& r = at(t);
        take_(r.json, r.there, r.anyExists);
      }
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
    // What a thread's examination threw, thrown here, in its order; no run
    // after it is taken any more (a thread would otherwise take on).
    takeFailure_ = at(front_).failure;
    ++front_;
    std::rethrow_exception(takeFailure_);
  }
  const std::uint64_t before = front_;
  takeDone(lk);
  if (front_ != before) return;
  if (idle_ > 0 && next_ < back_) work_.notify_all();
  // Rather than wait, examine a run nobody has started.
  if (next_ < back_) {
    run& r = at(next_++);
    lk.unlock();
    examineRun(r, path_);
    lk.lock();
    r.done = true;
    return;
  }
  waiting_ = true;
  done_.wait(lk);
  waiting_ = false;
}

void MatchExaminer::workLoop() noexcept {
  std::string path;  // this thread's
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    while (!stop_ && next_ >= back_) {
      ++idle_;
      work_.wait(lk);
      --idle_;
    }
    if (stop_) return;
    run& r = at(next_++);
    lk.unlock();
    examineRun(r, path);
    lk.lock();
    r.done = true;
    // The outcomes now in order are taken here, off the searching thread.
    takeDone(lk);
    if (waiting_) done_.notify_one();
  }
}

}  // namespace inspect

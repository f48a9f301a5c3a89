#include "inspect/thread_crew.h"

#include <algorithm>
#include <utility>

#include "os/process.h"

namespace inspect {

ThreadCrew::ThreadCrew(unsigned threads)
    : size_(threads != 0 ? std::min(threads, kThreadsMax)
                         : std::clamp(os::ProcessorsAvailable(), 1u, kThreadsMax + 1) - 1) {}

ThreadCrew::~ThreadCrew() {
  Reclaim();
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  lent_.notify_all();
  threads_.WaitAllLeft();
}

bool ThreadCrew::Lend(std::function<void()> task) {
  if (!started_) {
    started_ = true;
    // Those that could not be started are done without.
    size_ = threads_.Start(size_, [this] { loop(); });
  }
  if (size_ == 0) return false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    task_ = std::move(task);
    ++loans_;
    open_ = true;
  }
  lent_.notify_all();
  return true;
}

void ThreadCrew::Reclaim() noexcept {
  std::unique_lock<std::mutex> lk(mu_);
  open_ = false;
  returned_.wait(lk, [&] { return running_ == 0; });
  // Dropped outside the lock would race a loan; its captures are the
  // lender's, nothing here to free slowly.
  task_ = nullptr;
}

void ThreadCrew::loop() noexcept {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    lent_.wait(lk, [&] { return stop_ || (open_ && loans_ != seen); });
    if (stop_) return;
    seen = loans_;
    ++running_;
    // Stays while any thread runs it: Reclaim waits for them.
    const std::function<void()>& task = task_;
    lk.unlock();
    task();
    lk.lock();
    if (--running_ == 0) returned_.notify_all();
  }
}

}  // namespace inspect

#pragma once
// Threads kept for one request and lent to one task at a time: every thread
// runs the task once, all together, and the lender takes them back by
// waiting until each has returned. The task decides itself when it has
// nothing left for a thread. Threads start at the first loan and are counted
// out at the end (DetachedThreads), never joined.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "inspect/detached_threads.h"

namespace inspect {

class ThreadCrew {
 public:
  // threads: 0 for one per core beside the caller's, at most kThreadsMax.
  explicit ThreadCrew(unsigned threads);
  // Takes back a task still lent; waits until no thread touches the crew.
  ~ThreadCrew();
  ThreadCrew(const ThreadCrew&) = delete;
  ThreadCrew& operator=(const ThreadCrew&) = delete;

  // Runs task once on every thread; false, and task never run, when no
  // thread is to be had. One task at a time: Reclaim before the next. The
  // task must not throw.
  [[nodiscard]] bool Lend(std::function<void()> task);
  // Waits until no thread runs the task lent; after it none starts it.
  void Reclaim() noexcept;
  // Threads the crew has, or would start (before the first loan).
  unsigned Size() const { return size_; }

  static constexpr unsigned kThreadsMax = 8;

 private:
  void loop() noexcept;

  unsigned size_;
  bool started_ = false;
  std::mutex mu_;
  std::condition_variable lent_;      // a loan, or stop
  std::condition_variable returned_;  // a thread returned from the task
  std::function<void()> task_;
  std::uint64_t loans_ = 0;  // made so far: each thread runs each at most once
  bool open_ = false;        // the task lent may still be started
  unsigned running_ = 0;
  bool stop_ = false;
  DetachedThreads threads_;
};

}  // namespace inspect

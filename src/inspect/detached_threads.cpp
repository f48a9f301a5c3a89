/*
 * Copies one task into several threads and counts each one out under the gate's mutex, so that a
 * waiter can compare that count with the number started.
 */
#include "inspect/detached_threads.h"

#include "os/process.h"

namespace inspect {

unsigned DetachedThreads::Start(unsigned n, const std::function<void()>& task) {
  for (unsigned t = 0; t < n; ++t) {
    base::Error err;
    try {
      err = os::StartDetached([task, g = gate_] {
        task();
        std::lock_guard<std::mutex> lk(g->mu);
        ++g->count;
        g->left.notify_all();
      });
    } catch (...) {
      break;  // the task itself could not be made
    }
    if (err) break;
    ++started_;
  }
  // A running total: Start(3) and then Start(2) return 3 and 5.
  return started_;
}

void DetachedThreads::WaitAllLeft() {
  std::unique_lock<std::mutex> lk(gate_->mu);
  gate_->left.wait(lk, [&] { return gate_->count == started_; });
}

}  // namespace inspect

#pragma once
// Worker threads that are counted out rather than joined. They are started
// detached (os::StartDetached): on Windows a thread stays, waiting, after
// its task, so that none ends just as the process does. The owner asks its
// threads to stop, then waits here until each has left its task; from then
// on none touches the owner again. The count outlives the owner (each thread
// holds it), as the threads themselves may.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace inspect {

class DetachedThreads {
 public:
  // Starts up to n threads, each running task once; stops at the first that
  // cannot be started. Returns how many run in all.
  unsigned Start(unsigned n, const std::function<void()>& task);
  // Waits until every thread started has returned from its task.
  void WaitAllLeft();

 private:
  struct gate {
    std::mutex mu;
    std::condition_variable left;
    unsigned count = 0;
  };
  std::shared_ptr<gate> gate_ = std::make_shared<gate>();
  unsigned started_ = 0;
};

}  // namespace inspect

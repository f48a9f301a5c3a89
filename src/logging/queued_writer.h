#pragma once
// A stream written by a thread of its own through a queue. The process log
// goes to standard error this way: a record never waits for the agent to
// read that stream, so an agent that reads standard output to its end
// before it turns to standard error gets the reply even when the log is
// larger than the error pipe holds.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/io.h"

namespace logging {

class QueuedWriter final : public base::Writer {
 public:
  // Writes what `sink` takes at once without waiting and returns how much
  // (0 when it would wait or cannot tell).
  using TryWrite = std::function<std::size_t(std::string_view)>;

  // While nothing waits in the queue, a record goes straight to the stream
  // through `tryWrite` when it takes it whole: no thread is started until
  // the stream would hold a writer up (a thread costs a short-lived process
  // more than its few records do). Without `tryWrite` every record is queued.
  explicit QueuedWriter(std::shared_ptr<base::Writer> sink, TryWrite tryWrite = {});
  // Writes what is queued, then ends the thread: the sink must return.
  ~QueuedWriter() override;
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Queues data and returns without waiting for the sink. Fails only when
  // there is no memory for it; data queued after the sink failed is dropped,
  // as the sink would have refused it.
  base::Error Write(std::string_view data) override;

  // Waits until everything queued has reached the sink (or was dropped by
  // its failure), at most `within`. True when nothing is left.
  [[nodiscard]] bool Flush(std::chrono::milliseconds within);

 private:
  void run();

  std::shared_ptr<base::Writer> sink_;
  TryWrite tryWrite_;
  std::mutex mu_;
  std::condition_variable cv_;  // queued data, the end, and an idle writer
  std::string queued_;
  bool writing_ = false;
  bool failed_ = false;
  bool stop_ = false;
  bool started_ = false;
  bool direct_ = false;  // no thread could be started
  std::thread thread_;  // started by the first write
};

}  // namespace logging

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
  // Told, on the writing thread, how many writes were dropped since it was
  // last told; what it writes here is taken whatever the bound.
  using DropNote = std::function<void(std::size_t dropped)>;
  // Whether the calling thread may start the writing thread. A thread that
  // has a descriptor table of its own (a worker of a search) may not: the
  // writing thread would share that table, and the end of the stream it
  // closes there would not be the stream's end. Its records wait in the
  // queue until a thread that may start it writes, flushes or ends.
  using MayStart = std::function<bool()>;

  // The most a queue holds, what is being written included: a log the
  // agent does not read may not grow the process without end.
  static constexpr std::size_t kDefaultMaxQueued = std::size_t{4} << 20;

  // While nothing waits in the queue, a record goes straight to the stream
  // through `tryWrite` when it takes it whole: no thread is started until
  // the stream would hold a writer up (a thread costs a short-lived process
  // more than its few records do). Without `tryWrite` every record is queued.
  explicit QueuedWriter(std::shared_ptr<base::Writer> sink, TryWrite tryWrite = {},
                        std::size_t maxQueued = kDefaultMaxQueued, DropNote dropNote = {},
                        MayStart mayStart = {});
  // Writes what is queued, then ends the thread: the sink must return.
  ~QueuedWriter() override;
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Queues data and returns without waiting for the sink. Data that would
  // take the queue past its bound is dropped and counted; data after the
  // sink failed or after End is dropped. Fails only when there is no memory.
  base::Error Write(std::string_view data) override;

  // No write is taken any more; what is queued is written (with the note of
  // any drops), then `closeSink` is called, on the writing thread, or at
  // once when nothing was ever queued. Returns without waiting.
  void End(std::function<void()> closeSink);

  // Waits until everything queued has reached the sink (or was dropped by
  // its failure) and an ended sink is closed, at most `within`. True when
  // nothing is left.
  [[nodiscard]] bool Flush(std::chrono::milliseconds within);
  // The same without a limit.
  void Drain();

 private:
  void run();
  bool idle() const;
  // Starts the writing thread (mu_ held); without one, what is queued is
  // written here and every later write goes straight to the sink.
  void start(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<base::Writer> sink_;
  TryWrite tryWrite_;
  const std::size_t maxQueued_;
  DropNote dropNote_;
  MayStart mayStart_;
  std::mutex mu_;
  std::condition_variable cv_;  // queued data, the end, and an idle writer
  std::string queued_;
  std::size_t inFlight_ = 0;  // bytes of the write under way
  std::size_t dropped_ = 0;   // writes dropped and not yet noted
  std::function<void()> closeSink_;
  bool writing_ = false;
  bool noting_ = false;  // the writing thread is in dropNote_
  bool failed_ = false;
  bool ended_ = false;
  bool closed_ = false;  // the ended sink has been closed
  bool stop_ = false;
  bool started_ = false;
  bool direct_ = false;  // no thread could be started
  bool pending_ = false;  // records queued before the thread was started
  std::thread thread_;  // started by the first write the stream would hold up
};

}  // namespace logging

// A stream written by a thread of its own through a queue.
#include "logging/queued_writer.h"

#include <new>
#include <system_error>
#include <utility>

namespace logging {

QueuedWriter::QueuedWriter(std::shared_ptr<base::Writer> sink, TryWrite tryWrite, std::size_t maxQueued,
                           DropNote dropNote, MayStart mayStart)
    : sink_(std::move(sink)),
      tryWrite_(std::move(tryWrite)),
      maxQueued_(maxQueued),
      dropNote_(std::move(dropNote)),
      mayStart_(std::move(mayStart)) {}

void QueuedWriter::start(std::unique_lock<std::mutex>& lock) {
  if (started_ || direct_) return;
  try {
    thread_ = std::thread([this] { run(); });
    started_ = true;
    return;
  } catch (const std::system_error&) {
    direct_ = true;
  }
  // No thread to be had: what waits is written as to the plain stream.
  std::string waiting;
  waiting.swap(queued_);
  lock.unlock();
  if (!waiting.empty()) (void)sink_->Write(waiting);
  lock.lock();
}

QueuedWriter::~QueuedWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

base::Error QueuedWriter::Write(std::string_view data) {
  std::unique_lock<std::mutex> lock(mu_);
  // The note of drops comes from the writing thread itself.
  const bool note = noting_ && std::this_thread::get_id() == thread_.get_id();
  if (failed_ || data.empty() || (ended_ && !note)) return nullptr;
  if (!started_ && !pending_ && tryWrite_) {
    // Nothing is queued before the thread starts: the stream's order holds.
    data.remove_prefix(tryWrite_(data));
    if (data.empty()) return nullptr;
  }
  if (!started_ && !direct_) {
    if (mayStart_ && !mayStart_()) {
      pending_ = true;
    } else {
      start(lock);
    }
  }
  if (direct_) return sink_->Write(data);  // no thread to be had: written as to the plain stream
  if (!note && (data.size() > maxQueued_ || queued_.size() + inFlight_ > maxQueued_ - data.size())) {
    ++dropped_;
    return nullptr;
  }
  try {
    queued_.append(data);
  } catch (const std::bad_alloc&) {
    return base::NewError("out of memory");
  }
  lock.unlock();
  cv_.notify_all();
  return nullptr;
}

void QueuedWriter::End(std::function<void()> closeSink) {
  std::unique_lock<std::mutex> lock(mu_);
  if (ended_) return;
  ended_ = true;
  if (pending_) start(lock);
  if (started_) {
    closeSink_ = std::move(closeSink);
    lock.unlock();
    cv_.notify_all();
    return;
  }
  closed_ = true;
  lock.unlock();
  if (closeSink) closeSink();
}

bool QueuedWriter::idle() const {
  const bool noteDue = dropped_ > 0 && dropNote_ && !failed_;
  return queued_.empty() && !writing_ && !noting_ && !noteDue && (!ended_ || closed_);
}

bool QueuedWriter::Flush(std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lock(mu_);
  if (pending_) start(lock);
  return cv_.wait_for(lock, within, [&] { return idle(); });
}

void QueuedWriter::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  if (pending_) start(lock);
  cv_.wait(lock, [&] { return idle(); });
}

void QueuedWriter::run() {
  std::string batch;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queued_.empty() || stop_ || ended_ || (dropped_ > 0 && dropNote_); });
    if (!queued_.empty()) {
      batch.swap(queued_);
      inFlight_ = batch.size();
      writing_ = true;
      lock.unlock();
      const bool ok = !sink_->Write(batch);
      // Not kept for the next batch: the queue's bound is all it may hold.
      std::string().swap(batch);
      lock.lock();
      writing_ = false;
      inFlight_ = 0;
      if (!ok) {
        // A stream that refused a write refuses the rest (the agent closed it).
        failed_ = true;
        queued_.clear();
        dropped_ = 0;
      }
      cv_.notify_all();
      continue;
    }
    if (dropped_ > 0 && dropNote_) {
      // Said once the queue has room again, in the stream's order.
      const std::size_t n = dropped_;
      dropped_ = 0;
      noting_ = true;
      lock.unlock();
      dropNote_(n);
      lock.lock();
      noting_ = false;
      cv_.notify_all();
      continue;
    }
    if (ended_) {
      std::function<void()> close = std::move(closeSink_);
      closeSink_ = nullptr;
      lock.unlock();
      if (close) close();
      lock.lock();
      closed_ = true;
      cv_.notify_all();
      // The thread stays until the writer is gone rather than end now, just
      // before the process does (see os::StartDetached).
      cv_.wait(lock, [&] { return stop_; });
      return;
    }
    if (stop_) return;
  }
}

}  // namespace logging

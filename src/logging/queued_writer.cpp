// A stream written by a thread of its own through a queue.
#include "logging/queued_writer.h"

#include <new>
#include <system_error>
#include <utility>

namespace logging {

QueuedWriter::QueuedWriter(std::shared_ptr<base::Writer> sink, TryWrite tryWrite)
    : sink_(std::move(sink)), tryWrite_(std::move(tryWrite)) {}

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
  if (failed_ || data.empty()) return nullptr;
  if (!started_ && tryWrite_) {
    // Nothing is queued before the thread starts: the stream's order holds.
    data.remove_prefix(tryWrite_(data));
    if (data.empty()) return nullptr;
  }
  if (!started_ && !direct_) {
    try {
      thread_ = std::thread([this] { run(); });
      started_ = true;
    } catch (const std::system_error&) {
      direct_ = true;
    }
  }
  if (direct_) return sink_->Write(data);  // no thread to be had: written as to the plain stream
  try {
    queued_.append(data);
  } catch (const std::bad_alloc&) {
    return base::NewError("out of memory");
  }
  lock.unlock();
  cv_.notify_all();
  return nullptr;
}

bool QueuedWriter::Flush(std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, within, [&] { return queued_.empty() && !writing_; });
}

void QueuedWriter::run() {
  std::string batch;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queued_.empty() || stop_; });
    if (queued_.empty()) return;  // stopped with nothing left
    batch.clear();
    batch.swap(queued_);
    writing_ = true;
    lock.unlock();
    const bool ok = !sink_->Write(batch);
    lock.lock();
    writing_ = false;
    if (!ok) {
      // A stream that refused a write refuses the rest (the agent closed it).
      failed_ = true;
      queued_.clear();
    }
    cv_.notify_all();
  }
}

}  // namespace logging

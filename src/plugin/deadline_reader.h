#pragma once
// A stream whose reads can be bounded by a deadline: the one home of the
// request's time limit. The dispatch puts it under the transport and sets
// the deadline before the request is read; the rest of the request (the
// body) must come by the same deadline, or a short body on an open input
// would hold the process for ever.
#include <chrono>
#include <functional>
#include <memory>
#include <span>

#include "base/io.h"

namespace plugin {

class DeadlineReader final : public base::Reader {
 public:
  using clock = std::chrono::steady_clock;

  // `cancel`, when given, ends a read of `src` that is still pending at the
  // deadline (see os::CancelStdinRead).
  explicit DeadlineReader(std::shared_ptr<base::Reader> src, std::function<void()> cancel = {});
  ~DeadlineReader() override;
  DeadlineReader(const DeadlineReader&) = delete;
  DeadlineReader& operator=(const DeadlineReader&) = delete;

  // Until a deadline is set, reads go straight to the stream. From then on a
  // read waits for it at most until t: past t, and for every later read, it
  // fails with ErrTimeout(). A read that has not started by t fails at once.
  // One caller at a time, as for any reader.
  void SetDeadline(clock::time_point t);

  base::ReadResult Read(std::span<char> buf) override;

  // A read has failed at the deadline (and so will every later one).
  bool TimedOut() const { return err_ == ErrTimeout(); }

  // "i/o timeout"; a single shared value: compare with ==.
  static const base::Error& ErrTimeout();

 private:
  // A stream that cannot wait by itself (base::TimedReader) is read on a
  // helper task, and a read left waiting past the deadline is abandoned
  // with it (it ends with the process). Shared, so the helper may outlive
  // this; started by the first bounded read that needs it.
  struct pump;
  static void serve(const std::shared_ptr<pump>& p);
  base::ReadResult readOnHelper(std::span<char> out);

  std::shared_ptr<base::Reader> src_;
  base::TimedReader* timed_ = nullptr;  // src_ itself, when it can wait by itself
  std::function<void()> cancel_;
  bool armed_ = false;
  clock::time_point deadline_;
  std::shared_ptr<pump> p_;
  base::Error err_;  // sticky once a bounded read has failed
};

}  // namespace plugin

#pragma once
// A stream whose reads can be bounded by a deadline. The dispatch puts it
// under the transport: once the request is taken, the rest of it (the body)
// must come by the same deadline as the request itself, or a short body on
// an open input would hold the process for ever.
#include <chrono>
#include <memory>
#include <span>

#include "base/io.h"

namespace plugin {

class DeadlineReader final : public base::Reader {
 public:
  using clock = std::chrono::steady_clock;

  explicit DeadlineReader(std::shared_ptr<base::Reader> src);
  ~DeadlineReader() override;
  DeadlineReader(const DeadlineReader&) = delete;
  DeadlineReader& operator=(const DeadlineReader&) = delete;

  // Until a deadline is set, reads go straight to the stream. From then on a
  // read waits for it at most until t: past t, and for every later read, it
  // fails with ErrTimeout(). A read that has not started by t fails at once.
  void SetDeadline(clock::time_point t);

  base::ReadResult Read(std::span<char> buf) override;

  // "i/o timeout"; a single shared value: compare with ==.
  static const base::Error& ErrTimeout();

 private:
  // A blocked read cannot be interrupted portably: bounded reads run on a
  // helper task, and one left waiting past the deadline is abandoned with
  // it (it ends with the process). Shared, so the helper may outlive this.
  struct pump;
  static void serve(const std::shared_ptr<pump>& p);

  std::shared_ptr<pump> p_;
  base::Error err_;  // sticky once a bounded read has failed
};

}  // namespace plugin

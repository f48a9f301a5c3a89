#pragma once
// A log file that is rotated by size. Writes append to the file; a write
// that would make it larger than the maximum moves it aside under a name
// stamped with the rotation time (name-2019-03-05T14-07-09.123.ext, UTC)
// and starts a new one. After each rotation and at first open a background
// task tidies the rotated files: the newest maxBackups are kept, those older
// than maxAgeDays are deleted, the rest are gzip-compressed.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/io.h"

namespace logging {

struct RotatingFileOptions {
  std::string fileName;
  std::int64_t maxSize = 20;     // in units of sizeUnit
  std::int64_t maxBackups = 5;   // not positive: keep every one
  std::int64_t maxAgeDays = 30;  // not positive: no age limit
  bool compress = true;
  std::int64_t sizeUnit = 1048576;
  // The clock for stamps and ages; empty means the system clock. Called
  // from the writing threads and from the background task.
  std::function<std::chrono::system_clock::time_point()> clock;
};

class RotatingFile final : public base::WriteCloser {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends data whole, rotating first when it would not fit. Data larger
  // than the maximum size is refused.
  base::Error Write(std::string_view data) override;
  // Closes the file; a later write opens it again.
  base::Error Close() override;
  // Rotates now, whatever the size.
  base::Error Rotate();
  // Blocks until no background tidy is running or asked for.
  void WaitForTidy();

  const RotatingFileOptions& Options() const { return opts_; }

  struct tidyState;

 private:
  base::Error openExistingOrNew(std::size_t writeLen);
  base::Error openNew();
  base::Error rotateLocked();
  void scheduleTidy();
  std::int64_t maxBytes() const;

  const RotatingFileOptions opts_;
  std::mutex mu_;
  std::ofstream out_;
  std::int64_t size_ = 0;
  std::shared_ptr<tidyState> tidy_;
};

// The name a file is rotated to at time t, before any clash is resolved.
std::string BackupName(const std::string& fileName, std::chrono::system_clock::time_point t);

}  // namespace logging

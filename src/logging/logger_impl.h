#pragma once
// The logger behind the Log interface, and the small writers around it.
#include <memory>
#include <mutex>
#include <string>

#include "logging/log.h"

namespace logging {

// Passes writes through and ignores Close, so that replacing a logger's
// writer never closes a standard stream or a writer its owner still uses.
class nopCloser final : public base::WriteCloser {
 public:
  explicit nopCloser(std::shared_ptr<base::Writer> w);
  base::Error Write(std::string_view data) override;
  base::Error Close() override;
  std::shared_ptr<base::Writer> Writer;
};

// Accepts every write and keeps nothing.
std::shared_ptr<base::Writer> DiscardWriter();

// The log file of a configuration: FileName when set, else P.log or
// P-<name without spaces>.log in the invocation folder (P the process name).
std::string ResolveFileName(const Config& c);

class loggerImpl final : public Log {
 public:
  loggerImpl(Config config, std::string host);

  std::shared_ptr<base::WriteCloser> GetWriter() override;
  logging::LogLevel LogLevel() const override;
  void SetWriter(std::shared_ptr<base::Writer> w) override;

  // The logger's own configuration, with its defaults resolved.
  const Config& GetConfig() const { return config_; }
  const std::string& GetHostName() const { return hostName_; }

 protected:
  void writeRecord(int order, int extraDepth, std::string_view txid, std::string_view code, const Fmt& fmt,
                   std::span<const base::FormatArg> args) override;

 private:
  void setupOutput();

  std::shared_ptr<base::WriteCloser> writer_;
  Config config_;
  std::string hostName_;
  std::mutex mutex_;
};

}  // namespace logging

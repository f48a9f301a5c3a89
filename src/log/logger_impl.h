#pragma once
// The logger behind the Log interface, and the small writers around it.
#include <memory>
#include <mutex>
#include <string>

#include "log/log.h"

namespace logger {

// Passes writes through and ignores Close, so that replacing a logger's
// writer never closes a standard stream or a writer its owner still uses.
class nopCloser final : public io::WriteCloser {
 public:
  explicit nopCloser(std::shared_ptr<io::Writer> w);
  io::Error Write(std::string_view data) override;
  io::Error Close() override;
  std::shared_ptr<io::Writer> Writer;
};

// Accepts every write and keeps nothing.
std::shared_ptr<io::Writer> DiscardWriter();

// The log file of a configuration: FileName when set, else P.log or
// P-<name without spaces>.log in the invocation folder (P the process name).
std::string ResolveFileName(const Config& c);

class loggerImpl final : public Log {
 public:
  loggerImpl(Config config, std::string host);

  std::shared_ptr<io::WriteCloser> GetWriter() override;
  logger::LogLevel LogLevel() const override;
  void SetWriter(std::shared_ptr<io::Writer> w) override;

  // The logger's own configuration, with its defaults resolved.
  const Config& GetConfig() const { return config_; }
  const std::string& GetHostName() const { return hostName_; }

 protected:
  void writeRecord(int order, int extraDepth, std::string_view txid, std::string_view code, const Fmt& fmt,
                   std::span<const util::FormatArg> args) override;

 private:
  void setupOutput();

  std::shared_ptr<io::WriteCloser> writer_;
  Config config_;
  std::string hostName_;
  std::mutex mutex_;
};

}  // namespace logger

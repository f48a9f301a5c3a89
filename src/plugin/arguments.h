#pragma once
// Turns positions in the process argument list into the paths the plugin
// starts with: the configuration file, the log file and the program's folder.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plugin {

class ServiceInit {
 public:
  virtual ~ServiceInit() = default;
  virtual std::string GetConfigPath() const = 0;
  // The directory part of argument 0; empty when never set.
  virtual std::string GetExecutablePath() const = 0;
  virtual std::string GetLogFilePath() const = 0;
  // Records the defaults and indices, then takes each path from its
  // position in args when that argument is present and not empty.
  virtual void SetupOsArgs(std::string configDefault, std::string logDefault, const std::vector<std::string>& args,
                           std::int64_t configIndex, std::int64_t logIndex) = 0;
};

// A fresh ServiceInit with every field empty or zero.
std::shared_ptr<ServiceInit> newServiceInit();

}  // namespace plugin

#include "plugin/arguments.h"

#include <string_view>
#include <utility>

#include "os/path.h"

namespace plugin {
namespace {

class serviceInit final : public ServiceInit {
 public:
  std::string GetConfigPath() const override { return configFilePath; }
  std::string GetExecutablePath() const override { return executablePath; }
  std::string GetLogFilePath() const override { return logFilePath; }

  void SetupOsArgs(std::string configDefault, std::string logDefault, const std::vector<std::string>& args,
                   std::int64_t cfgIndex, std::int64_t lgIndex) override {
    configFilePath = std::move(configDefault);
    logFilePath = std::move(logDefault);
    configIndex = cfgIndex;
    logIndex = lgIndex;
    // Must follow the stored defaults, which would otherwise overwrite the arguments. With args
    // {"/opt/x/app", "a.json"}, cfgIndex 1 and lgIndex 2, the config path becomes "a.json" and the
    // log path keeps its default, since 2 is past the end.
    setupConfigFile(args);
    setupLogFile(args);
    setupExecutablePath(args);
  }

 private:
  // A negative index names no argument.
  static const std::string* at(const std::vector<std::string>& args, std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= args.size()) return nullptr;
    return &args[static_cast<std::size_t>(index)];
  }
  void setupConfigFile(const std::vector<std::string>& args) {
    if (const std::string* a = at(args, configIndex); a && !a->empty()) configFilePath = *a;
  }
  void setupLogFile(const std::vector<std::string>& args) {
    if (const std::string* a = at(args, logIndex); a && !a->empty()) logFilePath = *a;
  }
  void setupExecutablePath(const std::vector<std::string>& args) {
    if (!args.empty() && !args[0].empty()) executablePath = os::DirOf(args[0]);
  }

  std::string configFilePath;
  std::int64_t configIndex = 0;
  std::string logFilePath;
  std::int64_t logIndex = 0;
  std::string executablePath;
};

}  // namespace

std::shared_ptr<ServiceInit> newServiceInit() { return std::make_shared<serviceInit>(); }

}  // namespace plugin

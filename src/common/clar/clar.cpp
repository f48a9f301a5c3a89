/*
 * Keeps the paths of a config file, a log file and the program's directory, worked out from
 * defaults and the process arguments. SetupOsArgs stores them and the getters return copies, which
 * are empty until it has run. GetServiceInit hands every caller the same object, and since no lock
 * guards it, setup must be finished before other threads read. dirOf works on the text of a path
 * alone and does not look at the disk.
 */
#include "common/clar/clar.h"

#include <string_view>
#include <utility>

namespace clar {
namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
bool isSep(char c) { return c == '/' || c == '\\'; }
// "C:" or the "\\host\share" of a UNC path.
std::size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
    return 2;
  // Both the host and the share must be present: "\\host\share\x" gives 12, while "\\host" alone
  // falls through to 0. A dot after the two separators, as in "\\.\", is not taken as a host.
  if (p.size() >= 5 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2]) && p[2] != '.') {
    std::size_t n = 3;
    while (n < p.size() && !isSep(p[n])) ++n;
    if (n + 1 < p.size() && !isSep(p[n + 1])) {
      ++n;
      while (n < p.size() && !isSep(p[n])) ++n;
      return n;
    }
  }
  return 0;
}
#else
constexpr char kSep = '/';
bool isSep(char c) { return c == '/'; }
std::size_t volumeLength(std::string_view) { return 0; }
#endif

// Lexical clean: repeated separators and "." dropped, ".." resolved against
// the element before it, "." for nothing left.
std::string clean(std::string_view p) {
  const bool rooted = !p.empty() && isSep(p[0]);
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." of a relative path that stay
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = i;
    while (j < p.size() && !isSep(p[j])) ++j;
    std::string_view e = p.substr(i, j - i);
    // Steps over the separator; after the last element i ends up past p.size(), which stops the
    // loop.
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // Only a real element can be cancelled, not a ".." that was kept: "a/../../b" becomes
      // "../b". In a rooted path a ".." with nothing before it is dropped, so "/../a" becomes
      // "/a".
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(e);
  }
  if (!rooted && parts.empty()) return std::string(1, '.');
  std::string out;
  if (rooted) out += kSep;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += kSep;
    out += parts[k];
  }
  return out;
}

class serviceInit final : public ServiceInit {
 public:
  std::string GetConfigPath() const override { return configFilePath; }
  std::string GetExecutablePath() const override { return executablePath; }
  std::string GetLogFilePath() const override { return logFilePath; }

  void SetupOsArgs(std::string configDefault, std::string logDefault, const std::vector<std::string>& args,
                   std::int64_t cfgIndex, std::int64_t lgIndex) override {
    // The defaults and indexes are stored first, because the setup steps below read the indexes
    // and replace a default only when the argument exists and is not empty.
    configFilePath = std::move(configDefault);
    logFilePath = std::move(logDefault);
    configIndex = cfgIndex;
    logIndex = lgIndex;
    setupConfigFile(args);
    setupLogFile(args);
    setupExecutablePath(args);
  }

 private:
  // A negative index names no argument.
  static const std::string* at(const std::vector<std::string>& args, std::int64_t index) {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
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
    // Without a program name the earlier value stays; unlike the two file paths, this one has no
    // default to reset it.
    if (!args.empty() && !args[0].empty()) executablePath = dirOf(args[0]);
  }

  std::string configFilePath;
  std::int64_t configIndex = 0;
  std::string logFilePath;
  std::int64_t logIndex = 0;
  std::string executablePath;
};

}  // namespace

// Cuts after the last separator and cleans the rest: "/opt/app/run" gives "/opt/app", "/run" gives
// "/" and "run" gives ".".
std::string dirOf(const std::string& path) {
  std::string_view p(path);
  const std::size_t vol = volumeLength(p);
  std::size_t end = p.size();
  while (end > vol && !isSep(p[end - 1])) --end;
  std::string dir = clean(p.substr(vol, end - vol));
  // A bare UNC volume is returned as it is, without a "." added. A drive has length 2, so "C:run"
  // gives "C:.".
  if (dir == "." && vol > 2) return std::string(p.substr(0, vol));
  return std::string(p.substr(0, vol)) + dir;
}

std::shared_ptr<ServiceInit> newServiceInit() { return std::make_shared<serviceInit>(); }

std::shared_ptr<ServiceInit> ServiceInitFactoryImpl::GetServiceInit() const {
  // The static is initialised once, even when several threads make the first call together.
  static const std::shared_ptr<ServiceInit> instance = newServiceInit();
  return instance;
}

std::shared_ptr<ServiceInit> GetServiceInit() { return ServiceInitFactoryImpl{}.GetServiceInit(); }

}  // namespace clar

#include "os/process_facts.h"

#include <mutex>

#include "os/environment.h"
#include "os/path.h"

namespace os {
namespace {

struct programFacts {
  std::string name;
  std::string dir = ".";
  bool dirClean = true;  // dir still needs CleanPath() when false
};

programFacts& facts() {
  static programFacts f;
  return f;
}

struct hostCache {
  std::mutex mu;
  std::string name;
  bool known = false;
};

hostCache& hosts() {
  static hostCache* h = new hostCache;  // kept to the end: loggers ask from any thread
  return *h;
}

}  // namespace

void SetProgramPath(std::string_view argv0) {
  // A trailing separator does not make the last element empty.
  while (argv0.size() > 1 && IsPathSeparator(argv0.back())) argv0.remove_suffix(1);
  std::size_t cut = std::string_view::npos;
  for (std::size_t i = argv0.size(); i-- > 0;) {
    if (IsPathSeparator(argv0[i])) {
      cut = i;
      break;
    }
  }
#ifdef _WIN32
  // "C:plugin.exe" is relative to the current folder of drive C.
  if (cut == std::string_view::npos && argv0.size() >= 2 && argv0[1] == ':') {
    facts().name = std::string(argv0.substr(2));
    facts().dir = std::string(argv0.substr(0, 2)) + ".";
    return;
  }
#endif
  programFacts f;
  if (cut != std::string_view::npos) {
    f.name = std::string(argv0.substr(cut + 1));
    std::size_t end = cut;
    // "a//b" has the directory "a"; the root keeps its separator.
    while (end > 0 && IsPathSeparator(argv0[end - 1])) --end;
    if (end == 0) end = 1;
#ifdef _WIN32
    if (end == 2 && argv0[1] == ':') end = 3;  // "C:\"
#endif
    // Cleaned on first use: only log file names need it, and start-up
    // is on the agent's hot path.
    f.dir = std::string(argv0.substr(0, end));
    f.dirClean = false;
  } else {
    f.name = std::string(argv0);
  }
  facts() = std::move(f);
}

const std::string& ProcessName() { return facts().name; }

const std::string& InvocationPath() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  programFacts& f = facts();
  if (!f.dirClean) {
    // Its shortest lexical form ("./bin" is "bin"), so that names joined to
    // it read the same however the program was started.
    f.dir = CleanPath(f.dir);
    f.dirClean = true;
  }
  return f.dir;
}

std::string Hostname(std::string_view def) {
  hostCache& h = hosts();
  std::lock_guard<std::mutex> lock(h.mu);
  if (h.known) return h.name;
  std::optional<std::string> name = os::Hostname();
  // An empty name would leave a blank field in every log line.
  if (!name || name->empty()) return std::string(def);
  h.name = std::move(*name);
  h.known = true;
  return h.name;
}

}  // namespace os

// The password file reader: on any bytes it stays in bounds and every user
// it returns is a line of the text with an absolute home other than "/";
// the pattern parse and the name match hold on any path and name too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inspect/pattern.h"
#include "os/profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  for (const os::UserProfile& p : os::ParsePasswordFile(s)) {
    if (p.user.empty() || p.folder.empty() || p.folder[0] != '/' || p.folder == "/") __builtin_trap();
    if (p.user.find_first_of(":\n") != std::string::npos) __builtin_trap();
    if (p.folder.find_first_of(":\n") != std::string::npos) __builtin_trap();
    if (s.find(p.user + ":") == std::string_view::npos) __builtin_trap();
  }
  // The first line as a path, the rest as a name matched against each step.
  const std::size_t nl = s.find('\n');
  const std::string_view path = s.substr(0, nl);
  const std::string_view name = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  for (auto syntax : {inspect::PathSyntax::Posix, inspect::PathSyntax::Windows}) {
    inspect::PatternParse parse = inspect::ParsePattern(path, syntax);
    if (parse.kind == inspect::PatternParse::Bad && parse.reason.empty()) __builtin_trap();
    std::u32string chars;
    inspect::NameChars(name, syntax, chars);
    int depth = 0;
    for (const auto& step : parse.pattern.steps) {
      if (step.anyDepth) ++depth;
      (void)inspect::MatchChars(step.chars, chars);
      // A name always matches itself.
      if (!step.wild && !step.anyDepth && !inspect::MatchChars(step.chars, step.chars)) __builtin_trap();
    }
    if (depth > 1) __builtin_trap();
  }
  return 0;
}

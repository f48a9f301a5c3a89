// The environment reference matcher: on short inputs it must find what a
// backtracking engine finds for "(%+[\w()]+%)|(\$+\w+)" (leftmost match, greedy
// repetitions: same position, same length); on inputs of any length it must
// stay in bounds, find a well-formed reference and agree with itself on the
// text around the match. The expansion of the found reference is checked too.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "inspect/command.h"
#include "inspect/envref.h"

namespace {

constexpr std::size_t kRegexMaxInput = 64;

bool isWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A "%" name may also hold parentheses (%ProgramFiles(x86)%).
bool isPercentNameChar(char c) { return isWord(c) || c == '(' || c == ')'; }

// A match must read marker run, name run and (for "%") one closing "%".
bool wellFormed(std::string_view m) {
  if (m.size() < 2 || (m[0] != '%' && m[0] != '$')) return false;
  const char marker = m[0];
  std::size_t i = 0;
  while (i < m.size() && m[i] == marker) ++i;
  const std::size_t words = i;
  while (i < m.size() && (marker == '%' ? isPercentNameChar(m[i]) : isWord(m[i]))) ++i;
  if (i == words) return false;
  if (marker == '%') return i + 1 == m.size() && m[i] == '%';
  return i == m.size();
}

// Variables named in the expansion checks; lower-case "fuzzx" is found only
// through the case-blind lookup.
void setEnvironment() {
  setenv("A", "<a>", 1);
  setenv("B1", "", 1);
  setenv("FUZZX", "%A%$A", 1);
  setenv("_", "under", 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = (setEnvironment(), true);
  (void)once;
  static const std::regex re("(%+[\\w()]+%)|(\\$+\\w+)", std::regex::ECMAScript);
  const inspect::EnvRefPattern pattern;
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  const std::optional<inspect::EnvRefPattern::Match> m = pattern.FindLeftmost(s);
  if (m) {
    if (m->pos > s.size() || m->len > s.size() - m->pos) __builtin_trap();
    const std::string_view found = s.substr(m->pos, m->len);
    if (!wellFormed(found)) __builtin_trap();
    // Greedy: the match cannot be extended by the run it ends in.
    const std::size_t end = m->pos + m->len;
    if (found[0] == '$' && end < s.size() && isWord(s[end])) __builtin_trap();
    // Cutting the text right after the match, or right before it, must not
    // change what is found: nothing earlier matches, and it matches alone.
    if (pattern.FindLeftmost(s.substr(0, end)) != m) __builtin_trap();
    auto alone = pattern.FindLeftmost(found);
    if (!alone || alone->pos != 0 || alone->len != m->len) __builtin_trap();
    if (m->pos > 0 && s[m->pos - 1] == found[0]) __builtin_trap();  // the marker run is whole
  }

  if (s.size() <= kRegexMaxInput) {
    std::match_results<std::string_view::const_iterator> rm;
    const bool hit = std::regex_search(s.begin(), s.end(), rm, re);
    if (hit != m.has_value()) __builtin_trap();
    if (hit && (static_cast<std::size_t>(rm.position(0)) != m->pos ||
                static_cast<std::size_t>(rm.length(0)) != m->len)) {
      __builtin_trap();
    }
  }

  // The expansion: every occurrence of the reference replaced, nothing else.
  auto [expanded, xerr] = inspect::isPathWithEnvVariable(pattern, s);
  if (!xerr) {
    if (!m) __builtin_trap();
    const std::string_view ref = s.substr(m->pos, m->len);
    std::size_t count = 0;
    for (std::size_t at = s.find(ref); at != std::string_view::npos; at = s.find(ref, at + ref.size())) ++count;
    if (count == 0) __builtin_trap();
    // The value's length follows from the size difference; it is never empty.
    const std::ptrdiff_t diff = static_cast<std::ptrdiff_t>(expanded.size()) - static_cast<std::ptrdiff_t>(s.size());
    if (diff % static_cast<std::ptrdiff_t>(count) != 0) __builtin_trap();
    const std::ptrdiff_t valueLen = diff / static_cast<std::ptrdiff_t>(count) + static_cast<std::ptrdiff_t>(ref.size());
    if (valueLen <= 0) __builtin_trap();
    if (expanded.compare(0, m->pos, s.substr(0, m->pos)) != 0) __builtin_trap();
  } else if (!expanded.empty()) {
    __builtin_trap();
  }
  return 0;
}

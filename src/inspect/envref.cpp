#include "inspect/envref.h"

namespace inspect {
namespace {

bool isWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Between "%" a name may also hold parentheses: Windows' own standard names
// ProgramFiles(x86) and CommonProgramFiles(x86) do, and they are the most
// common references in software inventories.
bool isNameChar(char marker, char c) {
  return isWord(c) || (marker == '%' && (c == '(' || c == ')'));
}

}  // namespace

// At a start i, "%+" takes the whole run of "%" and the name class the whole
// run of name characters after it; giving back characters can never help,
// since the character after a shorter run is again a "%" or a name
// character, never what the pattern needs next. So a start matches exactly when its maximal
// runs fit, and a failed start inside a run means the rest of that run fails
// as well: the scan resumes after the runs, which keeps it linear.
std::optional<EnvRefPattern::Match> EnvRefPattern::FindLeftmost(std::string_view s) const {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c != '%' && c != '$') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && s[j] == c) ++j;  // the marker run
    std::size_t k = j;
    while (k < n && isNameChar(c, s[k])) ++k;  // the name run
    if (k > j) {
      if (c == '$') return Match{i, k - i};
      if (k < n && s[k] == '%') return Match{i, k + 1 - i};
    }
    // Nothing starts inside the runs; s[k] (if any) is neither a name
    // character nor, after an empty name run, the same marker.
    i = k;
  }
  return std::nullopt;
}

}  // namespace inspect

#pragma once
// Environment references inside requested paths: the pattern
// "(%+[\w()]+%)|(\$+\w+)" with leftmost, greedy matching, found by a hand-written
// matcher that runs in linear time and constant stack on any input (paths
// have no length limit, and a backtracking engine may recurse per character).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace inspect {

// The compiled pattern. Holds nothing: the pattern is fixed.
class EnvRefPattern {
 public:
  struct Match {
    std::size_t pos = 0;
    std::size_t len = 0;
    bool operator==(const Match&) const = default;
  };
  // The leftmost match in s, if any: one or more "%", one or more word
  // characters (ASCII letters, digits, "_") or parentheses and one "%"; or
  // one or more "$" and one or more word characters, each repetition as long
  // as possible.
  std::optional<Match> FindLeftmost(std::string_view s) const;
};

}  // namespace inspect

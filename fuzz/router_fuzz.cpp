// The path router with templates from the fuzz input (the command path is
// configuration, so a template can be anything): never a crash, the same
// answer twice, bound values that are segment text (non-empty for a variable
// without an expression of its own: one may accept empty text), and, for
// templates made of literals and plain "{name}" variables, the answer of a
// straightforward segment-by-segment matcher.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"

namespace {

struct piece {
  bool isVar;
  std::string text;  // literal text or variable name
};
using segment = std::vector<piece>;

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Names of the variables written "{name}" at the template's top level
// (braces nest inside an expression, as the router reads them).
std::set<std::string> plainVariables(std::string_view t) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '{') continue;
    int level = 1;
    std::size_t j = i + 1;
    for (; j < t.size() && level > 0; ++j) level += t[j] == '{' ? 1 : t[j] == '}' ? -1 : 0;
    if (level != 0) break;
    std::string_view inner = t.substr(i + 1, j - i - 2);
    if (inner.find(':') == std::string_view::npos) out.emplace(inner);
    i = j - 1;
  }
  return out;
}

// Segments of a template of literals and "{name}" variables with distinct
// names; nothing for any other template (those get the generic checks only).
std::optional<std::vector<segment>> simpleTemplate(std::string_view t, std::set<std::string>& names) {
  if (t.empty() || t[0] != '/') return std::nullopt;
  std::vector<segment> segs(1);
  for (std::size_t i = 1; i < t.size();) {
    if (t[i] == '}') return std::nullopt;
    if (t[i] == '/') {
      segs.emplace_back();
      ++i;
      continue;
    }
    if (t[i] == '{') {
      std::size_t j = i + 1;
      while (j < t.size() && nameChar(t[j])) ++j;
      if (j == i + 1 || j >= t.size() || t[j] != '}') return std::nullopt;
      std::string name(t.substr(i + 1, j - i - 1));
      if (!names.insert(name).second) return std::nullopt;
      segs.back().push_back({true, name});
      i = j + 1;
      continue;
    }
    if (segs.back().empty() || segs.back().back().isVar) segs.back().push_back({false, ""});
    segs.back().back().text += t[i++];
  }
  return segs;
}

// Whether the pieces match seg as a whole, each variable taking one or more
// characters (seg holds no "/"). Reachability over (piece, position).
bool segmentMatches(const segment& pieces, std::string_view seg) {
  std::vector<char> at(seg.size() + 1, 0);
  at[0] = 1;
  for (const piece& p : pieces) {
    std::vector<char> next(seg.size() + 1, 0);
    for (std::size_t pos = 0; pos <= seg.size(); ++pos) {
      if (!at[pos]) continue;
      if (p.isVar) {
        for (std::size_t end = pos + 1; end <= seg.size(); ++end) next[end] = 1;
      } else if (seg.substr(pos, p.text.size()) == p.text) {
        next[pos + p.text.size()] = 1;
      }
    }
    at.swap(next);
  }
  return at[seg.size()] != 0;
}

bool referenceMatch(const std::vector<segment>& segs, std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  for (;;) {
    std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != segs.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!segmentMatches(segs[i], parts[i])) return false;
  }
  return true;
}

// The template with every variable replaced by its bound value.
std::string substitute(const std::vector<segment>& segs, const std::map<std::string, std::string>& vars) {
  std::string out;
  for (const segment& s : segs) {
    out += '/';
    for (const piece& p : s) out += p.isVar ? vars.at(p.text) : p.text;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string tmpl = in.ConsumeRandomLengthString(96);
  const std::string path = in.ConsumeRandomLengthString(512);

  http::Router router;
  const std::size_t entry = router.Add(tmpl);
  router.Add("/filesystem/command");  // a second route must not disturb the first
  std::map<std::string, std::string> vars, again;
  const bool hit = router.Match(entry, path, vars);
  if (router.Match(entry, path, again) != hit || again != vars) __builtin_trap();
  if (!hit && !vars.empty()) __builtin_trap();
  if (hit && !router.Valid(entry)) __builtin_trap();
  if (router.Match(1, path, again) != (path == "/filesystem/command")) __builtin_trap();
  if (router.Match(7, path, again)) __builtin_trap();

  // A path with n slashes has n+1 segments; a bound value lies inside one.
  const std::set<std::string> plain = plainVariables(tmpl);
  for (const auto& [name, value] : vars) {
    if (name.empty() || value.find('/') != std::string::npos) __builtin_trap();
    if (value.empty() && plain.count(name) != 0) __builtin_trap();
  }

  if (tmpl.find_first_of("{}") == std::string::npos) {
    if (router.Valid(entry) != (!tmpl.empty() && tmpl[0] == '/')) __builtin_trap();
    if (hit != (router.Valid(entry) && path == tmpl) || !vars.empty()) __builtin_trap();
    return 0;
  }
  std::set<std::string> names;
  const auto segs = simpleTemplate(tmpl, names);
  if (!segs) return 0;
  if (!router.Valid(entry)) __builtin_trap();
  if (hit != referenceMatch(*segs, path)) __builtin_trap();
  if (hit) {
    std::set<std::string> bound;
    for (const auto& kv : vars) bound.insert(kv.first);
    if (bound != names || substitute(*segs, vars) != path) __builtin_trap();
  }
  return 0;
}

#include "inspect/pattern.h"

#include <array>
#include <set>
#include <utility>

namespace inspect {
namespace {

constexpr std::string_view kTokenStart = "%%users.";

struct token {
  std::string_view text;
  UserFolder folder;
  bool windowsOnly;
};
constexpr std::array<token, 3> kTokens{{
    {"%%users.homedir%%", UserFolder::Home, false},
    {"%%users.appdata%%", UserFolder::AppData, true},
    {"%%users.localappdata%%", UserFolder::LocalAppData, true},
}};

bool isSep(char c, PathSyntax syntax) { return c == '/' || (syntax == PathSyntax::Windows && c == '\\'); }

// The Windows file system compares names by upper-casing both with its
// own table; this covers the scripts that table folds in practice (Latin,
// Greek, Cyrillic), and leaves other characters as they are.
char32_t upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// Bytes that are no UTF-8 stand for themselves in a range no character uses.
constexpr char32_t kRawByte = 0x110000;

std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    out = b;
    return 1;
  }
  std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    out = kRawByte + b;
    return 1;
  }
  char32_t c = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      out = kRawByte + b;
      return 1;
    }
    c = (c << 6) | (t & 0x3F);
  }
  // Overlong forms, surrogates and values past the last character are bytes.
  const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    out = kRawByte + b;
    return 1;
  }
  out = c;
  return len;
}

// "**" or "**N" with N a decimal count from 1; maxLevels gets N (0 for "**").
bool anyDepth(std::string_view c, std::int64_t& maxLevels) {
  if (c.substr(0, 2) != "**") return false;
  std::string_view n = c.substr(2);
  maxLevels = 0;
  if (n.empty()) return true;
  if (n.size() > 9) return false;
  for (char d : n) {
    if (d < '0' || d > '9') return false;
    maxLevels = maxLevels * 10 + (d - '0');
  }
  return maxLevels > 0;
}

PatternParse bad(std::string reason) {
  PatternParse p;
  p.kind = PatternParse::Bad;
  p.reason = std::move(reason);
  return p;
}

// The length of what starts an absolute path: "/" on POSIX; on Windows a
// drive and its separator, a UNC share and its separator, or the same
// behind \\?\ or \\.\ (whose '?' is no wildcard). 0: not absolute.
std::size_t rootLength(std::string_view p, PathSyntax syntax) {
  if (syntax == PathSyntax::Posix) return !p.empty() && p[0] == '/' ? 1 : 0;
  std::size_t at = 0;
  if (p.size() >= 4 && isSep(p[0], syntax) && isSep(p[1], syntax) && (p[2] == '?' || p[2] == '.') &&
      isSep(p[3], syntax)) {
    at = 4;
  }
  std::string_view r = p.substr(at);
  if (r.size() >= 3 && ((r[0] >= 'a' && r[0] <= 'z') || (r[0] >= 'A' && r[0] <= 'Z')) && r[1] == ':' &&
      isSep(r[2], syntax)) {
    return at + 3;
  }
  if (at == 0 && r.size() >= 2 && isSep(r[0], syntax) && isSep(r[1], syntax)) {
    // \\host\share\ : both names present.
    std::size_t i = 2;
    while (i < r.size() && !isSep(r[i], syntax)) ++i;
    if (i == 2 || i >= r.size()) return 0;
    std::size_t s = ++i;
    while (i < r.size() && !isSep(r[i], syntax)) ++i;
    if (i == s || i >= r.size()) return 0;
    if (r.substr(2, s - 3).find_first_of("*?") != std::string_view::npos) return 0;
    if (r.substr(s, i - s).find_first_of("*?") != std::string_view::npos) return 0;
    return i + 1;
  }
  return 0;
}

}  // namespace

void NameChars(std::string_view name, PathSyntax syntax, std::u32string& out) {
  out.clear();
  for (std::size_t i = 0; i < name.size();) {
    char32_t c;
    i += decodeOne(name, i, c);
    out.push_back(syntax == PathSyntax::Windows ? upper(c) : c);
  }
}

bool MatchChars(std::u32string_view p, std::u32string_view n) {
  // Linear with one step back to the last '*': no recursion, no blow-up on
  // names made to defeat a backtracking matcher.
  std::size_t pi = 0, ni = 0;
  std::size_t starP = std::u32string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      starP = pi++;
      starN = ni;
    } else if (starP != std::u32string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

void AppendName(std::string& path, std::string_view name, PathSyntax syntax) {
  if (!path.empty() && !isSep(path.back(), syntax)) path += syntax == PathSyntax::Windows ? '\\' : '/';
  path.append(name);
}

std::string JoinName(std::string_view dir, std::string_view name, PathSyntax syntax) {
  std::string out;
  out.reserve(dir.size() + name.size() + 1);
  out.append(dir);
  AppendName(out, name, syntax);
  return out;
}

PatternParse ParsePattern(std::string_view path, PathSyntax syntax) {
  PatternParse out;
  PathPattern& pat = out.pattern;
  std::size_t start = 0;
  if (path.substr(0, kTokenStart.size()) == kTokenStart) {
    const token* found = nullptr;
    for (const token& t : kTokens) {
      if (path.substr(0, t.text.size()) == t.text &&
          (path.size() == t.text.size() || isSep(path[t.text.size()], syntax))) {
        found = &t;
      }
    }
    if (found == nullptr) return bad("unknown token at the start (known: %%users.homedir%%, %%users.appdata%%, "
                                     "%%users.localappdata%%)");
    if (found->windowsOnly && syntax != PathSyntax::Windows) {
      return bad(std::string(found->text) + " stands for a Windows folder only");
    }
    pat.users = found->folder;
    if (pat.users == UserFolder::AppData) pat.base = "AppData\\Roaming";
    if (pat.users == UserFolder::LocalAppData) pat.base = "AppData\\Local";
    start = found->text.size();
  }
  std::string_view rest = path.substr(start);
  if (rest.find(kTokenStart) != std::string_view::npos) return bad("a %%users.*%% token only at the start");

  const std::size_t root = pat.users == UserFolder::None ? rootLength(path, syntax) : 0;
  const std::size_t wildAt = rest.find_first_of("*?", root);
  if (pat.users == UserFolder::None && wildAt == std::string_view::npos) return out;  // Plain
  if (pat.users == UserFolder::None && root == 0) return bad("a wildcard needs an absolute path");

  // Components from the root (or the token) on; the literal ones before the
  // first wildcard join the base.
  bool wildSeen = false;
  bool depthSeen = false;
  std::size_t i = root;
  if (pat.users == UserFolder::None) pat.base.assign(rest.substr(0, root));
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i], syntax)) ++i;
    std::size_t s = i;
    while (i < rest.size() && !isSep(rest[i], syntax)) ++i;
    if (i == s) break;
    std::string_view c = rest.substr(s, i - s);
    PatternStep step;
    step.text.assign(c);
    step.wild = c.find_first_of("*?") != std::string_view::npos;
    if (c == "." || c == "..") {
      if (wildSeen || pat.users != UserFolder::None) return bad("\".\" or \"..\" among the components of a pattern");
    }
    if (c.find("**") != std::string_view::npos) {
      if (!anyDepth(c, step.maxLevels)) return bad("\"**\" only as a whole component, or \"**N\" with N from 1");
      if (depthSeen) return bad("at most one \"**\" in a path");
      depthSeen = true;
      step.anyDepth = true;
    }
    if (!wildSeen && !step.wild && pat.users == UserFolder::None) {
      pat.base = JoinName(pat.base, c, syntax);
      continue;
    }
    wildSeen = true;
    NameChars(c, syntax, step.chars);
    pat.steps.push_back(std::move(step));
  }
  out.kind = PatternParse::Pattern;
  return out;
}

bool PatternsShareFolders(const std::vector<std::string>& paths, PathSyntax syntax) {
  // Each start once, by its token (none for a literal folder) and base; a
  // request may hold many paths: no pair of them is compared.
  std::set<std::pair<UserFolder, std::string>> starts;
  for (const std::string& p : paths) {
    PatternParse parse = ParsePattern(p, syntax);
    if (parse.kind != PatternParse::Pattern) continue;
    if (!starts.emplace(parse.pattern.users, std::move(parse.pattern.base)).second) return true;
  }
  // A start inside another: one of its folders above is a start too (the
  // paths listed below both are then the same, byte for byte).
  for (const auto& [users, base] : starts) {
    for (std::size_t i = base.size(); i > 0; --i) {
      if (!isSep(base[i - 1], syntax)) continue;
      // The folder before this separator, and with it (a root keeps it).
      if (i > 1 && starts.count({users, base.substr(0, i - 1)}) != 0) return true;
      if (i < base.size() && starts.count({users, base.substr(0, i)}) != 0) return true;
    }
  }
  return false;
}

}  // namespace inspect

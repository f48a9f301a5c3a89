#include "http/router.h"

#include <regex>
#include <set>

namespace http {
namespace {

// libstdc++'s default std::regex executor recurses once per input character
// and overflows a thread's stack on a few thousand characters (less under
// sanitizers, or on a 1 MiB Windows thread stack). Its __polynomial flag
// selects the breadth-first executor, whose depth depends on the expression
// only. Input is capped as well, so an outside path can cost at most
// (cap x expression size) steps; no real path segment comes near it.
#if defined(__GLIBCXX__)
constexpr auto kRegexFlags = std::regex::ECMAScript | std::regex_constants::__polynomial;
constexpr std::size_t kRegexInputCap = 4096;
#else
constexpr auto kRegexFlags = std::regex::ECMAScript;
constexpr std::size_t kRegexInputCap = 256;
#endif

struct part {
  bool isVar = false;
  std::string text;     // literal text, or the variable's name
  std::string pattern;  // a variable's expression; empty for the default
};

struct segment {
  std::vector<part> parts;
  // Set when the segment needs an expression (a variable with its own
  // expression, or more than one variable).
  std::unique_ptr<std::regex> re;
  std::vector<std::pair<std::string, std::size_t>> groups;  // variable name -> sub-match index
};

void appendEscaped(std::string& out, std::string_view literal) {
  for (char c : literal) {
    switch (c) {
      case '^': case '$': case '\\': case '.': case '*': case '+': case '?':
      case '(': case ')': case '[': case ']': case '{': case '}': case '|':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
}

// libstdc++ reads a repetition count or back-reference number into a long
// without an overflow check, and builds one copy of the repeated
// expression per count: "[a-z]{177777}" took 0.1 s to be refused at its
// state limit (12 s under the sanitizers). Counts above 1,000 are refused
// up front, as other engines do; back-references keep at most six digits.
constexpr std::size_t kMaxRepeat = 1000;

// Reads the digits at i (at most six); false when there are more.
bool readNumber(std::string_view expr, std::size_t& i, std::size_t& value) {
  value = 0;
  for (std::size_t n = 0; i < expr.size() && expr[i] >= '0' && expr[i] <= '9'; ++i, ++n) {
    if (n == 6) return false;
    value = value * 10 + static_cast<std::size_t>(expr[i] - '0');
  }
  return true;
}

bool hasHugeNumber(std::string_view expr) {
  for (std::size_t i = 0; i < expr.size(); ++i) {
    std::size_t value = 0;
    if (expr[i] == '\\') {
      std::size_t k = i + 1;
      if (!readNumber(expr, k, value)) return true;
      if (k > i + 1) i = k - 1;
    } else if (expr[i] == '{') {
      // "{n}", "{n,}" or "{n,m}"
      std::size_t k = i + 1;
      if (!readNumber(expr, k, value) || value > kMaxRepeat) return true;
      if (k < expr.size() && expr[k] == ',') {
        ++k;
        if (!readNumber(expr, k, value) || value > kMaxRepeat) return true;
      }
    }
  }
  return false;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

struct Router::route {
  bool valid = false;
  std::vector<segment> segments;

  bool parse(std::string_view tmpl) {
    if (tmpl.empty() || tmpl[0] != '/') return false;
    // Split into literal and variable parts; braces may nest inside an
    // expression ("{id:[0-9]{3}}").
    std::vector<part> parts;
    std::set<std::string, std::less<>> names;
    std::string literal;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
      char c = tmpl[i];
      if (c == '}') return false;
      if (c != '{') {
        literal += c;
        continue;
      }
      int level = 1;
      std::size_t j = i + 1;
      for (; j < tmpl.size() && level > 0; ++j) {
        if (tmpl[j] == '{') ++level;
        if (tmpl[j] == '}') --level;
      }
      if (level != 0) return false;
      std::string_view inner = tmpl.substr(i + 1, j - i - 2);
      part v;
      v.isVar = true;
      std::size_t colon = inner.find(':');
      v.text = std::string(inner.substr(0, colon));
      if (colon != std::string_view::npos) {
        v.pattern = std::string(inner.substr(colon + 1));
        if (v.pattern.empty()) return false;
      }
      if (v.text.empty() || !names.insert(v.text).second) return false;
      if (!literal.empty()) parts.push_back(part{false, std::move(literal), {}});
      literal.clear();
      parts.push_back(std::move(v));
      i = j - 1;
    }
    if (!literal.empty()) parts.push_back(part{false, std::move(literal), {}});

    // Cut literal parts at "/" into segments.
    segments.emplace_back();
    for (auto& p : parts) {
      if (p.isVar) {
        segments.back().parts.push_back(std::move(p));
        continue;
      }
      std::string_view text = p.text;
      for (;;) {
        std::size_t slash = text.find('/');
        std::string_view piece = text.substr(0, slash);
        if (!piece.empty()) segments.back().parts.push_back(part{false, std::string(piece), {}});
        if (slash == std::string_view::npos) break;
        segments.emplace_back();
        text.remove_prefix(slash + 1);
      }
    }
    for (auto& s : segments) {
      if (!compile(s)) return false;
    }
    return true;
  }

  static bool compile(segment& s) {
    std::size_t vars = 0;
    bool custom = false;
    for (const auto& p : s.parts) {
      if (!p.isVar) continue;
      ++vars;
      custom = custom || !p.pattern.empty();
    }
    if (vars <= 1 && !custom) return true;  // matched without an expression
    std::string expr;
    std::size_t group = 1;
    try {
      for (const auto& p : s.parts) {
        if (!p.isVar) {
          appendEscaped(expr, p.text);
          continue;
        }
        if (p.pattern.empty()) {
          expr += "([^/]+)";
          s.groups.emplace_back(p.text, group++);
          continue;
        }
        if (hasHugeNumber(p.pattern)) return false;
        // The variable's own groups shift the numbering of those after it.
        std::regex alone(p.pattern, kRegexFlags);
        expr += '(';
        expr += p.pattern;
        expr += ')';
        s.groups.emplace_back(p.text, group);
        group += 1 + alone.mark_count();
      }
      s.re = std::make_unique<std::regex>(expr, kRegexFlags);
      // An expression the executor refuses shows here, not on a request.
      std::smatch m;
      std::string probe;
      (void)std::regex_match(probe, m, *s.re);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  static bool matchSegment(const segment& s, std::string_view seg, std::map<std::string, std::string>& vars) {
    if (s.re) {
      if (seg.size() > kRegexInputCap) return false;
      try {
        std::match_results<std::string_view::const_iterator> m;
        if (!std::regex_match(seg.begin(), seg.end(), m, *s.re)) return false;
        for (const auto& [name, index] : s.groups) vars[name] = m[index].str();
      } catch (const std::exception&) {
        return false;
      }
      return true;
    }
    // Literals with at most one default variable.
    const part* var = nullptr;
    std::size_t prefix = 0, suffix = 0;
    std::string_view before, after;
    for (const auto& p : s.parts) {
      if (p.isVar) {
        var = &p;
      } else if (!var) {
        before = p.text;
      } else {
        after = p.text;
      }
    }
    // Parts alternate, so there is at most one literal on each side.
    prefix = before.size();
    suffix = after.size();
    if (!var) return seg == before;
    if (seg.size() < prefix + suffix + 1) return false;
    if (!startsWith(seg, before) || !endsWith(seg, after)) return false;
    vars[var->text] = std::string(seg.substr(prefix, seg.size() - prefix - suffix));
    return true;
  }

  bool match(std::string_view path, std::map<std::string, std::string>& vars) const {
    vars.clear();
    if (!valid) return false;
    std::size_t slashes = 0;
    for (char c : path) slashes += c == '/';
    if (slashes + 1 != segments.size()) return false;
    std::size_t start = 0;
    for (const auto& s : segments) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      if (!matchSegment(s, path.substr(start, end - start), vars)) {
        vars.clear();
        return false;
      }
      start = end + 1;
    }
    return true;
  }
};

Router::Router() = default;
Router::~Router() = default;

std::size_t Router::Add(std::string_view tmpl) {
  auto r = std::make_unique<route>();
  r->valid = r->parse(tmpl);
  if (!r->valid) r->segments.clear();
  routes_.push_back(std::move(r));
  return routes_.size() - 1;
}


bool Router::Valid(std::size_t entry) const { return entry < routes_.size() && routes_[entry]->valid; }

bool Router::Match(std::size_t entry, std::string_view path, std::map<std::string, std::string>& vars) const {
  vars.clear();
  if (entry >= routes_.size()) return false;
  return routes_[entry]->match(path, vars);
}

}  // namespace http

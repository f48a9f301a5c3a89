#include "base/duration.h"

#include <string>

#include "base/ascii.h"

namespace base {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|

bool isDigit(char c) { return c >= '0' && c <= '9'; }

base::Error invalid(std::string_view orig) {
  return base::NewError("invalid duration " + QuoteBytes(orig));
}

// Nanoseconds per unit; 0 for an unknown unit.
std::uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;  // U+00B5, U+03BC
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return 1000 * 1000 * 1000;
  if (u == "m") return 60ull * 1000 * 1000 * 1000;
  if (u == "h") return 3600ull * 1000 * 1000 * 1000;
  return 0;
}

}  // namespace

base::Result<std::int64_t> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {0, nullptr};
  if (s.empty()) return {0, invalid(text)};

  std::uint64_t total = 0;  // magnitude, at most kLimit
  while (!s.empty()) {
    if (!isDigit(s[0]) && s[0] != '.') return {0, invalid(text)};

    // Whole part; a value beyond kLimit cannot fit whatever the unit.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (whole > kLimit / 10) return {0, invalid(text)};
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kLimit) return {0, invalid(text)};
    }
    bool hasWhole = i > 0;
    s.remove_prefix(i);

    // Fraction digits are kept as text and applied once the unit is known.
    std::string_view frac;
    bool hasFrac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t j = 0;
      while (j < s.size() && isDigit(s[j])) ++j;
      frac = s.substr(0, j);
      hasFrac = j > 0;
      s.remove_prefix(j);
    }
    if (!hasWhole && !hasFrac) return {0, invalid(text)};  // "." or ".s"

    std::size_t k = 0;
    while (k < s.size() && s[k] != '.' && !isDigit(s[k])) ++k;
    if (k == 0) return {0, base::NewError("missing unit in duration " + QuoteBytes(text))};
    std::string_view unitText = s.substr(0, k);
    s.remove_prefix(k);
    std::uint64_t unit = unitNanos(unitText);
    if (unit == 0) {
      return {0, base::NewError("unknown unit " + QuoteBytes(unitText) + " in duration " + QuoteBytes(text))};
    }

    if (whole > kLimit / unit) return {0, invalid(text)};
    std::uint64_t v = whole * unit;
    // floor(unit * 0.d1d2...dn), exactly: from the last digit up, each step
    // carries floor((d * unit + carry) / 10), which stays below 10 * unit.
    std::uint64_t carry = 0;
    for (std::size_t j = frac.size(); j-- > 0;) {
      carry = (static_cast<std::uint64_t>(frac[j] - '0') * unit + carry) / 10;
    }
    v += carry;  // no wrap: v <= kLimit and carry < unit <= 3.6e12
    if (v > kLimit) return {0, invalid(text)};
    total += v;  // no wrap: both <= 2^63
    if (total > kLimit) return {0, invalid(text)};
  }
  if (neg) {
    // -2^63 is representable; form it without overflowing a signed value.
    return {total == kLimit ? INT64_MIN : -static_cast<std::int64_t>(total), nullptr};
  }
  if (total > kLimit - 1) return {0, invalid(text)};
  return {static_cast<std::int64_t>(total), nullptr};
}

}  // namespace base

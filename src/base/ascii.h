#pragma once
// ASCII letter case, once: header names, transfer codings and JSON keys
// compare without regard to it.
#include <string>
#include <string_view>

#include "base/hex.h"

namespace base {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for the case of ASCII letters.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The text with every byte outside printable ASCII shown as '?': for an
// error text that may end up in a log line.
inline std::string PrintableAscii(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7f) ? c : '?';
  }
  return out;
}

// The bytes in double quotes, '"' and '\\' escaped and every byte outside
// printable ASCII as \\xNN, so that outside bytes cannot put control bytes
// into a log line or an error text. Once the quoted text passes max
// characters the rest is left out and "..." follows the closing quote.
inline std::string QuoteBytes(std::string_view s, std::size_t max = std::string::npos) {
  std::string out = "\"";
  std::size_t i = 0;
  for (; i < s.size() && out.size() <= max; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      AppendHexByte(out, c);
    }
  }
  out += '"';
  if (i < s.size()) out += "...";
  return out;
}

// A JSON key matched to a record's field name as JSON decoding into records
// does it: ASCII letters without regard to case, and the two non-ASCII
// letters whose simple case folding is ASCII, U+017F (long s) for "s" and
// U+212A (Kelvin sign) for "k". name is ASCII.
constexpr bool JsonKeyEquals(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (char n : name) {
    if (i >= key.size()) return false;
    const char lower = AsciiLower(n);
    if (AsciiLower(key[i]) == lower) {
      ++i;
    } else if (lower == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (lower == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == key.size();
}

}  // namespace base

#pragma once
// Hexadecimal digits, once: escapes in log lines and replies, digests,
// translation keys and percent-encoding all write them from here.
#include <string>

namespace base {

inline constexpr char kHexDigits[] = "0123456789abcdef";
inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";

// The lowercase digit of the low four bits of v.
constexpr char HexDigit(unsigned v) { return kHexDigits[v & 15]; }

// Appends the two digits of a byte, lowercase unless upper.
inline void AppendHexByte(std::string& out, unsigned char b, bool upper = false) {
  const char* digits = upper ? kHexDigitsUpper : kHexDigits;
  out += digits[b >> 4];
  out += digits[b & 15];
}

// The value of a hex digit of either case; -1 for any other character.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace base

#pragma once
// UTF-8, once: the encoding of one code point (for the readers that decode
// escapes or UTF-16 into UTF-8 text), the decoding of one sequence (for the
// writers that check or escape outside text) and whole-character cuts.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Appends cp (at most U+10FFFF; the caller has replaced surrogates) as UTF-8.
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One decoded sequence: its length in bytes (0 when no valid sequence
// starts there) and its code point.
struct Utf8Sequence {
  std::size_t length = 0;
  char32_t cp = 0;
};

// The valid UTF-8 sequence at the start of s: shortest form, no surrogates,
// at most U+10FFFF. An ASCII byte is a sequence of one.
constexpr Utf8Sequence DecodeUtf8(std::string_view s) {
  if (s.empty()) return {};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {1, b0};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() < len) return {};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {len, cp};
}

// Where a cut of text at most max bytes long ends so that it holds whole
// characters: max moved back over up to three continuation bytes, or max
// itself when more follow (no sequence is that long).
constexpr std::size_t Utf8CutEnd(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  std::size_t end = max;
  for (int back = 0; back < 3 && end > 0 && continuation(end); ++back) --end;
  return continuation(end) ? max : end;
}

}  // namespace base

/*
 * Encodes bytes as padded Base64 and decodes such text strictly, except that CR and LF may stand
 * anywhere in it. Both directions share one alphabet, from which the decode table is built at
 * compile time. The decoder alternates between a fast loop over clean groups of four and a slower
 * step that gathers one group across line breaks or handles the padded end. Failure inside it
 * surfaces as a single error, without the partial output.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decode table: 0..63 data, kPad "=", kSkip CR/LF, kBad anything else.
constexpr std::uint8_t kPad = 0x40;
constexpr std::uint8_t kSkip = 0x80;
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> t{};
  // The fill must come first: a byte left at 0 would decode as "A".
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  t['='] = kPad;
  t['\r'] = kSkip;
  t['\n'] = kSkip;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTable = makeTable();

bool onlyLineBreaks(const unsigned char* p, const unsigned char* end) {
  for (; p < end; ++p) {
    if (*p != '\r' && *p != '\n') return false;
  }
  return true;
}

}  // namespace

// Appends after what out already holds. data must not point into out, since the resize may move
// its buffer.
void AppendBase64(std::string& out, std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  std::size_t base = out.size();
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize(base + (n + 2) / 3 * 4);
  char* o = out.data() + base;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One byte fills two characters, the second padded with four zero bits: "M" becomes "TQ==". Two
  // bytes fill three: "Ma" becomes "TWE=".
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  AppendBase64(out, data);
  return out;
}

namespace {

bool decodeInto(std::string_view text, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Every three output bytes need four input characters.
  out.resize(text.size() / 4 * 3);
  char* o = out.data();
  // The buffer was sized for the most the text can yield; this trims it to what was written, on
  // failure too.
  auto finish = [&](bool ok) {
    out.resize(static_cast<std::size_t>(o - out.data()));
    return ok;
  };
  for (;;) {
    // Fast path: whole groups of four data characters.
    while (end - p >= 4) {
      std::uint32_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
      // Data values stay below 64, so a bit in 0xC0 marks padding, a line break or a bad byte. p
      // has not moved yet, and the slow path reads the same four characters again.
      if ((a | b | c | d) & 0xC0) break;
      std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
      *o++ = static_cast<char>(v >> 16);
      *o++ = static_cast<char>((v >> 8) & 0xFF);
      *o++ = static_cast<char>(v & 0xFF);
      p += 4;
    }
    // Slow path: one group gathered across line breaks, or the padded end.
    std::uint8_t q[4];
    int k = 0;
    while (k < 4 && p < end) {
      std::uint8_t v = kTable[*p++];
      if (v == kSkip) continue;
      if (v == kBad) return finish(false);
      q[k++] = v;
    }
    // Reached at the end of the text, also after trailing line breaks; empty text decodes to empty
    // output.
    if (k == 0) return finish(true);
    if (k < 4) return finish(false);  // incomplete group: padding missing
    if (q[0] == kPad || q[1] == kPad) return finish(false);
    // "TQ==" gives 19 << 2 | 16 >> 4 = 77, "M". The low four bits of the second character are
    // ignored, so "TR==" gives "M" as well.
    if (q[2] == kPad) {
      if (q[3] != kPad) return finish(false);
      *o++ = static_cast<char>((q[0] << 2) | (q[1] >> 4));
      // Padding ends the text, so "TQ==TQ==" fails while "TQ==" plus a line break passes.
      return finish(onlyLineBreaks(p, end));
    }
    if (q[3] == kPad) {
      std::uint32_t v = (std::uint32_t{q[0]} << 18) | (std::uint32_t{q[1]} << 12) | (std::uint32_t{q[2]} << 6);
      *o++ = static_cast<char>(v >> 16);
      *o++ = static_cast<char>((v >> 8) & 0xFF);
      return finish(onlyLineBreaks(p, end));
    }
    // A full group that was split by line breaks; the loop then returns to the fast path.
    std::uint32_t v = (std::uint32_t{q[0]} << 18) | (std::uint32_t{q[1]} << 12) | (std::uint32_t{q[2]} << 6) | q[3];
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>((v >> 8) & 0xFF);
    *o++ = static_cast<char>(v & 0xFF);
  }
}

}  // namespace

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  if (!decodeInto(text, out)) return NewError("invalid Base64");
  return out;
}

}  // namespace base

/*
 * Builds the text pieces of a log line by appending to a string the caller owns. AppendMessage and
 * AppendTransactionID cut their text to a byte limit first and then pass it through AppendEscaped,
 * so the limits count bytes before escaping. AppendTime splits a signed second count into date and
 * time of day and prints the fields with AppendPadded. The functions share no state.
 */
#include "logging/record.h"

#include "base/hex.h"
#include "base/jsontext.h"
#include "base/utf8.h"
#include "os/path.h"

namespace logging::record {
namespace {

void appendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  base::AppendHexByte(out, b);
}

}  // namespace

// Text that needs no escape is copied in runs: plain marks where the pending run starts, and each
// escape first flushes that run and then moves plain past the escaped bytes.
void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;  // start of the run not yet appended
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7f) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      const auto [len, cp] = base::DecodeUtf8(text.substr(i));
      const bool keep = len != 0 && cp > 0x9F && cp != 0x2028 && cp != 0x2029;
      if (keep) {
        i += len;
        continue;
      }
      out.append(text.substr(plain, i - plain));
      // Four hex digits are enough here, since a decoded code point that was not kept is at most
      // U+2029.
      if (len != 0) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += base::HexDigit(cp >> shift);
        i += len;
      } else {
        appendByteEscape(out, b);
        ++i;
      }
      plain = i;
      continue;
    }
    out.append(text.substr(plain, i - plain));
    switch (b) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: appendByteEscape(out, b);
    }
    plain = ++i;
  }
  out.append(text.substr(plain));
}

void AppendMessage(std::string& out, std::string_view message) {
  if (message.size() <= kMessageMax) {
    AppendEscaped(out, message);
    return;
  }
  AppendEscaped(out, message.substr(0, base::Utf8CutEnd(message, kMessageMax)));
  out += "... (";
  // The length is that of the whole message, not of the part shown: 10000 bytes end in "... (10000
  // bytes)".
  AppendPadded(out, message.size(), 0);
  out += " bytes)";
}

void AppendTransactionID(std::string& out, std::string_view txid) {
  if (txid.size() <= kTransactionIDMax) {
    AppendEscaped(out, txid);
    return;
  }
  AppendEscaped(out, txid.substr(0, base::Utf8CutEnd(txid, kTransactionIDMax)));
  out += "...";
}

void AppendPadded(std::string& out, std::uint64_t v, int width) {
  // Twenty characters hold the longest 64-bit value, 18446744073709551615.
  char buf[20];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int n = static_cast<int>(end - p); n < width; ++n) out += '0';
  out.append(p, static_cast<std::size_t>(end - p));
}

void AppendTime(std::string& out, std::int64_t sec, std::uint32_t nsec) {
  // Rounds down for times before 1970 too, so secOfDay stays within 0 to 86399: sec -1 gives day
  // -1 and second 86399.
  std::int64_t days = sec >= 0 ? sec / 86400 : -((-sec + 86399) / 86400);
  std::int64_t secOfDay = sec - days * 86400;
  std::int64_t y;
  unsigned m, d;
  base::CivilFromDays(days, y, m, d);
  if (y < 0) {
    out += '-';
    y = -y;
  }
  AppendPadded(out, static_cast<std::uint64_t>(y), 4);
  out += '/';
  AppendPadded(out, m, 2);
  out += '/';
  AppendPadded(out, d, 2);
  out += ' ';
  AppendPadded(out, static_cast<std::uint64_t>(secOfDay / 3600), 2);
  out += ':';
  AppendPadded(out, static_cast<std::uint64_t>(secOfDay / 60 % 60), 2);
  out += ':';
  AppendPadded(out, static_cast<std::uint64_t>(secOfDay % 60), 2);
  out += '.';
  AppendPadded(out, nsec / 1000 % 1000000, 6);
}

// Skipping the first character keeps a leading separator: "/a" stays "/a", while "/a/b" gives "b".
std::string_view ShortFile(std::string_view path) {
  // A separator at the very start is not cut: the element after it is the
  // last one only when nothing but the first character precedes it.
  const std::string_view last = os::LastElement(path.substr(path.empty() ? 0 : 1));
  return last.size() + 1 == path.size() ? path : last;
}

}  // namespace logging::record

#include "logging/record.h"

#include "base/jsontext.h"
#include "os/path.h"

namespace logging::record {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at the start of s (2 to 4 bytes,
// shortest form, no surrogates, at most U+10FFFF) and its code point; 0 when
// none starts there.
std::size_t utf8Sequence(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void appendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

}  // namespace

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
      char32_t cp = 0;
      const std::size_t len = utf8Sequence(text.substr(i), cp);
      const bool keep = len != 0 && cp > 0x9F && cp != 0x2028 && cp != 0x2029;
      if (keep) {
        i += len;
        continue;
      }
      out.append(text.substr(plain, i - plain));
      if (len != 0) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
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

std::size_t ExcerptEnd(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t end = max;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 ? max : end;
}

void AppendMessage(std::string& out, std::string_view message) {
  if (message.size() <= kMessageMax) {
    AppendEscaped(out, message);
    return;
  }
  AppendEscaped(out, message.substr(0, ExcerptEnd(message, kMessageMax)));
  out += "... (";
  AppendPadded(out, message.size(), 0);
  out += " bytes)";
}

void AppendTransactionID(std::string& out, std::string_view txid) {
  if (txid.size() <= kTransactionIDMax) {
    AppendEscaped(out, txid);
    return;
  }
  AppendEscaped(out, txid.substr(0, ExcerptEnd(txid, kTransactionIDMax)));
  out += "...";
}

void AppendPadded(std::string& out, std::uint64_t v, int width) {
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

std::string_view ShortFile(std::string_view path) {
  // A separator at the very start is not cut: the element after it is the
  // last one only when nothing but the first character precedes it.
  const std::string_view last = os::LastElement(path.substr(path.empty() ? 0 : 1));
  return last.size() + 1 == path.size() ? path : last;
}

std::string_view LevelName(int order) {
  switch (order) {
    case 0: return "OFF   ";
    case 10: return "FATAL ";
    case 20: return "ERROR ";
    case 30: return "WARN  ";
    case 40: return "INFO  ";
    case 50: return "DEBUG ";
    case 60: return "TRACE ";
  }
  return "      ";
}

}  // namespace logging::record

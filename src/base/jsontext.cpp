/*
 * Builds the text of JSON strings and timestamps by appending to the caller's buffer, with no
 * state kept between calls. The string writer copies runs of ordinary bytes whole and passes
 * anything from 0x80 up through DecodeUtf8 first. The time writer splits the shifted seconds into
 * a day number and a second of the day, and CivilFromDays turns the day into a date. DaysFromCivil
 * is its inverse.
 */
#include "base/jsontext.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace base {
namespace {

// Writes exactly four hex digits, so cp must fit in 16 bits; AppendJsonString passes only ASCII,
// U+2028 and U+2029.
void appendU(std::string& out, unsigned cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HexDigit(cp >> shift);
}

void append2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      // Runs of plain ASCII are the common case: copy them at once.
      std::size_t j = i + 1;
      while (j < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\' || d == '<' || d == '>' || d == '&') break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendU(out, c); break;  // other controls and < > &
      }
      ++i;
      continue;
    }
    const auto [n, cp] = DecodeUtf8(s.substr(i));
    // Replaces one byte, not the whole broken sequence: E2 82 followed by 'A' gives two
    // replacement characters and then the A.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      appendU(out, cp);
      i += n;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  out += '"';
}

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year, which puts the leap day
  // last: 1970-01-01 becomes year 1969, day 306, and the result is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing: the last day of a 400-year cycle, 146096, gives
  // 145999 / 365 = 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

void AppendRfc3339(std::string& out, std::int64_t sec, std::uint32_t nsec, int offsetSeconds) {
  // File systems may report any 64-bit second count: no step may overflow.
  std::int64_t local;
  if (__builtin_add_overflow(sec, offsetSeconds, &local)) local = sec;
  std::int64_t days = local / 86400;
  std::int64_t secOfDay = local % 86400;
  // Division rounds toward zero, so times before 1970 borrow a day: a local value of -1 becomes
  // day -1, second 86399, or 1969-12-31T23:59:59.
  if (secOfDay < 0) {
    secOfDay += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  if (y < 0) {
    out += '-';
    y = -y;
  }
  // Four digits at least, as the form asks; wider years print in full.
  std::string ys = std::to_string(y);
  if (ys.size() < 4) out.append(4 - ys.size(), '0');
  out += ys;
  out += '-';
  append2(out, m);
  out += '-';
  append2(out, d);
  out += 'T';
  append2(out, static_cast<unsigned>(secOfDay / 3600));
  out += ':';
  append2(out, static_cast<unsigned>(secOfDay / 60 % 60));
  out += ':';
  append2(out, static_cast<unsigned>(secOfDay % 60));
  if (nsec != 0) {
    char frac[9];
    std::uint32_t v = nsec % 1000000000u;
    // Filled from the back to keep leading zeros: 5000 ns gives 000005000, cut to .000005.
    for (int k = 8; k >= 0; --k) {
      frac[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out += '.';
    out.append(frac, static_cast<std::size_t>(len));
  }
  if (offsetSeconds == 0) {
    out += 'Z';
  } else {
    int off = offsetSeconds;
    out += off < 0 ? '-' : '+';
    // The sign is already written, so -12600 splits as 3 and 30 and prints -03:30.
    if (off < 0) off = -off;
    append2(out, static_cast<unsigned>(off / 3600));
    out += ':';
    append2(out, static_cast<unsigned>(off / 60 % 60));
  }
}

}  // namespace base

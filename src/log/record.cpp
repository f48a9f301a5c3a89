#include "log/record.h"

#include "base/jsontext.h"
#include "os/path.h"

namespace logger::record {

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
  // Rounds down for times before 1970: -1 gives day -1 and second 86399, that is 23:59:59.
  std::int64_t days = sec >= 0 ? sec / 86400 : -((-sec + 86399) / 86400);
  std::int64_t secOfDay = sec - days * 86400;
  std::int64_t y;
  unsigned m, d;
  util::CivilFromDays(days, y, m, d);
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
  const std::string_view last = platform::LastElement(path.substr(path.empty() ? 0 : 1));
  // For main.go the search sees ain.go, one character short of the path, so the whole path is
  // returned; a/b.go gives b.go.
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

}  // namespace logger::record

#pragma once
// Records of a getdents64 buffer, bounds-checked against the bytes read:
// the one reader of them for the size walk, the child counts and the
// pattern listings.
#include <dirent.h>
#include <string.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace os::posix {

struct DirEntry {
  const char* name = nullptr;
  std::size_t nameLen = 0;
  unsigned char type = DT_UNKNOWN;
};

// Parses the record at pos; returns its length, or 0 when it is malformed.
inline std::size_t ParseDirent(const char* buf, std::size_t n, std::size_t pos, DirEntry& out) {
  // d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
  constexpr std::size_t kNameOff = 19;
  if (n - pos < kNameOff + 1) return 0;
  unsigned short reclen;
  std::memcpy(&reclen, buf + pos + 16, sizeof reclen);
  if (reclen < kNameOff + 1 || reclen > n - pos) return 0;
  out.type = static_cast<unsigned char>(buf[pos + 18]);
  out.name = buf + pos + kNameOff;
  out.nameLen = ::strnlen(out.name, reclen - kNameOff);
  if (out.nameLen == reclen - kNameOff) return 0;  // no terminating NUL
  return reclen;
}

inline bool IsDotOrDotDot(const DirEntry& e) {
  return e.name[0] == '.' && (e.nameLen == 1 || (e.nameLen == 2 && e.name[1] == '.'));
}

// dir/name, one '/' between them.
inline std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + name.size() + 1);
  p.append(dir);
  if (p.empty() || p.back() != '/') p += '/';
  p.append(name);
  return p;
}

}  // namespace os::posix

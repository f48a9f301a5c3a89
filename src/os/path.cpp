/*
 * Splits and normalizes paths as plain text, with the platform's rules chosen at compile time.
 * VolumeLength marks off the prefix that holds no elements; CleanPath and DirOf work on what
 * follows it and put it back in front. Both build new strings, while LastElement returns a view
 * that lives only as long as the caller's text.
 */
#include "os/path.h"

#include <vector>

namespace os {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

}  // namespace

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

std::size_t VolumeLength(std::string_view path) {
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  // The shortest share is five characters, "\\h\s". For "\\host\share\x" the result is 12, up to
  // but not including the separator after the share; "\\host" alone has no volume. A dot in third
  // place keeps device paths such as "\\.\" out.
  if (path.size() >= 5 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && !IsPathSeparator(path[2]) &&
      path[2] != '.') {
    std::size_t n = 3;
    while (n < path.size() && !IsPathSeparator(path[n])) ++n;  // host
    if (n < path.size()) {
      ++n;
      if (n < path.size() && !IsPathSeparator(path[n])) {
        while (n < path.size() && !IsPathSeparator(path[n])) ++n;  // share
        return n;
      }
    }
  }
#else
  (void)path;
#endif
  return 0;
}

std::string CleanPath(std::string_view path) {
  const std::size_t volLen = VolumeLength(path);
  std::string out(path.substr(0, volLen));
  if (kSeparator != '/') {
    for (char& c : out) {
      if (c == '/') c = kSeparator;
    }
  }
  std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    if (volLen > 0) return out;  // "C:" stays as it is
    return ".";
  }
  const bool rooted = IsPathSeparator(rest[0]);

  std::vector<std::string_view> elems;
  // For "../a/../../b" the first ".." is counted, the second removes "a", the third is counted
  // again, and the result is "../../b".
  std::size_t leadingUps = 0;  // ".." that cannot be resolved in a relative path
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsPathSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !IsPathSeparator(rest[i])) ++i;
    std::string_view e = rest.substr(start, i - start);
    // A trailing separator leaves an empty last element, dropped here.
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elems.empty()) {
        elems.pop_back();
      } else if (!rooted) {
        ++leadingUps;  // ".." above the root is the root itself
      }
      continue;
    }
    elems.push_back(e);
  }

  if (rooted) out += kSeparator;
  bool first = true;
  for (std::size_t n = 0; n < leadingUps; ++n) {
    if (!first) out += kSeparator;
    out += "..";
    first = false;
  }
  for (std::string_view e : elems) {
    if (!first) out += kSeparator;
    out += e;
    first = false;
  }
  // Nothing was written after the volume, as for "a/..".
  if (first && !rooted) out += '.';
  return out;
}

std::string DirOf(std::string_view path) {
  const std::size_t vol = VolumeLength(path);
  std::size_t end = path.size();
  while (end > vol && !IsPathSeparator(path[end - 1])) --end;
  std::string dir = CleanPath(path.substr(vol, end - vol));
  // A bare share is returned without the "." that a drive gets: "C:x" gives "C:.".
  if (dir == "." && vol > 2) return std::string(path.substr(0, vol));
  return std::string(path.substr(0, vol)) + dir;
}

// A path that ends in a separator gives an empty view.
std::string_view LastElement(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) return path.substr(i + 1);
  }
  return path;
}

}  // namespace os

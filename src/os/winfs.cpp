#include "os/winfs.h"

namespace os::winfs {
namespace {

bool isSep(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Whether s begins with p, letter case aside and either slash a separator
// (p is lower case and uses backslashes).
bool startsWith(std::u16string_view s, std::u16string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == u'\\' ? !isSep(s[i]) : lower(s[i]) != p[i]) return false;
  }
  return true;
}

// The next component of s from i on, and i moved past it and its separator.
std::u16string_view component(std::u16string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && !isSep(s[i])) ++i;
  std::u16string_view c = s.substr(start, i - start);
  if (i < s.size()) ++i;
  return c;
}

bool equalsLower(std::u16string_view s, std::u16string_view want) {
  return s.size() == want.size() && startsWith(s, want);
}

// \\server\share\...: the shares "pipe" and "mailslot" are another
// machine's pipes and mailslots.
bool isPipeShare(std::u16string_view rest) {
  std::size_t i = 0;
  if (component(rest, i).empty()) return false;  // the server
  std::u16string_view share = component(rest, i);
  return equalsLower(share, u"pipe") || equalsLower(share, u"mailslot");
}

bool isDriveLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

bool IsLink(std::uint32_t attrs, std::uint32_t tag) {
  return (attrs & kAttrReparsePoint) != 0 && (tag & kTagNameSurrogate) != 0;
}

bool IsRemoteContent(std::uint32_t attrs) {
  return (attrs & (kAttrOffline | kAttrRecallOnOpen | kAttrRecallOnDataAccess)) != 0;
}

bool WalkEnters(std::uint32_t attrs, std::uint32_t tag) {
  return CountsAsDirectory(attrs, tag) && !IsRemoteContent(attrs);
}

bool CountsAsDirectory(std::uint32_t attrs, std::uint32_t tag) {
  return (attrs & kAttrDirectory) != 0 && !IsLink(attrs, tag);
}

bool StatFromListing(std::uint32_t error) {
  return error == kErrSharingViolation || error == kErrAccessDenied || error == kErrCantAccessFile;
}

bool MayQueryVersion(bool isDir, std::uint32_t attrs) {
  return !isDir && (attrs & (kAttrDirectory | kAttrDevice)) == 0 && !IsRemoteContent(attrs);
}

bool IsDevicePath(std::u16string_view path) {
  if (startsWith(path, u"\\\\.\\") || startsWith(path, u"\\\\?\\") || startsWith(path, u"\\??\\")) {
    std::u16string_view rest = path.substr(4);
    // A drive path (C:\...), not the volume itself (C:).
    if (rest.size() >= 3 && isDriveLetter(rest[0]) && rest[1] == u':' && isSep(rest[2])) return false;
    if (startsWith(rest, u"unc\\")) return isPipeShare(rest.substr(4));
    if (startsWith(rest, u"volume{")) return false;
    return true;
  }
  if (path.size() > 2 && isSep(path[0]) && isSep(path[1])) return isPipeShare(path.substr(2));
  return false;
}

bool LacksExtension(std::u16string_view path) {
  std::size_t start = path.find_last_of(u"\\/:");
  start = start == std::u16string_view::npos ? 0 : start + 1;
  return path.find(u'.', start) == std::u16string_view::npos;
}

ContentFailure ContentFailureOfCode(std::uint32_t error) {
  switch (error) {
    case kErrFileNotFound:
    case kErrPathNotFound:
      return ContentFailure::Gone;
    case kErrSharingViolation:
    case kErrLockViolation:
      return ContentFailure::Locked;
    default:
      return ContentFailure::Other;
  }
}

ContentFailure ContentReadable(std::uint32_t attrs) {
  if (attrs & (kAttrDirectory | kAttrDevice)) return ContentFailure::NotRegular;
  if (IsRemoteContent(attrs)) return ContentFailure::NotLocal;
  return ContentFailure::None;
}

}  // namespace os::winfs

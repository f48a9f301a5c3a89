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
    // An upper-case letter in p could never match, since s is lowered and p is not.
    if (p[i] == u'\\' ? !isSep(s[i]) : lower(s[i]) != p[i]) return false;
  }
  return true;
}

// The next component of s from i on, and i moved past it and its separator.
std::u16string_view component(std::u16string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && !isSep(s[i])) ++i;
  std::u16string_view c = s.substr(start, i - start);
  // Skips one separator only, so a doubled one yields an empty component; at the end of s, i stays
  // put and further calls return empty.
  if (i < s.size()) ++i;
  return c;
}

bool equalsLower(std::u16string_view s, std::u16string_view want) {
  return s.size() == want.size() && startsWith(s, want);
}

bool isPipeNamespace(std::u16string_view name) {
  return equalsLower(name, u"pipe") || equalsLower(name, u"mailslot");
}

// \\server\share\...: the shares "pipe" and "mailslot" are another
// machine's pipes and mailslots. rest starts at the server's name; the
// offset of the pipe's name in rest goes to nameStart.
bool isPipeShare(std::u16string_view rest, std::size_t& nameStart) {
  std::size_t i = 0;
  if (component(rest, i).empty()) return false;  // the server
  if (!isPipeNamespace(component(rest, i))) return false;
  nameStart = i;
  return true;
}

bool isDriveLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

bool IsLink(std::uint32_t attrs, std::uint32_t tag) {
  // The symlink tag 0xA000000C has the surrogate bit 0x20000000; the dedup tag 0x80000013 lacks
  // it, so such a file is no link.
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

PathKind KindOfPath(std::u16string_view path, std::size_t* nameStart) {
  std::size_t start = 0;
  PathKind kind = PathKind::File;
  if (startsWith(path, u"\\\\.\\") || startsWith(path, u"\\\\?\\") || startsWith(path, u"\\??\\")) {
    std::size_t i = 4;
    if (startsWith(path.substr(i), u"unc\\")) {
      if (isPipeShare(path.substr(i + 4), start)) kind = PathKind::PipeOrMailslot, start += i + 4;
    } else {
      std::u16string_view device = component(path, i);
      if (isPipeNamespace(device)) {
        kind = PathKind::PipeOrMailslot, start = i;
      } else if (equalsLower(device, u"globalroot")) {
        // An object directory and a device in it: \Device\NamedPipe is the
        // pipe namespace under another name.
        std::u16string_view dir = component(path, i);
        std::u16string_view name = component(path, i);
        if (equalsLower(dir, u"device") && (equalsLower(name, u"namedpipe") || equalsLower(name, u"mailslot"))) {
          kind = PathKind::PipeOrMailslot, start = i;
        } else if (i >= path.size() && !isSep(path.back())) {
          kind = PathKind::Device;
        }
      } else if (i >= path.size() && (path.empty() || !isSep(path.back()) || device.empty())) {
        // Nothing below the device (\\.\C: is the volume, \\.\C:\ its root
        // folder).
        kind = PathKind::Device;
      }
    }
  } else if (path.size() > 2 && isSep(path[0]) && isSep(path[1]) && isPipeShare(path.substr(2), start)) {
    kind = PathKind::PipeOrMailslot, start += 2;
  }
  if (nameStart != nullptr) *nameStart = start;
  return kind;
}

bool MayListEntry(std::u16string_view path) {
  if (KindOfPath(path) != PathKind::File) return false;
  std::size_t i = 0;
  if (startsWith(path, u"\\\\?\\") || startsWith(path, u"\\??\\")) i = 4;
  std::u16string_view rest = path.substr(i);
  while (!rest.empty() && isSep(rest.back())) rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of(u"*?<>\"") != std::u16string_view::npos) return false;
  // A drive root: the drive itself, C: or C:\.
  if (rest.size() == 2 && isDriveLetter(rest[0]) && rest[1] == u':') return false;
  return true;
}

bool LacksExtension(std::u16string_view path) {
  std::size_t start = path.find_last_of(u"\\/:");
  // For C:\dir.d\tool start is 9, so the folder's dot is ignored; a trailing dot, as in "tool.",
  // counts as an extension.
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
  // Tested first, so an offline directory is NotRegular, not NotLocal.
  if (attrs & (kAttrDirectory | kAttrDevice)) return ContentFailure::NotRegular;
  if (IsRemoteContent(attrs)) return ContentFailure::NotLocal;
  return ContentFailure::None;
}

}  // namespace os::winfs

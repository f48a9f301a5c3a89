// Files on Windows: reading, the status of a path, the size walk and the
// child count. Listings come from FindFirstFileExW, which carries sizes,
// attributes and reparse tags, so no entry is opened during a walk. What an
// entry counts as (link, directory to enter) is decided in os/winfs.h.
#include <algorithm>
#include <cwchar>
#include <vector>

#include "os/file_status.h"
#include "os/time.h"
#include "os/windows/calls.h"
#include "os/windows/win.h"
#include "os/winfs.h"

namespace os {
namespace {

using windows::Calls;

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 1970-01-01 minus 1601-01-01 in 100-ns intervals.
constexpr unsigned long long kUnixEpochTicks = 116'444'736'000'000'000ULL;

std::int64_t sizeOf(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<unsigned long long>(high) << 32) | low);
}

Error invalidPath(std::string_view op, std::string_view path) {
  return windows::PathError(op, path, ERROR_INVALID_NAME);
}

bool isDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

class findHandle {
 public:
  findHandle(const Calls& sys, HANDLE h) : sys_(sys), h_(h) {}
  findHandle(const findHandle&) = delete;
  findHandle& operator=(const findHandle&) = delete;
  ~findHandle() {
    if (h_ != INVALID_HANDLE_VALUE) sys_.FindClose(h_);
  }
  HANDLE get() const { return h_; }

 private:
  const Calls& sys_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Starts listing dir (which must not end in a separator unless it is a
// root). An empty listing (a drive root without entries) is no error.
HANDLE findFirst(const Calls& sys, std::wstring& dir, WIN32_FIND_DATAW& fd, DWORD& err) {
  std::size_t len = dir.size();
  if (len == 0 || (dir.back() != L'\\' && dir.back() != L'/')) dir += L'\\';
  dir += L'*';
  HANDLE h = sys.FindFirstFileExW(dir.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
  err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  dir.resize(len);
  return h;
}

// Why a listed sub-directory could not be listed: gone, or now a file (the
// system says "not a directory", Wine "invalid name"; the entry's own
// attributes tell). Any other failure is a real one.
bool vanishedDirectory(const Calls& sys, const std::wstring& dir, DWORD err) {
  if (err == ERROR_PATH_NOT_FOUND) return true;
  if (err != ERROR_DIRECTORY && err != ERROR_INVALID_NAME) return false;
  DWORD attrs = sys.GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = ::GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  return !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

class fileHandle {
 public:
  explicit fileHandle(HANDLE h) : h_(h) {}
  fileHandle(const fileHandle&) = delete;
  fileHandle& operator=(const fileHandle&) = delete;
  ~fileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The reparse tag of a listed entry; the field means nothing without the
// reparse-point attribute.
DWORD listedTag(const WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
}

// An entry's own data, not following a link.
struct entryData {
  DWORD attrs = 0;
  DWORD tag = 0;  // with the reparse-point attribute only
  FILETIME created{}, accessed{}, written{};
  std::int64_t size = 0;
};

// The entry as its directory lists it: FindFirstFileExW on its exact path.
// Nothing is opened, so locked files, files pending deletion and reparse
// points the system cannot open through are described all the same, as
// the runtimes of Rust (fs::metadata) and CPython (os.stat) do.
DWORD listedStatus(const Calls& sys, const std::wstring& wpath, entryData& out) {
  if (!windows::MayListEntry(wpath)) return ERROR_INVALID_NAME;
  std::wstring p = wpath;
  while (p.size() > 1 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  WIN32_FIND_DATAW fd;
  HANDLE h = sys.FindFirstFileExW(p.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  sys.FindClose(h);
  out.attrs = fd.dwFileAttributes;
  out.tag = listedTag(fd);
  out.created = fd.ftCreationTime;
  out.accessed = fd.ftLastAccessTime;
  out.written = fd.ftLastWriteTime;
  out.size = sizeOf(fd.nFileSizeHigh, fd.nFileSizeLow);
  return ERROR_SUCCESS;
}

// A reparse point's tag from the entry itself, opened without following
// it or recalling its data, where its listing cannot be had (a drive root,
// a folder whose parent may not be listed).
bool handleTag(const Calls& sys, const std::wstring& wpath, DWORD& tag) {
  fileHandle h(sys.CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL,
                               nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!sys.GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) return false;
  tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
  return true;
}

// An entry's own status, no link followed: its attribute data, else (for
// the errors of an entry that exists, winfs::StatFromListing) its listing.
// A reparse point's tag comes from the listing, else from the entry's
// handle; only where both fail is it taken for a link, never entered by
// the walk.
DWORD ownStatus(const Calls& sys, const std::wstring& wpath, entryData& out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!sys.GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD e = ::GetLastError();
    if (!winfs::StatFromListing(e)) return e;
    return listedStatus(sys, wpath, out) == ERROR_SUCCESS ? ERROR_SUCCESS : e;
  }
  out.attrs = data.dwFileAttributes;
  out.created = data.ftCreationTime;
  out.accessed = data.ftLastAccessTime;
  out.written = data.ftLastWriteTime;
  out.size = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
  if (out.attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    entryData listed;
    if (listedStatus(sys, wpath, listed) == ERROR_SUCCESS) {
      out.tag = listed.tag;
    } else if (!handleTag(sys, wpath, out.tag)) {
      out.tag = winfs::kTagSymlink;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

namespace windows {
TimePoint FromFileTime(unsigned long long ticks) {
  TimePoint t;
  if (ticks >= kUnixEpochTicks) {
    unsigned long long d = ticks - kUnixEpochTicks;
    t.sec = static_cast<std::int64_t>(d / kTicksPerSecond);
    t.nsec = static_cast<std::uint32_t>(d % kTicksPerSecond) * 100;
  } else {
    unsigned long long d = kUnixEpochTicks - ticks;
    t.sec = -static_cast<std::int64_t>(d / kTicksPerSecond);
    unsigned long long rem = d % kTicksPerSecond;
    if (rem != 0) {
      t.sec -= 1;
      t.nsec = static_cast<std::uint32_t>(kTicksPerSecond - rem) * 100;
    }
  }
  return t;
}
}  // namespace windows

base::Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) {
  std::string out;
  std::wstring wpath;
  if (!windows::ApiPath(path, wpath)) return invalidPath("open", path);
  fileHandle h(::CreateFileW(wpath.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    // Opening a directory as a file is refused with "access denied"; say
    // what it is instead.
    DWORD attrs = ::GetFileAttributesW(wpath.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      return base::NewError("read " + path + ": is a directory");
    }
    return windows::PathError("open", path, e);
  }
  // Pipes and devices could block the reader: regular files only.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK)
    return base::NewError("read " + path + ": not a regular file");
  const auto tooLarge = [&] {
    return base::NewError("read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
  };
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) return tooLarge();
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      DWORD e = ::GetLastError();
      return windows::PathError("read", path, e);
    }
    if (n == 0) break;
    if (n > maxBytes - out.size()) return tooLarge();
    out.append(buf, n);
  }
  return out;
}

namespace {

// A pipe or mailslot from its namespace's listing, which does not connect
// to it (an open would, with our token, to whoever serves it). nameStart
// is where the name begins inside the namespace (winfs::KindOfPath).
DWORD pipeStatus(const Calls& sys, const std::wstring& absolute, std::size_t nameStart, entryData& out) {
  const std::wstring name = absolute.substr(nameStart);
  std::wstring pattern = absolute.substr(0, nameStart) + L'*';
  WIN32_FIND_DATAW fd;
  findHandle h(sys, sys.FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  if (h.get() == INVALID_HANDLE_VALUE) return ::GetLastError();
  do {
    if (::CompareStringOrdinal(fd.cFileName, -1, name.c_str(), static_cast<int>(name.size()), TRUE) != CSTR_EQUAL)
      continue;
    out.attrs = fd.dwFileAttributes | FILE_ATTRIBUTE_DEVICE;
    out.created = fd.ftCreationTime;
    out.accessed = fd.ftLastAccessTime;
    out.written = fd.ftLastWriteTime;
    return ERROR_SUCCESS;
  } while (sys.FindNextFileW(h.get(), &fd));
  const DWORD e = ::GetLastError();
  return e == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : e;
}

}  // namespace

base::Result<FileStatus> Stat(const std::string& path) { return windows::Stat(windows::SystemCalls(), path); }

base::Result<FileStatus> windows::Stat(const Calls& sys, const std::string& path) {
  FileStatus out;
  std::wstring wpath, absolute;
  if (!windows::ApiPath(path, wpath) || !windows::AbsoluteApiPath(path, absolute)) {
    return invalidPath("GetFileAttributesEx", path);
  }
  // Pipes, mailslots and devices are never opened, not even by the
  // attribute query (which opens what it asks about).
  std::size_t nameStart = 0;
  switch (windows::KindOfPath(absolute, &nameStart)) {
    case winfs::PathKind::Device:
      out.attributes = FILE_ATTRIBUTE_DEVICE;
      out.special = true;
      return out;
    case winfs::PathKind::PipeOrMailslot: {
      entryData d;
      if (nameStart == absolute.size()) {
        d.attrs = FILE_ATTRIBUTE_DEVICE;  // the namespace itself
      } else if (DWORD e = pipeStatus(sys, absolute, nameStart, d)) {
        return windows::PathError("FindFirstFileEx", path, e);
      }
      out.attributes = d.attrs;
      out.special = true;
      out.created = windows::FromFileTime(windows::Ticks(d.created));
      out.accessed = windows::FromFileTime(windows::Ticks(d.accessed));
      out.modified = windows::FromFileTime(windows::Ticks(d.written));
      return out;
    }
    case winfs::PathKind::File:
      break;
  }
  entryData d;
  if (DWORD e = ownStatus(sys, wpath, d)) return windows::PathError("GetFileAttributesEx", path, e);
  if (winfs::IsLink(d.attrs, d.tag)) {
    // A symbolic link or junction: the data of its target. Opening without
    // FILE_FLAG_OPEN_REPARSE_POINT follows it; backup semantics let the
    // open succeed for directories. No access right is asked for, and a
    // target that is a placeholder keeps its data in its remote store.
    fileHandle h(sys.CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return windows::PathError("CreateFile", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (!sys.GetFileInformationByHandle(h.get(), &info)) {
      return windows::PathError("GetFileInformationByHandle", path, ::GetLastError());
    }
    d.attrs = info.dwFileAttributes;
    d.created = info.ftCreationTime;
    d.accessed = info.ftLastAccessTime;
    d.written = info.ftLastWriteTime;
    d.size = sizeOf(info.nFileSizeHigh, info.nFileSizeLow);
  }
  out.isDir = (d.attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.size = d.size;
  out.attributes = d.attrs;
  out.created = windows::FromFileTime(windows::Ticks(d.created));
  out.accessed = windows::FromFileTime(windows::Ticks(d.accessed));
  out.modified = windows::FromFileTime(windows::Ticks(d.written));
  return out;
}

// Depth first. Each directory is listed whole when it is entered and its
// find handle closed at once; the names of its sub-directories wait in an
// arena until they are entered. So one find handle (with its large-fetch
// buffer) is open at a time whatever the depth, as the POSIX walk bounds
// its open handles; memory grows with the names waiting along the current
// path, not with the tree. Links and directories whose content is remote
// are counted by their own listed size and never entered (platform/winfs.h).
base::Result<std::int64_t> DirSize(const std::string& path) {
  auto [size, err] = windows::DirSize(windows::SystemCalls(), path, false);
  return {size.bytes, err};
}

base::Result<TreeSize> DirSizeGoingOn(const std::string& path) {
  return windows::DirSize(windows::SystemCalls(), path, true);
}

base::Result<TreeSize> windows::DirSize(const Calls& sys, const std::string& path, bool goOn) {
  std::int64_t total = 0;
  std::int64_t unreadable = 0;
  Error firstSkipped;
  // Going on: counted, the first kept.
  auto skip = [&](Error e) {
    ++unreadable;
    if (!firstSkipped) firstSkipped = std::move(e);
  };
  std::wstring dir;
  if (!windows::ApiPath(path, dir, /*always=*/true)) return invalidPath("GetFileAttributesEx", path);
  entryData top;
  if (DWORD e = ownStatus(sys, dir, top)) return windows::PathError("GetFileAttributesEx", path, e);
  if (!winfs::WalkEnters(top.attrs, top.tag)) return TreeSize{top.size, 0};
  // A drive root ends in a separator already; keep names joined by one.
  while (dir.size() > 1 && (dir.back() == L'\\' || dir.back() == L'/') && dir[dir.size() - 2] != L':')
    dir.pop_back();

  struct frame {
    std::size_t len;    // length of the directory's path in dir
    std::size_t begin;  // its sub-directory names: [begin, end) of names,
    std::size_t next;   // those from next on still to enter
    std::size_t end;
  };
  std::vector<frame> stack;
  std::wstring names;  // NUL-terminated names
  WIN32_FIND_DATAW fd;

  // Lists dir: adds what is not entered, queues the rest.
  auto list = [&]() -> Error {
    DWORD err = ERROR_SUCCESS;
    findHandle h(sys, findFirst(sys, dir, fd, err));
    if (h.get() == INVALID_HANDLE_VALUE) {
      // Nothing to list, not even "." and ".." (an empty drive root), or a
      // sub-directory removed (or replaced by a file) since its parent was
      // listed: no longer part of the tree.
      if (err == ERROR_FILE_NOT_FOUND || (!stack.empty() && vanishedDirectory(sys, dir, err))) return nullptr;
      Error e = windows::PathError("FindFirstFileEx", windows::DisplayPath(dir), err);
      if (!goOn) return e;
      skip(std::move(e));
      return nullptr;
    }
    do {
      if (isDotOrDotDot(fd.cFileName)) continue;
      if (winfs::WalkEnters(fd.dwFileAttributes, listedTag(fd))) {
        names.append(fd.cFileName);
        names.push_back(L'\0');
      } else {
        total += sizeOf(fd.nFileSizeHigh, fd.nFileSizeLow);
      }
    } while (sys.FindNextFileW(h.get(), &fd));
    if ((err = ::GetLastError()) != ERROR_NO_MORE_FILES) {
      // Going on, what was listed so far stays.
      Error e = windows::PathError("FindNextFile", windows::DisplayPath(dir), err);
      if (!goOn) return e;
      skip(std::move(e));
    }
    return nullptr;
  };

  if (Error e = list()) return {TreeSize{total, unreadable}, e};
  stack.push_back({dir.size(), 0, 0, names.size()});
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.next == f.end) {
      names.resize(f.begin);
      stack.pop_back();
      continue;
    }
    const wchar_t* name = names.c_str() + f.next;
    std::size_t nameLen = std::wcslen(name);
    f.next += nameLen + 1;
    dir.resize(f.len);
    if (dir.back() != L'\\') dir += L'\\';
    dir.append(name, nameLen);
    const std::size_t begin = names.size();
    if (Error e = list()) return {TreeSize{total, unreadable}, e};
    stack.push_back({dir.size(), begin, begin, names.size()});
  }
  return {TreeSize{total, unreadable}, firstSkipped};
}

base::Result<ChildCounts> CountChildren(const std::string& path) {
  return windows::CountChildren(windows::SystemCalls(), path);
}

base::Result<ChildCounts> windows::CountChildren(const Calls& sys, const std::string& path) {
  std::wstring dir;
  if (!windows::ApiPath(path, dir, /*always=*/true)) {
    return CountError(CountFailure::Open, invalidPath("FindFirstFileEx", path));
  }
  WIN32_FIND_DATAW fd;
  DWORD code = ERROR_SUCCESS;
  findHandle h(sys, findFirst(sys, dir, fd, code));
  if (h.get() == INVALID_HANDLE_VALUE) {
    if (code == ERROR_FILE_NOT_FOUND) return ChildCounts{};  // an empty drive root
    return CountError(CountFailure::Open, windows::PathError("FindFirstFileEx", path, code));
  }
  std::int64_t f = 0, d = 0;
  do {
    if (isDotOrDotDot(fd.cFileName)) continue;
    if (winfs::CountsAsDirectory(fd.dwFileAttributes, listedTag(fd))) {
      ++d;
    } else {
      ++f;
    }
  } while (sys.FindNextFileW(h.get(), &fd));
  code = ::GetLastError();
  if (code != ERROR_NO_MORE_FILES) {
    return CountError(CountFailure::Read, windows::PathError("FindNextFile", path, code));
  }
  return ChildCounts{f, d};
}

base::Result<std::vector<ListedEntry>> ListDir(const std::string& path, bool below) {
  return windows::ListDir(windows::SystemCalls(), path, below);
}

// The names come from the listing alone (long names only: the pattern is
// matched here, never handed to the system, which would match short names
// too).
namespace {

// Below a search's start the folder is opened first without following a
// reparse point: a junction or link put in its place since its parent was
// listed is refused, as a folder that is gone. The handle, kept for the
// listing, shares no delete, so the folder cannot be renamed away and
// replaced meanwhile; where another holder already shares none, it is
// opened sharing delete (checked, not held).
DWORD holdFolder(const Calls& sys, const std::wstring& dir, HANDLE& out) {
  constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_OPEN_NO_RECALL;
  constexpr DWORD kAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
  out = sys.CreateFileW(dir.c_str(), kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kFlags,
                        nullptr);
  if (out == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
    out = sys.CreateFileW(dir.c_str(), kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, kFlags, nullptr);
  }
  if (out == INVALID_HANDLE_VALUE) return ::GetLastError();
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!sys.GetFileInformationByHandleEx(out, FileAttributeTagInfo, &info, sizeof info)) return ::GetLastError();
  const DWORD tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
  if (!winfs::WalkEnters(info.FileAttributes, tag)) return ERROR_DIRECTORY;
  return ERROR_SUCCESS;
}

// A folder to list or look into: its path for the calls, and below a
// search's start the handle that holds it meanwhile.
struct heldFolder {
  std::wstring dir;
  HANDLE handle = INVALID_HANDLE_VALUE;
  heldFolder() = default;
  heldFolder(const heldFolder&) = delete;
  heldFolder& operator=(const heldFolder&) = delete;
  ~heldFolder() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  Error Open(const Calls& sys, const std::string& path, bool below) {
    if (!windows::ApiPath(path, dir, /*always=*/true)) return invalidPath("FindFirstFileEx", path);
    const DWORD err = below ? holdFolder(sys, dir, handle) : ERROR_SUCCESS;
    if (err != ERROR_SUCCESS) return windows::PathError("CreateFile", path, err);
    return nullptr;
  }
};

// Whether the folder compares its names with regard to case (a folder
// made so for Linux tools): a name looked up there finds its own case only,
// where the search matches without regard to it. Not known (an older
// system, a failed open): no, the system's default.
bool caseSensitive(const Calls& sys, const heldFolder& folder) {
  HANDLE h = folder.handle;
  HANDLE own = INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    own = sys.CreateFileW(folder.dir.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL, nullptr);
    if (own == INVALID_HANDLE_VALUE) return false;
    h = own;
  }
  fileHandle close(own);
  FILE_CASE_SENSITIVE_INFO info{};
  constexpr ULONG kCaseSensitiveDir = 0x1;  // FILE_CS_FLAG_CASE_SENSITIVE_DIR
  return sys.GetFileInformationByHandleEx(h, FileCaseSensitiveInfo, &info, sizeof info) &&
         (info.Flags & kCaseSensitiveDir) != 0;
}

}  // namespace

namespace {

// An entry as its listing shows it.
ListedEntry listedEntry(const WIN32_FIND_DATAW& fd) {
  const DWORD tag = listedTag(fd);
  ListedEntry e;
  e.name = windows::ToUtf8(fd.cFileName);
  e.isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !winfs::IsLink(fd.dwFileAttributes, tag);
  e.enterable = winfs::WalkEnters(fd.dwFileAttributes, tag);
  return e;
}

// Lists a folder opened (and held) for it.
base::Result<std::vector<ListedEntry>> listOpened(const Calls& sys, heldFolder& folder, const std::string& path) {
  WIN32_FIND_DATAW fd;
  DWORD code = ERROR_SUCCESS;
  findHandle h(sys, findFirst(sys, folder.dir, fd, code));
  std::vector<ListedEntry> out;
  if (h.get() == INVALID_HANDLE_VALUE) {
    if (code == ERROR_FILE_NOT_FOUND) return out;  // an empty drive root
    return windows::PathError("FindFirstFileEx", path, code);
  }
  do {
    if (!isDotOrDotDot(fd.cFileName)) out.push_back(listedEntry(fd));
  } while (sys.FindNextFileW(h.get(), &fd));
  code = ::GetLastError();
  if (code != ERROR_NO_MORE_FILES) return windows::PathError("FindNextFile", path, code);
  return out;
}

}  // namespace

base::Result<std::vector<ListedEntry>> windows::ListDir(const Calls& sys, const std::string& path, bool below) {
  heldFolder folder;
  if (Error err = folder.Open(sys, path, below)) return err;
  return listOpened(sys, folder, path);
}

// Each name asked of the system on its own (the folder held as for a
// listing): it finds the entry whose long or short name it is, case-blind,
// and gives its long name, which the search then matches. A folder that
// tells case apart is listed instead.
base::Result<std::vector<ListedEntry>> windows::LookUpNames(const Calls& sys, const std::string& path,
                                                           const std::vector<std::string>& names, bool below) {
  heldFolder folder;
  if (Error err = folder.Open(sys, path, below)) return err;
  // There every name is listed, and matched by the search as anywhere else.
  if (caseSensitive(sys, folder)) return listOpened(sys, folder, path);
  std::wstring& dir = folder.dir;
  if (dir.empty() || (dir.back() != L'\\' && dir.back() != L'/')) dir += L'\\';
  const std::size_t len = dir.size();
  std::vector<ListedEntry> out;
  std::wstring wide;
  for (const std::string& name : names) {
    // One name of this folder, and none the system would take for a
    // wildcard ('<', '>' and '"' are its own) or a stream (':'): no file
    // name holds them, nor '|'.
    const bool oneName = !name.empty() && name != "." && name != ".." &&
                         name.find_first_of(std::string_view("\\/*?<>\":|\0", 10)) == std::string::npos;
    if (!oneName || !windows::ToWide(name, wide)) continue;
    dir.resize(len);
    dir += wide;
    WIN32_FIND_DATAW fd;
    findHandle h(sys, sys.FindFirstFileExW(dir.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (h.get() == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      // Not there, or no name there could be.
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_FILENAME_EXCED_RANGE) continue;
      return windows::PathError("FindFirstFileEx", path, code);
    }
    if (isDotOrDotDot(fd.cFileName)) continue;
    ListedEntry e = listedEntry(fd);
    // The same entry asked for twice (in another case): once.
    if (std::any_of(out.begin(), out.end(), [&](const ListedEntry& have) { return have.name == e.name; })) continue;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace os

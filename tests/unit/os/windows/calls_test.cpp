// The Windows file side through a replaced table of system calls: answers
// Wine cannot give (reparse tags, locked files, pipes, shadow copies),
// and a record of what was asked, so that a test can say what was never
// opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/file_system.h"
#include "os/path_failure.h"
#include "unit/os/windows/wide.h"
#include "os/windows/calls.h"
#include "os/windows/win.h"

namespace {

using os::windows::Calls;
using os::windows::ToUtf8;
using os::windows::ToWide;

constexpr DWORD kCloudTag = 0x9000001A;

struct entry {
  DWORD attrs = FILE_ATTRIBUTE_ARCHIVE;
  DWORD tag = 0;
  std::int64_t size = 0;
  // The identity an open handle gives: the 64-bit index, and the 128-bit
  // id where the file system has one.
  std::uint64_t index = 0;
  bool hasId128 = false;
  std::uint64_t id128[2] = {0, 0};  // low, high
};
constexpr DWORD kIndexVolume = 0x1111;
constexpr ULONGLONG kId128Volume = 0x2222;

// A file system held in memory, entries named by the exact paths the code
// asks about. Only one at a time: the table's entries are plain functions.
class fakeSystem {
 public:
  std::map<std::wstring, entry> entries;
  std::map<std::wstring, DWORD> attrsFail;    // GetFileAttributesExW fails with
  std::map<std::wstring, DWORD> listFail;     // FindFirstFileExW fails with
  std::map<std::wstring, std::wstring> alias;  // FindFirstFileExW finds this entry by it (short name, case)
  std::set<std::wstring> caseSensitive;         // folders that tell case apart
  std::map<std::wstring, DWORD> handleTag;    // opened without following: its tag
  std::map<std::wstring, entry> target;       // opened following the link: its target
  std::map<std::wstring, std::wstring> real;  // opened: this real file instead
  DWORD fileType = 0;                         // GetFileType's answer, when not 0
  std::vector<std::string> asked;             // "<call> <path>" in order

  fakeSystem() { current = this; }
  ~fakeSystem() { current = nullptr; }
  fakeSystem(const fakeSystem&) = delete;
  fakeSystem& operator=(const fakeSystem&) = delete;

  bool askedAny(const std::string& call) const {
    for (const std::string& a : asked) {
      if (a.rfind(call + " ", 0) == 0) return true;
    }
    return false;
  }
  std::string log() const {
    std::string s;
    for (const std::string& a : asked) s += a + "\n";
    return s;
  }

 private:
  static inline fakeSystem* current = nullptr;
  struct listing {
    std::vector<std::pair<std::wstring, entry>> rest;
  };
  std::map<HANDLE, listing> finds_;
  std::map<HANDLE, std::pair<std::wstring, bool>> handles_;  // path, link followed
  std::uintptr_t nextFind_ = 0x1000;

  static void note(const char* call, const std::wstring& path) {
    current->asked.push_back(std::string(call) + " " + ToUtf8(path));
  }
  static bool fill(const std::pair<std::wstring, entry>& e, WIN32_FIND_DATAW* fd) {
    *fd = WIN32_FIND_DATAW{};
    fd->dwFileAttributes = e.second.attrs;
    fd->dwReserved0 = e.second.tag;
    fd->nFileSizeLow = static_cast<DWORD>(e.second.size);
    fd->nFileSizeHigh = static_cast<DWORD>(e.second.size >> 32);
    std::wstring name = e.first.substr(e.first.find_last_of(L'\\') + 1);
    name.copy(fd->cFileName, MAX_PATH - 1);
    return true;
  }
  static HANDLE WINAPI findFirst(LPCWSTR pattern, FINDEX_INFO_LEVELS, LPVOID data, FINDEX_SEARCH_OPS, LPVOID,
                                 DWORD) {
    fakeSystem& s = *current;
    const std::wstring p = pattern;
    note("FindFirstFileExW", p);
    if (auto f = s.listFail.find(p); f != s.listFail.end()) {
      ::SetLastError(f->second);
      return INVALID_HANDLE_VALUE;
    }
    listing l;
    if (p.size() > 2 && p.compare(p.size() - 2, 2, L"\\*") == 0) {
      const std::wstring dir = p.substr(0, p.size() - 1);
      for (const auto& e : s.entries) {
        if (e.first.rfind(dir, 0) == 0 && e.first.find(L'\\', dir.size()) == std::wstring::npos) {
          l.rest.push_back(e);
        }
      }
    } else if (auto e = s.entries.find(p); e != s.entries.end()) {
      l.rest.push_back(*e);
    } else if (auto a = s.alias.find(p); a != s.alias.end()) {
      l.rest.push_back(*s.entries.find(a->second));
    }
    if (l.rest.empty()) {
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    fill(l.rest.front(), static_cast<WIN32_FIND_DATAW*>(data));
    l.rest.erase(l.rest.begin());
    HANDLE h = reinterpret_cast<HANDLE>(s.nextFind_++);
    s.finds_[h] = std::move(l);
    return h;
  }
  static BOOL WINAPI findNext(HANDLE h, LPWIN32_FIND_DATAW fd) {
    listing& l = current->finds_.at(h);
    if (l.rest.empty()) {
      ::SetLastError(ERROR_NO_MORE_FILES);
      return FALSE;
    }
    fill(l.rest.front(), fd);
    l.rest.erase(l.rest.begin());
    return TRUE;
  }
  static BOOL WINAPI findClose(HANDLE h) { return current->finds_.erase(h) == 1; }
  static BOOL WINAPI attributesEx(LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID out) {
    fakeSystem& s = *current;
    note("GetFileAttributesExW", path);
    if (auto f = s.attrsFail.find(path); f != s.attrsFail.end()) {
      ::SetLastError(f->second);
      return FALSE;
    }
    auto e = s.entries.find(path);
    if (e == s.entries.end()) {
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(out);
    *d = WIN32_FILE_ATTRIBUTE_DATA{};
    d->dwFileAttributes = e->second.attrs;
    d->nFileSizeLow = static_cast<DWORD>(e->second.size);
    return TRUE;
  }
  static DWORD WINAPI attributes(LPCWSTR path) {
    fakeSystem& s = *current;
    note("GetFileAttributesW", path);
    if (auto r = s.real.find(path); r != s.real.end()) return ::GetFileAttributesW(r->second.c_str());
    auto e = s.entries.find(path);
    return e == s.entries.end() ? INVALID_FILE_ATTRIBUTES : e->second.attrs;
  }
  static HANDLE WINAPI createFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disp,
                                  DWORD flags, HANDLE tmpl) {
    fakeSystem& s = *current;
    note("CreateFileW", std::wstring(path) + L" flags=" + std::to_wstring(flags));
    if (auto r = s.real.find(path); r != s.real.end()) {
      return ::CreateFileW(r->second.c_str(), access, share, sa, disp, flags, tmpl);
    }
    const bool follow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0;
    if (follow ? s.target.count(path) == 0 : s.handleTag.count(path) == 0) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // A real handle that stands for the entry, so that closing it works.
    HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s.handles_[h] = {path, follow};
    return h;
  }
  static BOOL WINAPI info(HANDLE h, LPBY_HANDLE_FILE_INFORMATION out) {
    fakeSystem& s = *current;
    auto f = s.handles_.find(h);
    if (f == s.handles_.end()) return ::GetFileInformationByHandle(h, out);
    const entry& e = s.target.at(f->second.first);
    *out = BY_HANDLE_FILE_INFORMATION{};
    out->dwFileAttributes = e.attrs;
    out->nFileSizeLow = static_cast<DWORD>(e.size);
    out->dwVolumeSerialNumber = kIndexVolume;
    out->nFileIndexLow = static_cast<DWORD>(e.index);
    out->nFileIndexHigh = static_cast<DWORD>(e.index >> 32);
    return TRUE;
  }
  static BOOL WINAPI infoEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID out, DWORD size) {
    fakeSystem& s = *current;
    auto f = s.handles_.find(h);
    if (f == s.handles_.end()) return ::GetFileInformationByHandleEx(h, cls, out, size);
    if (cls == FileCaseSensitiveInfo) {
      static_cast<FILE_CASE_SENSITIVE_INFO*>(out)->Flags = s.caseSensitive.count(f->second.first) ? 1 : 0;
      return TRUE;
    }
    if (cls == FileIdInfo && f->second.second && s.target.at(f->second.first).hasId128) {
      const entry& e = s.target.at(f->second.first);
      auto* id = static_cast<FILE_ID_INFO*>(out);
      id->VolumeSerialNumber = kId128Volume;
      std::memcpy(id->FileId.Identifier, e.id128, sizeof e.id128);
      return TRUE;
    }
    if (cls != FileAttributeTagInfo || f->second.second) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    auto* t = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(out);
    t->FileAttributes = s.entries.at(f->second.first).attrs;
    t->ReparseTag = s.handleTag.at(f->second.first);
    return TRUE;
  }
  static DWORD WINAPI fileTypeOf(HANDLE h) {
    if (current->fileType != 0) return current->fileType;
    return current->handles_.count(h) ? FILE_TYPE_DISK : ::GetFileType(h);
  }
  static DWORD WINAPI versionSize(LPCWSTR path, LPDWORD handle) {
    note("GetFileVersionInfoSizeW", path);
    auto r = current->real.find(path);
    if (r == current->real.end()) return 0;
    return os::windows::SystemCalls().GetFileVersionInfoSizeW(r->second.c_str(), handle);
  }
  static BOOL WINAPI versionInfo(LPCWSTR path, DWORD handle, DWORD len, LPVOID data) {
    note("GetFileVersionInfoW", path);
    auto r = current->real.find(path);
    if (r == current->real.end()) return FALSE;
    return os::windows::SystemCalls().GetFileVersionInfoW(r->second.c_str(), handle, len, data);
  }

 public:
  // No registry here (see ProfileList below).
  static constexpr Calls calls{findFirst, findNext, findClose,  attributesEx, attributes, createFile,
                               info,      infoEx,   fileTypeOf, versionSize,  versionInfo, nullptr,
                               nullptr,   nullptr,  nullptr,    nullptr,      nullptr,     nullptr,
                               nullptr,   nullptr,  nullptr,    nullptr,      nullptr};
};


// --- status and size: the listing fallback ---------------------------------

TEST(WinCalls, StatusFallbackWorksForVerbatimLongAndRootPaths) {
  const std::string longDir = "C:\\" + std::string(300, 'a');
  constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kCloudDir = kDir | FILE_ATTRIBUTE_REPARSE_POINT;  // synced: its content is local
  struct Case {
    const char* name;
    void (*setUp)(fakeSystem&);
    bool dirSize;  // else the status
    std::string path;
    bool fails;
    std::int64_t size;
    const char* never;  // a call that must not be made ("" for none)
  } cases[] = {
      // The folder asked for is redirected into a cloud-sync root: its tag
      // comes from its listing under the verbatim prefix and its content
      // counts.
      {"cloud root listed",
       [](fakeSystem& s) {
         s.entries[L"\\\\?\\C:\\req"] = {kCloudDir, kCloudTag, 0};
         s.entries[L"\\\\?\\C:\\req\\a"] = {FILE_ATTRIBUTE_ARCHIVE, 0, 10};
         s.entries[L"\\\\?\\C:\\req\\sub"] = {kDir, 0, 0};
         s.entries[L"\\\\?\\C:\\req\\sub\\b"] = {FILE_ATTRIBUTE_ARCHIVE, 0, 20};
       },
       true, "C:\\req", false, 30, ""},
      // Its own listing refused: the tag read from its handle.
      {"cloud root tag from its handle",
       [](fakeSystem& s) {
         s.entries[L"\\\\?\\C:\\req"] = {kCloudDir, kCloudTag, 0};
         s.entries[L"\\\\?\\C:\\req\\a"] = {FILE_ATTRIBUTE_ARCHIVE, 0, 10};
         s.listFail[L"\\\\?\\C:\\req"] = ERROR_ACCESS_DENIED;
         s.handleTag[L"\\\\?\\C:\\req"] = kCloudTag;
       },
       true, "C:\\req", false, 10, ""},
      // Neither says: taken for a link, never entered.
      {"tag unknown",
       [](fakeSystem& s) {
         s.entries[L"\\\\?\\C:\\req"] = {kCloudDir, kCloudTag, 0};
         s.entries[L"\\\\?\\C:\\req\\a"] = {FILE_ATTRIBUTE_ARCHIVE, 0, 10};
         s.listFail[L"\\\\?\\C:\\req"] = ERROR_ACCESS_DENIED;
       },
       true, "C:\\req", false, 0, ""},
      // A locked file on a path over 248 characters (asked in the verbatim
      // form): described by its listing.
      {"long locked file",
       [](fakeSystem& s) {
         const std::wstring p = L"\\\\?\\C:\\" + std::wstring(300, L'a') + L"\\locked.db";
         s.attrsFail[p] = ERROR_SHARING_VIOLATION;
         s.entries[p] = {FILE_ATTRIBUTE_ARCHIVE, 0, 1234};
       },
       false, longDir + "\\locked.db", false, 1234, ""},
      // A drive root refused: no listing of "C:", which names the drive's
      // working folder.
      {"drive root",
       [](fakeSystem& s) {
         s.attrsFail[L"C:\\"] = ERROR_ACCESS_DENIED;
         s.entries[L"C:"] = {FILE_ATTRIBUTE_ARCHIVE, 0, 77};
       },
       false, "C:\\", true, 0, "FindFirstFileExW"},
  };
  for (const Case& c : cases) {
    fakeSystem sys;
    c.setUp(sys);
    os::SystemFileSystem fs(fakeSystem::calls);
    std::int64_t size = -1;
    os::Error err;
    if (c.dirSize) {
      auto [tree, e] = fs.DirSize(c.path, os::WalkMode::StopAtFailure);
      size = tree.bytes;
      err = e;
    } else {
      auto [st, e] = fs.Stat(c.path);
      size = st.size;
      err = e;
    }
    EXPECT_EQ(err != nullptr, c.fails) << c.name << ": " << base::ErrorText(err) << "\n" << sys.log();
    EXPECT_EQ(size, c.size) << c.name << "\n" << sys.log();
    if (*c.never) {
      EXPECT_FALSE(sys.askedAny(c.never)) << c.name << "\n" << sys.log();
    }
  }
}

TEST(WinCalls, FollowingALinkNeverRecallsItsTarget) {
  fakeSystem sys;
  sys.entries[L"C:\\link"] = {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, 0};
  sys.target[L"C:\\link"] = {FILE_ATTRIBUTE_ARCHIVE | 0x400000 /* recall on data access */, 0, 4096};
  os::SystemFileSystem fs(fakeSystem::calls);
  auto [st, err] = fs.Stat("C:\\link");
  ASSERT_EQ(err, nullptr) << sys.log();
  EXPECT_EQ(st.size, 4096);
  EXPECT_FALSE(st.isDir);
  const std::string flags = std::to_string(FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL);
  EXPECT_EQ(sys.asked.back(), "CreateFileW C:\\link flags=" + flags) << sys.log();
}

// --- pipes, mailslots and devices: status without an open -------------------

TEST(WinCalls, StatusOfPipesMailslotsAndDevicesOpensNothing) {
  struct Case {
    std::string path;
    bool exists;
    std::string listed;  // the listing asked for ("" for none)
  } cases[] = {
      {"\\\\.\\pipe\\agent", true, "\\\\.\\pipe\\*"},
      {"\\\\.\\PIPE\\AGENT", true, "\\\\.\\PIPE\\*"},
      {"\\\\.\\pipe\\gone", false, "\\\\.\\pipe\\*"},
      {"\\\\.\\mailslot\\box", true, "\\\\.\\mailslot\\*"},
      {"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\agent", true, "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\*"},
      {"\\\\server\\pipe\\agent", true, "\\\\server\\pipe\\*"},
      {"\\\\.\\NUL", true, ""},
      {"C:\\x\\nul", true, ""},
      {"\\\\.\\COM1", true, ""},
      {"\\\\.\\PhysicalDrive0", true, ""},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1", true, ""},
  };
  for (const Case& c : cases) {
    fakeSystem sys;
    sys.entries[L"\\\\.\\pipe\\agent"] = {FILE_ATTRIBUTE_NORMAL, 0, 1};
    sys.entries[L"\\\\.\\PIPE\\agent"] = {FILE_ATTRIBUTE_NORMAL, 0, 1};
    sys.entries[L"\\\\.\\mailslot\\box"] = {FILE_ATTRIBUTE_NORMAL, 0, 0};
    sys.entries[L"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\agent"] = {FILE_ATTRIBUTE_NORMAL, 0, 1};
    sys.entries[L"\\\\server\\pipe\\agent"] = {FILE_ATTRIBUTE_NORMAL, 0, 1};
    os::SystemFileSystem fs(fakeSystem::calls);
    auto [st, err] = fs.Stat(c.path);
    EXPECT_EQ(err == nullptr, c.exists) << c.path << ": " << base::ErrorText(err);
    if (c.exists) {
      EXPECT_TRUE(st.special) << c.path;
      EXPECT_FALSE(st.isDir) << c.path;
      EXPECT_NE(st.attributes & FILE_ATTRIBUTE_DEVICE, 0u) << c.path;
    } else {
      EXPECT_EQ(base::ErrorText(err).rfind("FindFirstFileEx " + c.path + ": ", 0), 0u) << base::ErrorText(err);
    }
    const std::string want = c.listed.empty() ? "" : "FindFirstFileExW " + c.listed + "\n";
    EXPECT_EQ(sys.log(), want) << c.path;  // no open, no attribute query
  }
}

// --- shadow copies: files below a device ------------------------------------

// A real file with known bytes, removed at the end.
class tempFile {
 public:
  explicit tempFile(const std::string& bytes) {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, dir);
    ::GetTempFileNameW(dir, L"fsa", 0, name);
    path_ = name;
    HANDLE h = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    ::CloseHandle(h);
  }
  ~tempFile() { ::DeleteFileW(path_.c_str()); }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

std::wstring systemLibrary(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, n) + L"\\" + name;
}

TEST(WinCalls, ShadowCopyFilesAreReadAndPipesRefusedByName) {
  const std::string shadow = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\Windows";
  tempFile data("shadowed bytes");
  struct Case {
    std::string path;
    DWORD fileType;  // what the open reaches (0: the real file's)
    bool read;       // the content is read and the version block found
    bool opened;
  } cases[] = {
      {shadow + "\\System32\\kernel32.dll", 0, true, true},
      {shadow + "\\data.bin", 0, true, true},
      {shadow + "\\data.bin", FILE_TYPE_CHAR, false, true},  // no file on a disk after all
      {"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\agent", 0, false, false},
      {"\\\\.\\mailslot\\box", 0, false, false},
      {"\\\\server\\pipe\\agent", 0, false, false},
      {"\\\\.\\PhysicalDrive0", 0, false, false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3", 0, false, false},
  };
  for (const Case& c : cases) {
    fakeSystem sys;
    sys.real[W(shadow + "\\System32\\kernel32.dll")] = systemLibrary(L"kernel32.dll");
    sys.real[W(shadow + "\\data.bin")] = data.path();
    sys.fileType = c.fileType;
    os::SystemFileSystem fs(fakeSystem::calls);

    auto [content, err] = fs.OpenContent(c.path);
    EXPECT_EQ(content != nullptr, c.read) << c.path << ": " << err.Text() << "\n" << sys.log();
    if (content && c.path.ends_with("data.bin")) {
      std::vector<std::uint8_t> buf(64);
      auto [n, rerr] = content->Read(buf);
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)), "shadowed bytes");
    }
    if (!c.read) {
      EXPECT_EQ(os::ContentFailureOf(err), os::ContentFailure::NotRegular) << c.path;
    }
    content.reset();

    auto [block, verr] = fs.VersionBlock(c.path);
    const bool versioned = !verr && !block.empty();
    if (c.path.ends_with(".dll")) {
      EXPECT_EQ(versioned, c.read) << c.path << "\n" << sys.log();
    } else {
      EXPECT_FALSE(versioned) << c.path;
    }
    EXPECT_EQ(sys.askedAny("CreateFileW"), c.opened) << c.path << "\n" << sys.log();
  }
}

// --- the users' profile folders from the registry ---------------------------

// The profile list held in memory: one key per SID with its value, and the
// attributes of the folders the reader may look at.
struct fakeProfiles {
  struct key {
    std::wstring sid;
    DWORD type = REG_EXPAND_SZ;
    std::wstring value;  // empty: no ProfileImagePath
  };
  static inline std::vector<key> keys;
  static inline std::map<std::wstring, DWORD> folders;
  static inline std::vector<std::wstring> looked;  // folders whose attributes were asked

  static constexpr std::uintptr_t kListKey = 1, kFirstKey = 100;

  static LSTATUS WINAPI open(HKEY parent, LPCWSTR sub, DWORD, REGSAM, PHKEY out) {
    if (parent == HKEY_LOCAL_MACHINE) {
      *out = reinterpret_cast<HKEY>(kListKey);
      return ERROR_SUCCESS;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].sid == sub) {
        *out = reinterpret_cast<HKEY>(kFirstKey + i);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  }
  static LSTATUS WINAPI enumKey(HKEY, DWORD i, LPWSTR name, LPDWORD len, LPDWORD, LPWSTR, LPDWORD, PFILETIME) {
    if (i >= keys.size()) return ERROR_NO_MORE_ITEMS;
    const std::wstring& sid = keys[i].sid;
    if (*len <= sid.size()) return ERROR_MORE_DATA;
    std::copy(sid.begin(), sid.end(), name);
    name[sid.size()] = L'\0';
    *len = static_cast<DWORD>(sid.size());
    return ERROR_SUCCESS;
  }
  static LSTATUS WINAPI query(HKEY k, LPCWSTR, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    const key& e = keys.at(reinterpret_cast<std::uintptr_t>(k) - kFirstKey);
    if (e.value.empty()) return ERROR_FILE_NOT_FOUND;
    const DWORD need = static_cast<DWORD>((e.value.size() + 1) * sizeof(wchar_t));
    *type = e.type;
    if (data == nullptr) {
      *size = need;
      return ERROR_SUCCESS;
    }
    if (*size < need) return ERROR_MORE_DATA;
    std::memcpy(data, e.value.c_str(), need);
    *size = need;
    return ERROR_SUCCESS;
  }
  static LSTATUS WINAPI close(HKEY) { return ERROR_SUCCESS; }
  static DWORD WINAPI expand(LPCWSTR in, LPWSTR out, DWORD n) {
    std::wstring s(in);
    const std::wstring ref = L"%SystemDrive%";
    if (auto at = s.find(ref); at != std::wstring::npos) s.replace(at, ref.size(), L"C:");
    const DWORD need = static_cast<DWORD>(s.size() + 1);
    if (n < need) return need;
    std::copy(s.c_str(), s.c_str() + need, out);
    return need;
  }
  static DWORD WINAPI attributes(LPCWSTR p) {
    looked.push_back(p);
    auto it = folders.find(p);
    if (it == folders.end()) {
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_FILE_ATTRIBUTES;
    }
    return it->second;
  }
};

TEST(WinCalls, ProfileListSkipsServicesCopiesSharesLinksAndMissingFolders) {
  fakeProfiles::keys = {
      {L"S-1-5-18", REG_EXPAND_SZ, L"%systemroot%\\system32\\config\\systemprofile"},
      {L"S-1-5-21-7-1001", REG_EXPAND_SZ, L"%SystemDrive%\\Users\\ann"},
      {L"S-1-5-21-7-1001.bak", REG_EXPAND_SZ, L"C:\\Users\\ann.OLD"},
      {L"S-1-5-21-7-1002", REG_EXPAND_SZ, L"\\\\fileserver\\profiles\\bob"},
      {L"S-1-5-21-7-1003", REG_SZ, L"C:\\Users\\linked"},
      {L"S-1-5-21-7-1004", REG_SZ, L"C:\\Users\\gone"},
      {L"S-1-5-21-7-1005", REG_SZ, L""},
      {L"S-1-5-21-7-1006", REG_SZ, L"C:\\Users\\dave"},
  };
  fakeProfiles::folders = {
      {L"C:\\Users\\ann", FILE_ATTRIBUTE_DIRECTORY},
      {L"C:\\Users\\ann.OLD", FILE_ATTRIBUTE_DIRECTORY},
      {L"C:\\Users\\linked", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {L"C:\\Users\\dave", FILE_ATTRIBUTE_DIRECTORY},
  };
  fakeProfiles::looked.clear();
  Calls sys = os::windows::SystemCalls();
  sys.RegOpenKeyExW = fakeProfiles::open;
  sys.RegEnumKeyExW = fakeProfiles::enumKey;
  sys.RegQueryValueExW = fakeProfiles::query;
  sys.RegCloseKey = fakeProfiles::close;
  sys.ExpandEnvironmentStringsW = fakeProfiles::expand;
  sys.GetFileAttributesW = fakeProfiles::attributes;

  auto [profiles, err] = os::windows::UserProfiles(sys);
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  const std::vector<os::UserProfile> want{{"S-1-5-21-7-1001", "C:\\Users\\ann"},
                                          {"S-1-5-21-7-1006", "C:\\Users\\dave"}};
  EXPECT_EQ(profiles, want);
  // A share is never looked at: the look would authenticate to it.
  const std::vector<std::wstring> looked{L"C:\\Users\\ann", L"C:\\Users\\linked", L"C:\\Users\\gone",
                                         L"C:\\Users\\dave"};
  EXPECT_EQ(fakeProfiles::looked, looked);
}

// --- content: the identity an open handle gives ----------------------------

TEST(WinCalls, ContentIdentityIgnoresIdsThatMeanUnknown) {
  // 0 and all ones mean "no id" in both the 128-bit id and the 64-bit
  // index (some file systems give one of them to every file): such a file
  // has no identity, so no other file's outcome is ever taken for it.
  constexpr std::uint64_t kOnes = ~std::uint64_t{0};
  struct Case {
    const char* what;
    bool hasId128;
    std::uint64_t id128Low, id128High, index;
    bool known;
    std::uint64_t volume, idLow, idHigh;
  } cases[] = {
      {"a 128-bit id", true, 0x77, 0x88, 0x99, true, kId128Volume, 0x77, 0x88},
      {"a 128-bit id of 0: the index", true, 0, 0, 0x99, true, kIndexVolume, 0x99, 0},
      {"a 128-bit id of all ones: the index", true, kOnes, kOnes, 0x99, true, kIndexVolume, 0x99, 0},
      {"no 128-bit id: the index", false, 0, 0, 0x99, true, kIndexVolume, 0x99, 0},
      {"no 128-bit id, an index of 0", false, 0, 0, 0, false, 0, 0, 0},
      {"no 128-bit id, an index of all ones", false, 0, 0, kOnes, false, 0, 0, 0},
      {"both all ones", true, kOnes, kOnes, kOnes, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    fakeSystem sys;
    entry e;
    e.size = 5;
    e.index = c.index;
    e.hasId128 = c.hasId128;
    e.id128[0] = c.id128Low;
    e.id128[1] = c.id128High;
    sys.target[L"C:\\f.bin"] = e;
    os::SystemFileSystem fs(fakeSystem::calls);
    auto [content, err] = fs.OpenContent("C:\\f.bin");
    ASSERT_TRUE(content) << c.what << ": " << err.Text() << "\n" << sys.log();
    auto [state, serr] = content->State();
    ASSERT_FALSE(serr) << c.what << ": " << serr.Text();
    EXPECT_EQ(state.size, 5) << c.what;
    EXPECT_EQ(state.known, c.known) << c.what;
    if (c.known) {
      EXPECT_EQ(state.volume, c.volume) << c.what;
      EXPECT_EQ(state.idLow, c.idLow) << c.what;
      EXPECT_EQ(state.idHigh, c.idHigh) << c.what;
    }
  }
}

}  // namespace

// --- pattern listings: below the start, no reparse point is listed through --

// A component without a wildcard is asked of the system by name: the entry
// comes with its long name (the search matches that, so a short name alone
// matches nothing); a name the system would take for a wildcard is never
// asked; the folder below the start is held as for a listing.
TEST(WinCalls, NamesLookedUpOneByOneWithTheirLongNames) {
  const std::wstring dir = LR"(\\?\C:\r\sub)";
  fakeSystem sys;
  sys.entries[dir] = {FILE_ATTRIBUTE_DIRECTORY, 0, 0};
  sys.entries[dir + L"\\Program Files"] = {FILE_ATTRIBUTE_DIRECTORY, 0, 0};
  sys.entries[dir + L"\\j"] = {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT, 0};
  sys.entries[dir + L"\\f.txt"] = {FILE_ATTRIBUTE_ARCHIVE, 0, 3};
  sys.alias[dir + L"\\PROGRA~1"] = dir + L"\\Program Files";
  sys.alias[dir + L"\\F.TXT"] = dir + L"\\f.txt";
  sys.handleTag[dir] = 0;
  auto [entries, err] = os::windows::LookUpNames(fakeSystem::calls, ToUtf8(dir),
                                                 {"PROGRA~1", "F.TXT", "f.txt", "j", "none", "a<b", "x*"}, true);
  ASSERT_EQ(err, nullptr) << base::ErrorText(err) << sys.log();
  const std::vector<os::ListedEntry> want{
      {"Program Files", true, true}, {"f.txt", false, false}, {"j", false, false}};  // once, though asked twice
  EXPECT_EQ(entries, want);
  EXPECT_TRUE(sys.askedAny("CreateFileW")) << sys.log();  // held
  for (const std::string& a : sys.asked) {
    EXPECT_EQ(a.find('<'), std::string::npos) << a;
    EXPECT_EQ(a.find("x*"), std::string::npos) << a;
  }

  // A folder that tells case apart is listed: "foo" and "FOO" both there,
  // the search matches them without regard to case.
  sys.caseSensitive.insert(dir);
  sys.entries[dir + L"\\F.TXT"] = {FILE_ATTRIBUTE_ARCHIVE, 0, 4};
  sys.alias.clear();
  sys.asked.clear();
  auto [both, berr] = os::windows::LookUpNames(fakeSystem::calls, ToUtf8(dir), {"f.txt"}, true);
  ASSERT_EQ(berr, nullptr) << sys.log();
  std::vector<std::string> names;
  for (const os::ListedEntry& e : both) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"F.TXT", "Program Files", "f.txt", "j"})) << sys.log();
  sys.caseSensitive.clear();
  sys.entries.erase(dir + L"\\F.TXT");

  struct Case {
    const char* what;
    DWORD fails;  // the lookup's failure
    os::PathFailure want;
  };
  const Case cases[] = {
      {"a folder that may not be searched", ERROR_ACCESS_DENIED, os::PathFailure::AccessDenied},
      {"a folder gone", ERROR_PATH_NOT_FOUND, os::PathFailure::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sys.listFail[dir + L"\\f.txt"] = c.fails;
    EXPECT_EQ(os::PathFailureOf(os::windows::LookUpNames(fakeSystem::calls, ToUtf8(dir), {"f.txt"}, false).error()),
              c.want);
  }
}

// A folder reached below a search's start is opened without following a
// reparse point before it is listed: a junction or link put in its place
// since its parent was listed is refused as a folder that is gone.
TEST(WinCalls, ListingBelowTheStartRefusesAReparsePointInAFoldersPlace) {
  const std::wstring dir = LR"(\\?\C:\r\sub)";
  struct Case {
    const char* name;
    DWORD attrs, tag;
    bool opens;  // the folder opens without following
    os::PathFailure want;
  };
  const Case cases[] = {
      {"a plain folder", FILE_ATTRIBUTE_DIRECTORY, 0, true, os::PathFailure::None},
      {"a junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT, true,
       os::PathFailure::NotFound},
      {"a link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true,
       os::PathFailure::NotFound},
      {"a file now", FILE_ATTRIBUTE_ARCHIVE, 0, true, os::PathFailure::NotFound},
      {"a folder that may not be opened", FILE_ATTRIBUTE_DIRECTORY, 0, false, os::PathFailure::AccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeSystem sys;
    sys.entries[dir] = {c.attrs, c.tag, 0};
    sys.entries[dir + L"\\f.txt"] = {FILE_ATTRIBUTE_ARCHIVE, 0, 3};
    if (c.opens) sys.handleTag[dir] = c.tag;
    auto [entries, err] = os::windows::ListDir(fakeSystem::calls, ToUtf8(dir), /*below=*/true);
    EXPECT_EQ(os::PathFailureOf(err), c.want) << sys.log();
    if (c.want == os::PathFailure::None) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].name, "f.txt");
    } else {
      EXPECT_FALSE(sys.askedAny("FindFirstFileExW")) << sys.log();
    }
    // The search's start may be reached through one: listed as it is.
    sys.asked.clear();
    EXPECT_EQ(os::windows::ListDir(fakeSystem::calls, ToUtf8(dir), /*below=*/false).error(), nullptr);
    EXPECT_FALSE(sys.askedAny("CreateFileW")) << sys.log();
  }
}

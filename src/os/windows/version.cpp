// The version service: the three functions of version.dll, bound by name and
// loaded on first use, so that a process that never asks for version texts
// never loads the library. Without the library or one of its functions,
// every file has no version information. A file reaches the service only
// after our own checks (queryPath, checkedFile).

#include "os/file_status.h"
#include "os/version.h"
#include "os/windows/calls.h"
#include "os/windows/handle_source.h"
#include "os/windows/win.h"
#include "image/version_check.h"
#include "os/winfs.h"

namespace os {
namespace {

using sizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using infoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using queryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

struct versionService {
  sizeFn size = nullptr;
  infoFn info = nullptr;
  queryFn query = nullptr;
  bool usable() const { return size && info && query; }
};

const versionService& service() {
  static const versionService svc = [] {
    versionService s;
    if (HMODULE lib = windows::LoadSystemLibrary(L"version.dll")) {
      s.size = windows::Bind<sizeFn>(lib, "GetFileVersionInfoSizeW");
      s.info = windows::Bind<infoFn>(lib, "GetFileVersionInfoW");
      s.query = windows::Bind<queryFn>(lib, "VerQueryValueW");
    }
    return s;
  }();
  return svc;
}

bool hasPrefix(std::wstring_view s, std::wstring_view p) { return s.substr(0, p.size()) == p; }

bool exists(const windows::Calls& sys, const std::wstring& w) {
  return sys.GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The path handed to the service. The service opens the file as a library,
// so the library loader decides which file it reads:
// - a relative name is looked for along the library search order, and a
//   bare name that matches a loaded module returns that module: every path
//   is made absolute first (as the system makes it, GetFullPathNameW);
// - the loader appends ".dll" to a name without an extension: C:\x\data
//   would be answered from C:\x\data.dll. A trailing dot says "no
//   extension"; the system drops it when it opens the file. Verbatim (\\?\)
//   paths keep such a dot as part of the name: their plain form is used
//   where it names the same file, else the name is asked for only when no
//   name.dll lies beside it;
// - pipes, mailslots and devices themselves are never handed over
//   (reserved names such as NUL come back from GetFullPathNameW in the
//   device namespace); a path below a device (a shadow copy's file) is,
//   once checkedFile has found a file on a disk there.
bool queryPath(const windows::Calls& sys, const std::string& path, std::wstring& out) {
  std::wstring w;
  if (!windows::AbsoluteApiPath(path, w) || windows::KindOfPath(w) != winfs::PathKind::File) return false;
  std::u16string_view view(reinterpret_cast<const char16_t*>(w.data()), w.size());
  if (!winfs::LacksExtension(view)) {
    out = std::move(w);
    return true;
  }
  if (!hasPrefix(w, LR"(\\?\)") && !hasPrefix(w, LR"(\??\)")) {
    out = std::move(w) + L'.';
    return true;
  }
  std::wstring plain =
      hasPrefix(w, LR"(\\?\UNC\)") || hasPrefix(w, LR"(\??\UNC\)") ? LR"(\\)" + w.substr(8) : w.substr(4);
  if (plain.size() < MAX_PATH - 1 && windows::FullPath(plain) == plain) {
    out = std::move(plain) + L'.';
    return true;
  }
  if (exists(sys, w + L".dll")) return false;
  out = std::move(w);
  return true;
}

// The file the service is about to read, opened by us first and checked:
// a regular file on a disk whose data is local, with a sound version
// resource (image::CheckVersionResource: the service walks it unchecked, and
// a damaged one makes it read unmapped memory). The handle denies writers
// and deletion while it is open, so the service reads the bytes that were
// checked; it stays open across the service's call.
class checkedFile {
 public:
  checkedFile(const windows::Calls& sys, const std::wstring& path) {
    // No recall: a placeholder whose data sits in a remote store stays there.
    h_ = sys.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_NO_RECALL, nullptr);
    if (h_ == INVALID_HANDLE_VALUE || sys.GetFileType(h_) != FILE_TYPE_DISK) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (!sys.GetFileInformationByHandle(h_, &info) || !winfs::MayQueryVersion(false, info.dwFileAttributes)) {
      return;
    }
    windows::HandleSource src(h_, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    sound_ = !image::CheckVersionResource(src);
  }
  ~checkedFile() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  checkedFile(const checkedFile&) = delete;
  checkedFile& operator=(const checkedFile&) = delete;
  bool sound() const { return sound_; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  bool sound_ = false;
};

}  // namespace

namespace windows {

DWORD WINAPI VersionInfoSizeOnDemand(LPCWSTR path, LPDWORD handle) {
  const versionService& svc = service();
  return svc.usable() ? svc.size(path, handle) : 0;
}

BOOL WINAPI VersionInfoOnDemand(LPCWSTR path, DWORD handle, DWORD len, LPVOID data) {
  const versionService& svc = service();
  return svc.usable() ? svc.info(path, handle, len, data) : FALSE;
}

std::uint32_t GetFileVersionInfoSize(const Calls& sys, const std::string& path) {
  std::wstring wpath;
  if (!queryPath(sys, path, wpath)) return 0;
  checkedFile file(sys, wpath);
  if (!file.sound()) return 0;
  DWORD handle = 0;
  return sys.GetFileVersionInfoSizeW(wpath.c_str(), &handle);
}

bool GetFileVersionInfo(const Calls& sys, const std::string& path, std::span<std::uint8_t> buf) {
  std::wstring wpath;
  if (buf.empty() || buf.size() > 0xffffffffu || !queryPath(sys, path, wpath)) return false;
  checkedFile file(sys, wpath);
  if (!file.sound()) return false;
  return sys.GetFileVersionInfoW(wpath.c_str(), 0, static_cast<DWORD>(buf.size()), buf.data()) != 0;
}

}  // namespace windows

std::uint32_t GetFileVersionInfoSize(const std::string& path) {
  return windows::GetFileVersionInfoSize(windows::SystemCalls(), path);
}

bool GetFileVersionInfo(const std::string& path, std::span<std::uint8_t> buf) {
  return windows::GetFileVersionInfo(windows::SystemCalls(), path, buf);
}

bool VerQueryValue(std::span<const std::uint8_t> block, std::u16string_view subBlock,
                   const std::uint8_t*& value, std::uint32_t& len) {
  value = nullptr;
  len = 0;
  const versionService& svc = service();
  if (!svc.usable() || block.empty()) return false;
  std::wstring sub(subBlock.begin(), subBlock.end());
  if (sub.find(L'\0') != std::wstring::npos) return false;
  void* v = nullptr;
  UINT n = 0;
  // The service only reads a block that holds UTF-16 data.
  if (!svc.query(block.data(), sub.c_str(), &v, &n) || !v) return false;
  value = static_cast<const std::uint8_t*>(v);
  len = n;
  return true;
}

}  // namespace os

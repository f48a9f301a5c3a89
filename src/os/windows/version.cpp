// The version service: the three functions of version.dll, bound by name and
// loaded on first use, so that a process that never asks for version texts
// never loads the library. Without the library or one of its functions,
// every file has no version information.

#include "os/os.h"
#include "os/windows/win.h"

namespace platform {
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

// Only the system folder is searched: a version.dll planted beside the
// program or in the working folder is never loaded.
HMODULE loadSystemLibrary(const wchar_t* name) {
  HMODULE lib = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (lib || ::GetLastError() != ERROR_INVALID_PARAMETER) return lib;
  // Systems without the search flags: name the file in the system folder.
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring full(dir, n);
  full += L'\\';
  full += name;
  return ::LoadLibraryW(full.c_str());
}

template <typename Fn>
Fn bind(HMODULE lib, const char* name) {
  // The cast through void(*)() keeps GCC's -Wcast-function-type quiet.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(lib, name)));
}

const versionService& service() {
  static const versionService svc = [] {
    versionService s;
    if (HMODULE lib = loadSystemLibrary(L"version.dll")) {
      s.size = bind<sizeFn>(lib, "GetFileVersionInfoSizeW");
      s.info = bind<infoFn>(lib, "GetFileVersionInfoW");
      s.query = bind<queryFn>(lib, "VerQueryValueW");
    }
    return s;
  }();
  return svc;
}

// The service opens the file as a library, and the library loader appends
// ".dll" to a name without an extension: C:\x\data would be answered from
// C:\x\data.dll, and a directory C:\x\d from C:\x\d.dll. A trailing dot says
// "no extension"; the system drops it when it opens the file. Verbatim
// (\\?\) paths would keep the dot as part of the name: left alone.
bool queryPath(const std::string& path, std::wstring& out) {
  if (!win::ApiPath(path, out)) return false;
  if (out.rfind(LR"(\\?\)", 0) == 0) return true;
  std::size_t cut = out.find_last_of(L"\\/:");
  std::size_t start = cut == std::wstring::npos ? 0 : cut + 1;
  if (out.find(L'.', start) == std::wstring::npos) out += L'.';
  return true;
}

}  // namespace

std::uint32_t GetFileVersionInfoSize(const std::string& path) {
  const versionService& svc = service();
  std::wstring wpath;
  if (!svc.usable() || !queryPath(path, wpath)) return 0;
  DWORD handle = 0;
  return svc.size(wpath.c_str(), &handle);
}

bool GetFileVersionInfo(const std::string& path, std::span<std::uint8_t> buf) {
  const versionService& svc = service();
  std::wstring wpath;
  if (!svc.usable() || buf.empty() || buf.size() > 0xffffffffu || !queryPath(path, wpath)) return false;
  return svc.info(wpath.c_str(), 0, static_cast<DWORD>(buf.size()), buf.data()) != 0;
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

}  // namespace platform

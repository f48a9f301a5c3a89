// Address to function, file and line through DbgHelp. The library is loaded
// and initialised on the first resolution only, so that capturing a stack
// stays cheap and a process that never prints one never loads it. DbgHelp
// reads PDB data, and under Wine also DWARF data; for a mingw build on a
// real Windows system it usually finds nothing, and the frame stays
// "unknown".
#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/platform.h"
#include "platform/windows/win.h"
// After windows.h, which it needs.
#include <dbghelp.h>

namespace platform {
namespace {

using setOptionsFn = DWORD(WINAPI*)(DWORD);
using initializeFn = BOOL(WINAPI*)(HANDLE, PCWSTR, BOOL);
using fromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFOW);
using lineFromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINEW64);

struct symbolService {
  fromAddrFn fromAddr = nullptr;
  lineFromAddrFn lineFromAddr = nullptr;
};

template <typename Fn>
Fn bind(HMODULE lib, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(lib, name)));
}

// Called under the lock of ResolveFrame: DbgHelp is single-threaded.
const symbolService& service() {
  static const symbolService svc = [] {
    symbolService s;
    HMODULE lib = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!lib) return s;
    auto setOptions = bind<setOptionsFn>(lib, "SymSetOptions");
    auto initialize = bind<initializeFn>(lib, "SymInitializeW");
    if (!setOptions || !initialize) return s;
    setOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS);
    if (!initialize(::GetCurrentProcess(), nullptr, TRUE)) return s;
    s.fromAddr = bind<fromAddrFn>(lib, "SymFromAddrW");
    s.lineFromAddr = bind<lineFromAddrFn>(lib, "SymGetLineFromAddrW64");
    return s;
  }();
  return svc;
}

// DWARF keeps the compiler's linkage names.
std::string demangle(const std::string& name) {
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string s = status == 0 && out ? std::string(out) : name;
  std::free(out);
  return s;
}

}  // namespace

Frame ResolveFrame(void* pc) {
  Frame f;
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  const symbolService& svc = service();
  // A return address points after the call; look up the call itself.
  DWORD64 addr = reinterpret_cast<DWORD64>(pc) - 1;
  if (svc.fromAddr) {
    constexpr ULONG kMaxName = 1024;
    alignas(SYMBOL_INFOW) unsigned char buf[sizeof(SYMBOL_INFOW) + kMaxName * sizeof(wchar_t)] = {};
    auto* sym = reinterpret_cast<SYMBOL_INFOW*>(buf);
    sym->SizeOfStruct = sizeof(SYMBOL_INFOW);
    sym->MaxNameLen = kMaxName;
    DWORD64 displacement = 0;
    if (svc.fromAddr(::GetCurrentProcess(), addr, &displacement, sym) && sym->NameLen > 0) {
      f.function = demangle(win::ToUtf8(std::wstring_view(sym->Name, std::min<ULONG>(sym->NameLen, kMaxName))));
    }
  }
  if (svc.lineFromAddr) {
    IMAGEHLP_LINEW64 line = {};
    line.SizeOfStruct = sizeof(line);
    DWORD displacement = 0;
    if (svc.lineFromAddr(::GetCurrentProcess(), addr, &displacement, &line) && line.FileName) {
      f.file = win::ToUtf8(line.FileName);
      f.line = static_cast<int>(line.LineNumber);
    }
  }
  if (f.function.empty()) f.function = "unknown";
  if (f.file.empty()) {
    f.file = "unknown";
    f.line = 0;
  }
  return f;
}

}  // namespace platform

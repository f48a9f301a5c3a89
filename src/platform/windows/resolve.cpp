// Address to function, file and line. Both sources are read on the first
// resolution only, so that capturing a stack stays cheap and a process that
// never prints one pays nothing:
// - function names of the program itself from the COFF symbol table that
//   the mingw linker leaves in the executable (mangled linkage names, the
//   same names the DWARF data of the POSIX build gives); on any system;
// - file and line, and names in other modules, from DbgHelp. Windows' own
//   DbgHelp reads PDB files only and finds nothing for a mingw build; Wine's
//   reads the DWARF line tables (version 4, see cmake/mingw-w64.cmake).
// What neither resolves prints as "unknown", line 0.
#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/win.h"
// After windows.h, which it needs.
#include <dbghelp.h>

namespace platform {
namespace {

// --- the program's own COFF symbol table -------------------------------------

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::wstring modulePath(HMODULE mod) {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(mod, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  return path;
}

bool readAt(HANDLE h, std::uint64_t off, void* buf, std::size_t n) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(off);
  ov.OffsetHigh = static_cast<DWORD>(off >> 32);
  DWORD got = 0;
  return n <= 0x7fffffff && ::ReadFile(h, buf, static_cast<DWORD>(n), &got, &ov) && got == n;
}

class coffSymbols {
 public:
  // Reads the table of the executable file of the module at base; empty when
  // the file has none (stripped) or cannot be read.
  void load(HMODULE base) {
    base_ = reinterpret_cast<std::uintptr_t>(base);
    std::wstring path = modulePath(base);
    if (path.empty()) return;
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    read(h);
    ::CloseHandle(h);
    std::sort(funcs_.begin(), funcs_.end(), [](const func& a, const func& b) { return a.rva < b.rva; });
  }

  // The mangled name of the function that holds pc, or empty.
  std::string_view find(std::uintptr_t pc) const {
    if (pc < base_ || pc - base_ >= textEnd_ || pc - base_ < textStart_) return {};
    auto rva = static_cast<std::uint32_t>(pc - base_);
    auto it = std::upper_bound(funcs_.begin(), funcs_.end(), rva,
                               [](std::uint32_t r, const func& f) { return r < f.rva; });
    if (it == funcs_.begin()) return {};
    --it;
    return std::string_view(names_).substr(it->name, it->len);
  }

 private:
  struct func {
    std::uint32_t rva, name, len;
  };

  void read(HANDLE h) {
    constexpr std::size_t kHeaders = 4096;
    constexpr std::uint64_t kMaxTable = 256u << 20;
    std::vector<unsigned char> hdr(kHeaders);
    if (!readAt(h, 0, hdr.data(), hdr.size()) || hdr[0] != 'M' || hdr[1] != 'Z') return;
    std::uint32_t pe = le32(&hdr[0x3c]);
    if (pe > kHeaders - 24 || std::memcmp(&hdr[pe], "PE\0\0", 4) != 0) return;
    const unsigned char* coff = &hdr[pe + 4];
    std::uint16_t nsections = le16(coff + 2);
    std::uint32_t symtab = le32(coff + 8), nsyms = le32(coff + 12);
    std::size_t sections = pe + 24 + le16(coff + 16);
    if (symtab == 0 || nsyms == 0 || sections + std::size_t{nsections} * 40 > kHeaders) return;
    std::vector<std::uint32_t> sectionRva(nsections);
    for (std::size_t i = 0; i < nsections; ++i) {
      const unsigned char* s = &hdr[sections + i * 40];
      sectionRva[i] = le32(s + 12);
      if (std::memcmp(s, ".text\0\0\0", 8) == 0) {
        textStart_ = sectionRva[i];
        textEnd_ = textStart_ + le32(s + 8);
      }
    }
    std::uint64_t symBytes = std::uint64_t{nsyms} * 18;
    unsigned char sizeField[4];
    if (symBytes > kMaxTable || !readAt(h, symtab + symBytes, sizeField, 4)) return;
    std::uint32_t strBytes = le32(sizeField);
    if (strBytes < 4 || strBytes > kMaxTable) return;
    std::vector<unsigned char> table(static_cast<std::size_t>(symBytes) + strBytes);
    if (!readAt(h, symtab, table.data(), table.size())) return;
    const unsigned char* strings = table.data() + symBytes;

    for (std::uint64_t i = 0; i < nsyms; ++i) {
      const unsigned char* s = table.data() + i * 18;
      std::uint16_t section = le16(s + 12), type = le16(s + 14);
      unsigned char storage = s[16];
      std::uint64_t aux = s[17];
      // Functions (type 0x20) of the program's sections, global or file-local.
      if ((type & 0xf0) == 0x20 && section >= 1 && section <= nsections && (storage == 2 || storage == 3)) {
        std::string_view name;
        if (le32(s) == 0) {
          std::uint32_t off = le32(s + 4);
          if (off >= 4 && off < strBytes) {
            const char* p = reinterpret_cast<const char*>(strings + off);
            name = std::string_view(p, strnlen(p, strBytes - off));
          }
        } else {
          name = std::string_view(reinterpret_cast<const char*>(s),
                                  strnlen(reinterpret_cast<const char*>(s), 8));
        }
        if (!name.empty()) {
          funcs_.push_back({sectionRva[section - 1] + le32(s + 8), static_cast<std::uint32_t>(names_.size()),
                            static_cast<std::uint32_t>(name.size())});
          names_.append(name);
        }
      }
      i += aux;
    }
  }

  std::uintptr_t base_ = 0;
  std::uint32_t textStart_ = 0, textEnd_ = 0;
  std::vector<func> funcs_;
  std::string names_;
};

// --- DbgHelp -------------------------------------------------------------------

using setOptionsFn = DWORD(WINAPI*)(DWORD);
using initializeFn = BOOL(WINAPI*)(HANDLE, PCWSTR, BOOL);
using loadModuleFn = DWORD64(WINAPI*)(HANDLE, HANDLE, PCWSTR, PCWSTR, DWORD64, DWORD, PMODLOAD_DATA, DWORD);
using fromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFOW);
using lineFromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINEW64);

struct symbolService {
  loadModuleFn loadModule = nullptr;
  fromAddrFn fromAddr = nullptr;
  lineFromAddrFn lineFromAddr = nullptr;
  std::vector<HMODULE> loaded;  // modules offered to DbgHelp so far
  coffSymbols own;              // the program's own function names
};

template <typename Fn>
Fn bind(HMODULE lib, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(lib, name)));
}

// Called under the lock of ResolveFrame: DbgHelp is single-threaded.
symbolService& service() {
  static symbolService svc = [] {
    symbolService s;
    s.own.load(::GetModuleHandleW(nullptr));
    HMODULE lib = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!lib) return s;
    auto setOptions = bind<setOptionsFn>(lib, "SymSetOptions");
    auto initialize = bind<initializeFn>(lib, "SymInitializeW");
    if (!setOptions || !initialize) return s;
    setOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
    // Symbols are searched beside the program only: a symbol path from the
    // environment could send the first resolution to a symbol server.
    std::wstring dir = modulePath(nullptr);
    std::size_t cut = dir.find_last_of(L"\\/");
    dir.resize(cut == std::wstring::npos ? 0 : cut);
    // Modules are offered one by one as frames name them (moduleOf), not
    // all at once: Wine would also read every Unix library of its own.
    if (!initialize(::GetCurrentProcess(), dir.empty() ? L"." : dir.c_str(), FALSE)) return s;
    s.loadModule = bind<loadModuleFn>(lib, "SymLoadModuleExW");
    s.fromAddr = bind<fromAddrFn>(lib, "SymFromAddrW");
    s.lineFromAddr = bind<lineFromAddrFn>(lib, "SymGetLineFromAddrW64");
    return s;
  }();
  return svc;
}

// Makes sure DbgHelp knows the module that holds pc; false when no module does.
bool moduleOf(symbolService& svc, DWORD64 pc) {
  HMODULE mod = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(pc), &mod)) {
    return false;
  }
  if (std::find(svc.loaded.begin(), svc.loaded.end(), mod) != svc.loaded.end()) return true;
  svc.loaded.push_back(mod);  // offered once, whatever the outcome
  std::wstring path = modulePath(mod);
  return !path.empty() && svc.loadModule(::GetCurrentProcess(), nullptr, path.c_str(), nullptr,
                                         reinterpret_cast<DWORD64>(mod), 0, nullptr, 0) != 0;
}

std::string demangle(std::string_view name) {
  std::string s(name);
  if (s.rfind("_Z", 0) != 0) return s;
  int status = 0;
  char* out = abi::__cxa_demangle(s.c_str(), nullptr, nullptr, &status);
  if (status == 0 && out) s = out;
  std::free(out);
  return s;
}

}  // namespace

Frame ResolveFrame(void* pc) {
  Frame f;
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  symbolService& svc = service();
  // A return address points after the call; look up the call itself.
  DWORD64 addr = reinterpret_cast<DWORD64>(pc) - 1;
  f.function = demangle(svc.own.find(static_cast<std::uintptr_t>(addr)));
  if (svc.loadModule && svc.fromAddr && svc.lineFromAddr && moduleOf(svc, addr)) {
    if (f.function.empty()) {
      constexpr ULONG kMaxName = 1024;
      alignas(SYMBOL_INFOW) unsigned char buf[sizeof(SYMBOL_INFOW) + kMaxName * sizeof(wchar_t)] = {};
      auto* sym = reinterpret_cast<SYMBOL_INFOW*>(buf);
      sym->SizeOfStruct = sizeof(SYMBOL_INFOW);
      sym->MaxNameLen = kMaxName;
      DWORD64 displacement = 0;
      if (svc.fromAddr(::GetCurrentProcess(), addr, &displacement, sym) && sym->NameLen > 0) {
        f.function =
            demangle(win::ToUtf8(std::wstring_view(sym->Name, std::min<ULONG>(sym->NameLen, kMaxName))));
      }
    }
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

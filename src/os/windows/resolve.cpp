// Address to function, file and line, read from the modules themselves on
// the first resolution only, so that capturing a stack stays cheap and a
// process that never prints one pays nothing:
// - the program: function names from the COFF symbol table that the mingw
//   linker leaves in the executable (linkage names, as the POSIX build
//   shows them), file and line from its DWARF line tables (.debug_line);
//   a file-local function of a library compiled with one section per
//   function may have no symbol of its own, only its section's
//   (".text$name"): that name is taken when nothing else starts there;
// - other modules (system libraries): the exported name, no file or line.
// A function is named only when its symbol starts exactly where the
// function-table entry of the address starts (or, for a leaf function
// without an entry, it is the nearest symbol before the address), so that a
// function without a symbol shows as "unknown" rather than as a neighbour.
// DbgHelp is not used: Windows' own reads no DWARF, and Wine's crashes on
// some of GCC's records and takes seconds for a first lookup in this
// program.
#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/os.h"
#include "pe/dwarf_line.h"
#include "os/windows/win.h"

namespace platform {
namespace {

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return le32(p) | (std::uint64_t{le32(p + 4)} << 32);
}

std::wstring modulePath(HMODULE mod) {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(mod, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  return path;
}

bool readAt(HANDLE h, std::uint64_t off, void* buf, std::size_t n) {
  if (n == 0) return true;
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(off);
  ov.OffsetHigh = static_cast<DWORD>(off >> 32);
  DWORD got = 0;
  return n <= 0x7fffffff && ::ReadFile(h, buf, static_cast<DWORD>(n), &got, &ov) && got == n;
}

// Names sorted by start (RVA), with the two lookups described above.
class nameTable {
 public:
  void add(std::uint32_t rva, std::string_view name) {
    entries_.push_back(
        {rva, static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size())});
    names_.append(name);
  }
  void sort() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const entry& a, const entry& b) { return a.rva < b.rva; });
  }
  // begin: start of the function-table entry that holds rva, or -1 without one.
  std::string_view find(std::uint32_t rva, std::int64_t begin) const {
    auto it = std::upper_bound(entries_.begin(), entries_.end(), rva,
                               [](std::uint32_t r, const entry& e) { return r < e.rva; });
    if (it == entries_.begin()) return {};
    --it;
    if (begin >= 0) {
      // The last symbol at or before rva must start the function exactly.
      auto first = std::lower_bound(entries_.begin(), entries_.end(), static_cast<std::uint32_t>(begin),
                                    [](const entry& e, std::uint32_t r) { return e.rva < r; });
      if (first == entries_.end() || first->rva != begin) return {};
      it = first;
    }
    return std::string_view(names_).substr(it->name, it->len);
  }

 private:
  struct entry {
    std::uint32_t rva, name, len;
  };
  std::vector<entry> entries_;
  std::string names_;
};

// The program's own symbols and line tables, read from its file.
class programSymbols {
 public:
  void load(HMODULE base) {
    std::wstring path = modulePath(base);
    if (path.empty()) return;
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    read(h);
    ::CloseHandle(h);
    names_.sort();
    sectionNames_.sort();
  }
  std::string_view function(std::uint32_t rva, std::int64_t begin) const {
    if (rva < textStart_ || rva >= textEnd_) return {};
    std::string_view name = names_.find(rva, begin);
    if (name.empty() && begin >= 0) name = sectionNames_.find(rva, begin);
    return name;
  }
  win::LineTable::Location line(std::uint32_t rva) const { return lines_.Find(linkedBase_ + rva); }

 private:
  struct section {
    char name[9];
    std::uint32_t rva, size, fileOffset, fileSize;
  };

  void read(HANDLE h) {
    constexpr std::size_t kHeaders = 4096;
    constexpr std::uint64_t kMaxRead = 256u << 20;
    std::vector<unsigned char> hdr(kHeaders);
    if (!readAt(h, 0, hdr.data(), hdr.size()) || hdr[0] != 'M' || hdr[1] != 'Z') return;
    std::uint32_t pe = le32(&hdr[0x3c]);
    if (pe > kHeaders - 24 - 32 || std::memcmp(&hdr[pe], "PE\0\0", 4) != 0) return;
    const unsigned char* coff = &hdr[pe + 4];
    std::uint16_t nsections = le16(coff + 2);
    std::uint32_t symtab = le32(coff + 8), nsyms = le32(coff + 12);
    const unsigned char* opt = coff + 20;
    linkedBase_ = le16(opt) == 0x20b ? le64(opt + 24) : le32(opt + 28);
    std::size_t sectionTable = pe + 24 + le16(coff + 16);
    if (sectionTable + std::size_t{nsections} * 40 > kHeaders) return;

    // The symbol table and, right after it, the string table (which also
    // holds section names longer than eight characters).
    std::vector<unsigned char> table;
    std::uint64_t symBytes = std::uint64_t{nsyms} * 18;
    std::uint32_t strBytes = 0;
    if (symtab != 0 && symBytes <= kMaxRead) {
      unsigned char sizeField[4];
      if (readAt(h, symtab + symBytes, sizeField, 4)) strBytes = le32(sizeField);
      if (strBytes < 4 || strBytes > kMaxRead) strBytes = 0;
      table.resize(static_cast<std::size_t>(symBytes) + strBytes);
      if (strBytes == 0 || !readAt(h, symtab, table.data(), table.size())) {
        table.clear();
        strBytes = 0;
        nsyms = 0;
      }
    } else {
      nsyms = 0;
    }
    const unsigned char* strings = table.empty() ? nullptr : table.data() + symBytes;
    auto stringAt = [&](std::uint64_t off) -> std::string_view {
      if (!strings || off < 4 || off >= strBytes) return {};
      const char* p = reinterpret_cast<const char*>(strings + off);
      return std::string_view(p, strnlen(p, strBytes - off));
    };

    std::vector<section> sections(nsections);
    const section* debugLine = nullptr;
    for (std::size_t i = 0; i < nsections; ++i) {
      const unsigned char* s = &hdr[sectionTable + i * 40];
      section& sec = sections[i];
      std::string_view name(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8));
      if (name.size() > 1 && name[0] == '/')
        name = stringAt(std::strtoull(std::string(name.substr(1)).c_str(), nullptr, 10));
      std::memset(sec.name, 0, sizeof sec.name);
      std::memcpy(sec.name, name.data(), std::min<std::size_t>(name.size(), 8));
      sec.size = le32(s + 8);
      sec.rva = le32(s + 12);
      sec.fileSize = le32(s + 16);
      sec.fileOffset = le32(s + 20);
      if (name == ".text") {
        textStart_ = sec.rva;
        textEnd_ = sec.rva + sec.size;
      } else if (name == ".debug_line") {
        debugLine = &sec;
      }
    }

    for (std::uint64_t i = 0; i < nsyms; ++i) {
      const unsigned char* s = table.data() + i * 18;
      std::uint16_t sectionNumber = le16(s + 12), type = le16(s + 14);
      unsigned char storage = s[16];
      // Functions (type 0x20) of the program's sections, global or file-local.
      if ((type & 0xf0) == 0x20 && sectionNumber >= 1 && sectionNumber <= nsections &&
          (storage == 2 || storage == 3)) {
        std::string_view name = le32(s) == 0 ? stringAt(le32(s + 4))
                                             : std::string_view(reinterpret_cast<const char*>(s),
                                                                strnlen(reinterpret_cast<const char*>(s), 8));
        if (!name.empty()) names_.add(sections[sectionNumber - 1].rva + le32(s + 8), name);
      } else if (type == 0 && storage == 3 && s[17] != 0 && sectionNumber >= 1 && sectionNumber <= nsections &&
                 le32(s) == 0) {
        // The symbol of an input section (it has a definition record), at
        // the section's start within the output section.
        std::string_view name = stringAt(le32(s + 4));
        if (name.size() > 6 && name.starts_with(".text$"))
          sectionNames_.add(sections[sectionNumber - 1].rva + le32(s + 8), name.substr(6));
      }
      i += s[17];  // auxiliary records
    }

    if (debugLine && debugLine->fileSize > 0 && debugLine->fileSize <= kMaxRead) {
      std::vector<unsigned char> bytes(std::min(debugLine->size, debugLine->fileSize));
      if (readAt(h, debugLine->fileOffset, bytes.data(), bytes.size())) lines_.Load(bytes);
    }
  }

  std::uint64_t linkedBase_ = 0;
  std::uint32_t textStart_ = 0, textEnd_ = 0;
  nameTable names_, sectionNames_;
  win::LineTable lines_;
};

// The exported names of a loaded module, read from its image in memory.
nameTable exportsOf(HMODULE mod) {
  nameTable t;
  const auto* base = reinterpret_cast<const unsigned char*>(mod);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 4096) return t;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) {
    return t;
  }
  const std::uint64_t imageSize = nt->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto inside = [&](std::uint64_t rva, std::uint64_t n) { return rva <= imageSize && n <= imageSize - rva; };
  if (dir.VirtualAddress == 0 || !inside(dir.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY))) return t;
  const auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  if (!inside(exp->AddressOfFunctions, std::uint64_t{exp->NumberOfFunctions} * 4) ||
      !inside(exp->AddressOfNames, std::uint64_t{exp->NumberOfNames} * 4) ||
      !inside(exp->AddressOfNameOrdinals, std::uint64_t{exp->NumberOfNames} * 2)) {
    return t;
  }
  const auto* functions = reinterpret_cast<const DWORD*>(base + exp->AddressOfFunctions);
  const auto* names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exp->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exp->NumberOfNames; ++i) {
    if (ordinals[i] >= exp->NumberOfFunctions || !inside(names[i], 1)) continue;
    DWORD rva = functions[ordinals[i]];
    // A forwarder points into the export directory itself: no code here.
    if (rva >= dir.VirtualAddress && rva - dir.VirtualAddress < dir.Size) continue;
    const char* name = reinterpret_cast<const char*>(base + names[i]);
    t.add(rva, std::string_view(name, strnlen(name, static_cast<std::size_t>(imageSize - names[i]))));
  }
  t.sort();
  return t;
}

struct symbolState {
  HMODULE program = nullptr;
  programSymbols own;
  std::vector<std::pair<HMODULE, nameTable>> others;
};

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
  static symbolState st = [] {
    symbolState s;
    s.program = ::GetModuleHandleW(nullptr);
    s.own.load(s.program);
    return s;
  }();
  // A return address points after the call; look up the call itself.
  const DWORD64 addr = reinterpret_cast<DWORD64>(pc) - 1;
  HMODULE mod = nullptr;
  if (::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(addr), &mod) &&
      addr >= reinterpret_cast<DWORD64>(mod) && addr - reinterpret_cast<DWORD64>(mod) <= 0xffffffff) {
    const auto rva = static_cast<std::uint32_t>(addr - reinterpret_cast<DWORD64>(mod));
    DWORD64 imageBase = 0;
    std::int64_t begin = -1;
    if (PRUNTIME_FUNCTION fn = ::RtlLookupFunctionEntry(addr, &imageBase, nullptr)) {
      if (imageBase == reinterpret_cast<DWORD64>(mod)) begin = fn->BeginAddress;
    }
    if (mod == st.program) {
      f.function = demangle(st.own.function(rva, begin));
      win::LineTable::Location loc = st.own.line(rva);
      f.file = loc.file;
      f.line = loc.line;
    } else {
      auto it =
          std::find_if(st.others.begin(), st.others.end(), [&](const auto& p) { return p.first == mod; });
      if (it == st.others.end()) {
        st.others.emplace_back(mod, exportsOf(mod));
        it = std::prev(st.others.end());
      }
      f.function = demangle(it->second.find(rva, begin));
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

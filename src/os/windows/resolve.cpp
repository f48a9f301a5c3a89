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

#include "base/byte_reader.h"
#include "os/file_status.h"
#include "os/stack.h"
#include "image/dwarf_line.h"
#include "image/image_layout.h"
#include "image/pe_exports.h"
#include "image/pe_image.h"
#include "os/windows/handle_source.h"
#include "os/windows/win.h"

namespace os {
namespace {

std::wstring modulePath(HMODULE mod) {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(mod, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  return path;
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
  image::LineTable::Location line(std::uint32_t rva) const { return lines_.Find(linkedBase_ + rva); }

 private:
  void read(HANDLE h) {
    constexpr std::uint64_t kMaxRead = 256u << 20;
    LARGE_INTEGER fileSize{};
    if (!::GetFileSizeEx(h, &fileSize) || fileSize.QuadPart < 0) return;
    windows::HandleSource src(h, static_cast<std::uint64_t>(fileSize.QuadPart));
    base::Result<image::PeImage> opened = image::PeImage::Open(src);
    if (!opened.ok()) return;
    const image::PeImage& img = opened.value();
    const image::FileHeader& coff = img.File();
    linkedBase_ = img.ImageBase();
    const std::vector<image::SectionHeader>& sections = img.Sections();
    const std::size_t nsections = sections.size();

    // The symbol table and, right after it, the string table (which also
    // holds section names longer than eight characters).
    std::uint32_t symtab = coff.pointerToSymbolTable, nsyms = coff.numberOfSymbols;
    std::vector<unsigned char> table;
    std::uint64_t symBytes = std::uint64_t{nsyms} * image::Symbol::kSize;
    std::uint32_t strBytes = 0;
    if (symtab != 0 && symBytes <= kMaxRead) {
      unsigned char sizeField[4];
      if (src.ReadAt(symtab + symBytes, sizeField, sizeof sizeField))
        strBytes = base::ByteReader(sizeField).u32();
      if (strBytes < 4 || strBytes > kMaxRead) strBytes = 0;
      table.resize(static_cast<std::size_t>(symBytes) + strBytes);
      if (strBytes == 0 || !src.ReadAt(symtab, table.data(), table.size())) {
        table.clear();
        strBytes = 0;
        nsyms = 0;
      }
    } else {
      nsyms = 0;
    }
    const base::ByteReader all(table);
    const base::ByteReader symbols = all.at(0, static_cast<std::size_t>(symBytes));
    const base::ByteReader strings = all.at(static_cast<std::size_t>(symBytes));
    // Offsets below 4 fall on the table's own size field.
    auto stringAt = [&](std::uint64_t off) -> std::string_view {
      if (table.empty() || off < 4 || off >= strBytes) return {};
      base::ByteReader s = strings.at(static_cast<std::size_t>(off));
      return s.paddedText(s.size());
    };

    const image::SectionHeader* debugLine = nullptr;
    for (const image::SectionHeader& sec : sections) {
      std::string_view name = image::NameText(sec.name);
      if (name.size() > 1 && name[0] == '/')
        name = stringAt(std::strtoull(std::string(name.substr(1)).c_str(), nullptr, 10));
      if (name == ".text") {
        textStart_ = sec.virtualAddress;
        textEnd_ = sec.virtualAddress + sec.virtualSize;
      } else if (name == ".debug_line") {
        debugLine = &sec;
      }
    }

    for (std::uint64_t i = 0; i < nsyms; ++i) {
      base::ByteReader record =
          symbols.at(static_cast<std::size_t>(i * image::Symbol::kSize), image::Symbol::kSize);
      const image::Symbol s = image::Symbol::Read(record);
      const std::uint16_t sectionNumber = s.sectionNumber, type = s.type;
      const std::uint8_t storage = s.storageClass;
      const bool inSection = sectionNumber >= 1 && sectionNumber <= nsections;
      const bool globalOrLocal = storage == image::Symbol::kClassExternal || storage == image::Symbol::kClassStatic;
      // Functions of the program's sections, global or file-local.
      if ((type & image::Symbol::kComplexTypeMask) == image::Symbol::kTypeFunction && inSection && globalOrLocal) {
        std::string_view name = s.hasLongName() ? stringAt(s.longNameOffset()) : image::NameText(s.name);
        if (!name.empty()) names_.add(sections[sectionNumber - 1].virtualAddress + s.value, name);
      } else if (type == 0 && storage == image::Symbol::kClassStatic && s.numberOfAuxSymbols != 0 && inSection &&
                 s.hasLongName()) {
        // The symbol of an input section (it has a definition record), at
        // the section's start within the output section.
        std::string_view name = stringAt(s.longNameOffset());
        if (name.size() > 6 && name.starts_with(".text$"))
          sectionNames_.add(sections[sectionNumber - 1].virtualAddress + s.value, name.substr(6));
      }
      i += s.numberOfAuxSymbols;  // auxiliary records
    }

    if (debugLine && debugLine->sizeOfRawData > 0 && debugLine->sizeOfRawData <= kMaxRead) {
      std::vector<unsigned char> bytes(std::min(debugLine->virtualSize, debugLine->sizeOfRawData));
      if (src.ReadAt(debugLine->pointerToRawData, bytes.data(), bytes.size())) lines_.Load(bytes);
    }
  }

  std::uint64_t linkedBase_ = 0;
  std::uint32_t textStart_ = 0, textEnd_ = 0;
  nameTable names_, sectionNames_;
  image::LineTable lines_;
};

// The exported names of a loaded module, read from its image in memory.
nameTable exportsOf(HMODULE mod) {
  nameTable t;
  const auto* base = reinterpret_cast<const std::uint8_t*>(mod);
  // The headers lie in the module's first page, which is always mapped.
  constexpr std::size_t kHeadersPage = 4096;
  base::Result<image::MappedHeaders> headers = image::ReadMappedHeaders(std::span(base, kHeadersPage));
  if (!headers.ok()) return t;
  base::Result<std::vector<image::Export>> exports =
      image::ReadExports(std::span(base, headers.value().sizeOfImage), headers.value().exports);
  if (!exports.ok()) return t;
  for (const image::Export& e : exports.value()) t.add(e.rva, e.name);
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
      image::LineTable::Location loc = st.own.line(rva);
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

}  // namespace os

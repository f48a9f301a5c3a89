// ELF sections, symbols and the parts of DWARF 2-5 that name the function,
// file and line of an address: .debug_aranges to find the unit, the unit's
// entries (abbreviations, names, address ranges) and its line program.
#include "image/elf_debug.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_reader.h"
#include "base/error.h"
#include "image/dwarf_line_program.h"

namespace image::elf {
namespace {

using bytes = std::span<const unsigned char>;

// A reader of sec at off, positions counted from the start of sec (the
// offsets DWARF stores are section offsets); a failed reader past the end.
base::ByteReader readerAt(bytes sec, std::uint64_t off) {
  base::ByteReader r(sec);
  r.seek(off);
  return r;
}

// A NUL-terminated text at off of a string section; empty when out of bounds.
std::string_view textAt(bytes sec, std::uint64_t off) {
  // The view points into sec, not into the local reader, so it lasts as long as the image bytes
  // do.
  base::ByteReader c = readerAt(sec, off);
  std::string_view s = c.cstr();
  return c.ok() ? s : std::string_view();
}

// --- ELF -----------------------------------------------------------------------
// Only 64-bit little-endian files are read; records are decoded field by
// field, each struct matching its record's size.

struct FileHeader {
  static constexpr std::uint32_t kMagic = 0x464c457f;  // "\x7f" "ELF"
  static constexpr std::uint8_t kClass64 = 2;
  static constexpr std::uint8_t kLittleEndian = 1;
  static constexpr std::size_t kSize = 64;

  std::uint32_t magic;
  std::uint8_t fileClass;
  std::uint8_t dataEncoding;
  // Ten bytes complete the 16-byte identification (4 + 1 + 1 + 10); they are read only to bring
  // the reader to type.
  std::array<std::uint8_t, 10> identRest;  // version, ABI, padding
  std::uint16_t type;
  std::uint16_t machine;
  std::uint32_t version;
  std::uint64_t entry;
  std::uint64_t phoff;
  std::uint64_t shoff;  // the section header table
  std::uint32_t flags;
  std::uint16_t ehsize;
  std::uint16_t phentsize;
  std::uint16_t phnum;
  std::uint16_t shentsize;
  std::uint16_t shnum;
  std::uint16_t shstrndx;  // the section of the section names

  // The order of the reads is the layout of the record, as each one advances r by its field's
  // width. A short image is not noticed here: readSections asks h.ok() before it uses a field.
  static FileHeader Read(base::ByteReader& r) {
    FileHeader h;
    h.magic = r.u32();
    h.fileClass = r.u8();
    h.dataEncoding = r.u8();
    for (std::uint8_t& b : h.identRest) b = r.u8();
    h.type = r.u16();
    h.machine = r.u16();
    h.version = r.u32();
    h.entry = r.u64();
    h.phoff = r.u64();
    h.shoff = r.u64();
    h.flags = r.u32();
    h.ehsize = r.u16();
    h.phentsize = r.u16();
    h.phnum = r.u16();
    h.shentsize = r.u16();
    h.shnum = r.u16();
    h.shstrndx = r.u16();
    return h;
  }
};
static_assert(sizeof(FileHeader) == FileHeader::kSize);

// One entry of the section header table. Read takes kSize bytes, while the distance between
// entries is the file's own shentsize, which may be larger.
struct SectionHeader {
  static constexpr std::uint32_t kTypeSymtab = 2;
  static constexpr std::uint32_t kTypeNobits = 8;  // no bytes in the file
  static constexpr std::uint32_t kTypeDynsym = 11;
  static constexpr std::uint64_t kFlagCompressed = 0x800;
  static constexpr std::size_t kSize = 64;

  std::uint32_t name;  // offset in the section names
  std::uint32_t type;
  std::uint64_t flags;
  std::uint64_t addr;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t link;  // a symbol table's string table
  std::uint32_t info;
  std::uint64_t addralign;
  std::uint64_t entsize;

  static SectionHeader Read(base::ByteReader& r) {
    SectionHeader s;
    s.name = r.u32();
    s.type = r.u32();
    s.flags = r.u64();
    s.addr = r.u64();
    s.offset = r.u64();
    s.size = r.u64();
    s.link = r.u32();
    s.info = r.u32();
    s.addralign = r.u64();
    s.entsize = r.u64();
    return s;
  }
};
static_assert(sizeof(SectionHeader) == SectionHeader::kSize);

struct Symbol {
  static constexpr unsigned kTypeObject = 1;
  static constexpr unsigned kTypeFunction = 2;
  static constexpr unsigned kBindGlobal = 1;
  static constexpr unsigned kBindWeak = 2;
  static constexpr std::uint8_t kVisibilityMask = 3;  // 0: default (visible)
  static constexpr std::uint16_t kSectionUndefined = 0;
  static constexpr std::uint16_t kSectionReserved = 0xff00;  // and up: special
  static constexpr std::size_t kSize = 24;

  std::uint32_t name;  // offset in the linked string table
  std::uint8_t info;   // binding (high nibble) and type (low nibble)
  std::uint8_t other;  // visibility
  std::uint16_t shndx;
  std::uint64_t value;
  std::uint64_t size;

  // An info byte of 0x12 is type 2 and binding 1: a global function.
  unsigned type() const { return info & 0xfu; }
  unsigned bind() const { return info >> 4; }

  static Symbol Read(base::ByteReader& r) {
    Symbol s;
    s.name = r.u32();
    s.info = r.u8();
    s.other = r.u8();
    s.shndx = r.u16();
    s.value = r.u64();
    s.size = r.u64();
    return s;
  }
};
static_assert(sizeof(Symbol) == Symbol::kSize);

// Views into the image, empty for a section that is absent, compressed or out of bounds. The image
// must outlive them and the string views taken from them.
struct sections {
  bytes symtab, symstr;
  bytes info, abbrev, line, str, lineStr, strOffsets, addr, rnglists, ranges, aranges;
};

// Checks the header and the table's bounds once, then picks symbol tables by type and DWARF
// sections by name. Only an unusable file header or table is an error; a bad section just ends up
// empty, and the lookup goes on with the rest. If a name occurs twice, the later section wins.
base::Result<sections> readSections(bytes image) {
  base::ByteReader h(image);
  const FileHeader file = FileHeader::Read(h);
  if (!h.ok() || file.magic != FileHeader::kMagic) return base::NewError("not an ELF image");
  if (file.fileClass != FileHeader::kClass64 || file.dataEncoding != FileHeader::kLittleEndian) {
    return base::NewError("not a 64-bit little-endian ELF image");
  }
  // Widened to 64 bits so that the product of two 16-bit fields, at most 65535 * 65535, cannot
  // overflow.
  const std::uint64_t shoff = file.shoff, shentsize = file.shentsize, shnum = file.shnum;
  // A larger entry size is accepted because it serves as the stride; a smaller one would make Read
  // run into the next entry.
  if (shentsize < SectionHeader::kSize || shnum == 0 || file.shstrndx >= shnum) {
    return base::NewError("malformed section header table");
  }
  // The first test keeps the subtraction from wrapping, where shoff plus the table size could
  // overflow. In an image of 1000 bytes, two 64-byte entries at 900 are refused, as 128 > 100.
  if (shoff > image.size() || shnum * shentsize > image.size() - shoff) {
    return base::NewError("section header table outside the image");
  }
  sections out;

  // Inside the table, as checked above.
  auto headerAt = [&](std::uint64_t i) {
    base::ByteReader c = readerAt(image, shoff + i * shentsize);
    return SectionHeader::Read(c);
  };
  auto contents = [&](const SectionHeader& s) -> bytes {
    // The size of a NOBITS section counts no bytes of the file, and compressed contents would be
    // decoded as if they were plain DWARF, so both count as empty.
    if (s.type == SectionHeader::kTypeNobits || (s.flags & SectionHeader::kFlagCompressed)) return {};
    if (s.offset > image.size() || s.size > image.size() - s.offset) return {};
    return image.subspan(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.size));
  };
  bytes names = contents(headerAt(file.shstrndx));
  bytes dynsym, dynstr;
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const SectionHeader s = headerAt(i);
    std::string_view n = textAt(names, s.name);
    bytes b = contents(s);
    if (s.type == SectionHeader::kTypeSymtab || s.type == SectionHeader::kTypeDynsym) {
      // headerAt does not test its index, and link comes straight from the file.
      bytes strs = s.link < shnum ? contents(headerAt(s.link)) : bytes();
      if (s.type == SectionHeader::kTypeSymtab) {
        out.symtab = b;
        out.symstr = strs;
      } else {
        dynsym = b;
        dynstr = strs;
      }
    } else if (n == ".debug_info") {
      out.info = b;
    } else if (n == ".debug_abbrev") {
      out.abbrev = b;
    } else if (n == ".debug_line") {
      out.line = b;
    } else if (n == ".debug_str") {
      out.str = b;
    } else if (n == ".debug_line_str") {
      out.lineStr = b;
    } else if (n == ".debug_str_offsets") {
      out.strOffsets = b;
    } else if (n == ".debug_addr") {
      out.addr = b;
    } else if (n == ".debug_rnglists") {
      out.rnglists = b;
    } else if (n == ".debug_ranges") {
      out.ranges = b;
    } else if (n == ".debug_aranges") {
      out.aranges = b;
    }
  }
  if (out.symtab.empty()) {
    // A stripped library keeps only its dynamic symbols.
    out.symtab = dynsym;
    // Both views move together: a symbol's name offset means nothing in another table's strings.
    out.symstr = dynstr;
  }
  return out;
}

// The function or object symbol whose extent holds addr; among several
// (aliases), a visible one before a hidden one, then a global one before a
// weak one before a local one, then the shortest name (the public one, not
// a suffixed internal one), then the first in byte order: never the order
// of the table, which differs between linkers (one keeps hidden symbols
// global, another makes them local and lists them otherwise).
std::string_view symbolName(const sections& s, std::uint64_t addr) {
  std::string_view best;
  // One more than the worst rank, 5 for a hidden local, so the first named candidate replaces the
  // empty best whatever its length.
  int bestRank = 6;
  const base::ByteReader table(s.symtab);
  // The difference cannot wrap, as off grows only while a whole record is left; a partial record
  // at the end is ignored. The walk does not stop at a match, since a later alias may be the
  // better one.
  for (std::size_t off = 0; s.symtab.size() - off >= Symbol::kSize; off += Symbol::kSize) {
    base::ByteReader c = table.at(off, Symbol::kSize);
    const Symbol sym = Symbol::Read(c);
    if (sym.type() != Symbol::kTypeObject && sym.type() != Symbol::kTypeFunction) continue;
    // An undefined symbol lives in another file, and the reserved indexes mark values not tied to
    // an ordinary section, such as absolute ones.
    if (sym.shndx == Symbol::kSectionUndefined || sym.shndx >= Symbol::kSectionReserved) continue;
    // The first test keeps the difference from wrapping. Value 0x1000 with size 0x20 holds 0x1000
    // to 0x101f; a symbol of size 0 holds nothing.
    if (addr < sym.value || addr - sym.value >= sym.size) continue;
    const unsigned bind = sym.bind();
    // Binding gives 0 to 2 and a visibility other than default adds 3, so visibility outweighs
    // binding: a visible local is 2, a hidden global 3, a hidden weak symbol 4.
    int rank = (bind == Symbol::kBindGlobal ? 0 : bind == Symbol::kBindWeak ? 1 : 2) +
               ((sym.other & Symbol::kVisibilityMask) != 0 ? 3 : 0);
    const std::string_view name = textAt(s.symstr, sym.name);
    if (name.empty()) continue;  // names nothing
    const bool better = rank != bestRank ? rank < bestRank
                        : name.size() != best.size() ? name.size() < best.size()
                                                     : name < best;
    if (better) {
      bestRank = rank;
      best = name;
    }
  }
  return best;
}

// --- DWARF ---------------------------------------------------------------------

using dwarf::kReservedLength;
using dwarf::OffsetSize;

// Passes on the length as read. Whether the read succeeded must be asked of c afterwards, before
// the length is used.
std::uint64_t unitLength(base::ByteReader& c, bool& dwarf64) {
  const dwarf::UnitLength u = dwarf::ReadUnitLength(c);
  dwarf64 = u.dwarf64;
  return u.length;
}

// Unit types of a version 5 unit header.
enum : std::uint8_t { kUnitCompile = 0x01, kUnitPartial = 0x03 };

// Tags and attributes are separate number spaces that share this enum: kTagEntryPoint and kAtName
// are both 0x03. Compare tags only with kTag values and attribute names only with kAt values.
enum : std::uint64_t {
  kTagCompileUnit = 0x11,
  kTagPartialUnit = 0x3c,
  kTagSubprogram = 0x2e,
  kTagInlined = 0x1d,
  kTagLexicalBlock = 0x0b,
  kTagNamespace = 0x39,
  kTagEntryPoint = 0x03,
  kTagClassType = 0x02,
  kTagStructureType = 0x13,
  kTagUnionType = 0x17,

  kAtSibling = 0x01,
  kAtName = 0x03,
  kAtStmtList = 0x10,
  kAtLowPc = 0x11,
  kAtHighPc = 0x12,
  kAtAbstractOrigin = 0x31,
  kAtSpecification = 0x47,
  kAtRanges = 0x55,
  kAtLinkageName = 0x6e,
  kAtStrOffsetsBase = 0x72,
  kAtAddrBase = 0x73,
  kAtRnglistsBase = 0x74,
  kAtMipsLinkageName = 0x2007,
  kAtGnuRangesBase = 0x2132,
  kAtGnuAddrBase = 0x2133,
};

// The form alone, with the unit's sizes, tells how many bytes a value takes. A form added here
// also needs its case in reader::read, or entries that use it cannot be read.
enum form : std::uint64_t {
  kFormAddr = 0x01, kFormBlock2 = 0x03, kFormBlock4 = 0x04, kFormData2 = 0x05, kFormData4 = 0x06,
  kFormData8 = 0x07, kFormString = 0x08, kFormBlock = 0x09, kFormBlock1 = 0x0a, kFormData1 = 0x0b,
  kFormFlag = 0x0c, kFormSdata = 0x0d, kFormStrp = 0x0e, kFormUdata = 0x0f, kFormRefAddr = 0x10,
  kFormRef1 = 0x11, kFormRef2 = 0x12, kFormRef4 = 0x13, kFormRef8 = 0x14, kFormRefUdata = 0x15,
  kFormIndirect = 0x16, kFormSecOffset = 0x17, kFormExprloc = 0x18, kFormFlagPresent = 0x19,
  kFormStrx = 0x1a, kFormAddrx = 0x1b, kFormRefSup4 = 0x1c, kFormStrpSup = 0x1d, kFormData16 = 0x1e,
  kFormLineStrp = 0x1f, kFormRefSig8 = 0x20, kFormImplicitConst = 0x21, kFormLoclistx = 0x22,
  kFormRnglistx = 0x23, kFormRefSup8 = 0x24, kFormStrx1 = 0x25, kFormStrx2 = 0x26, kFormStrx3 = 0x27,
  kFormStrx4 = 0x28, kFormAddrx1 = 0x29, kFormAddrx2 = 0x2a, kFormAddrx3 = 0x2b, kFormAddrx4 = 0x2c,
  kFormGnuAddrIndex = 0x1f01, kFormGnuStrIndex = 0x1f02, kFormGnuRefAlt = 0x1f20, kFormGnuStrpAlt = 0x1f21,
};

// What a field of a version 5 line header's directory or file entry holds.
enum : std::uint64_t { kLnctPath = 0x1, kLnctDirectoryIndex = 0x2 };

// Entries of a version 5 range list.
enum : std::uint8_t {
  kRleEndOfList = 0x00,
  kRleBaseAddressx = 0x01,
  kRleStartxEndx = 0x02,
  kRleStartxLength = 0x03,
  kRleOffsetPair = 0x04,
  kRleBaseAddress = 0x05,
  kRleStartEnd = 0x06,
  kRleStartLength = 0x07,
};

// One name and form pair. In an abbreviation the name is an attribute, in a version 5 line header
// a kind of content, and reader::read serves both. implicitConst has a meaning only with
// kFormImplicitConst.
struct attrSpec {
  std::uint64_t name, form;
  std::int64_t implicitConst;
};
// The shape shared by the entries that use one code. Tag 0 marks a code the table does not define,
// which is why loadAbbrevs refuses a stored tag of 0.
struct abbrev {
  std::uint64_t tag = 0;
  bool children = false;
  std::vector<attrSpec> attrs;
};

// One attribute value: a number, a position in the entry's bytes (blocks,
// inline strings) or an offset, as the form gives it.
struct value {
  // The form actually read: for kFormIndirect the one found in the entry, since address, string
  // and reference choose by it what u means.
  std::uint64_t form = 0;
  // Raw: an address, index, offset or number. Signed values are kept in two's complement, and
  // blocks leave it 0.
  std::uint64_t u = 0;
  std::string_view s;  // DW_FORM_string
};

// What is needed to decode the entries of one unit. offset, end and dieStart are positions in
// .debug_info, so they compare directly with the position of a reader made by readerAt.
struct unit {
  std::uint64_t offset = 0;  // of the unit header in .debug_info
  std::uint64_t end = 0;     // one past the unit
  std::uint64_t dieStart = 0;
  std::uint16_t version = 0;
  std::uint8_t addrSize = 8;
  bool dwarf64 = false;
  std::vector<abbrev> abbrevs;  // by code; code 0 unused
  // From the unit's own entry.
  std::uint64_t lowPc = 0, strOffsetsBase = 0, addrBase = 0, rnglistsBase = 0, stmtList = 0;
  // Needed because a stmtList of 0 is a valid offset, that of the first line program.
  bool haveStmtList = false;
};

// Decodes DWARF on demand and keeps nothing between calls but a reference to the sections, which
// must outlive it. Lookup calls unitFor, then loadUnit, and hands that unit to innermostFunction,
// nameOf and lineFor.
class reader {
 public:
  explicit reader(const sections& s) : s_(s) {}

  // Reads the header, then the abbreviations, then the unit's own entry: each step needs the sizes
  // or tables of the one before. off must be the start of a unit header.
  base::Result<unit> loadUnit(std::uint64_t off) {
    unit u;
    base::ByteReader c = readerAt(s_.info, off);
    std::uint64_t len = unitLength(c, u.dwarf64);
    // ok() is asked first, as pos() means something only on a working reader. The reserved range
    // applies to 32-bit lengths; after the escape, only the section bounds the length.
    if (!c.ok() || (!u.dwarf64 && len >= kReservedLength) || len > s_.info.size() - c.pos()) {
      return base::NewError("unit outside .debug_info");
    }
    u.offset = off;
    u.end = c.pos() + len;
    u.version = c.u16();
    if (u.version < 2 || u.version > 5) return base::NewError("unit of an unknown version");
    std::uint64_t abbrevOff = 0;
    if (u.version >= 5) {
      std::uint8_t type = c.u8();
      u.addrSize = c.u8();
      abbrevOff = c.fixed(OffsetSize(u.dwarf64));
      // Full and partial units only.
      if (type != kUnitCompile && type != kUnitPartial) return base::NewError("not a compilation unit");
    } else {
      // Up to version 4 the address size follows the abbreviation offset; in version 5 it comes
      // before it, after the unit type.
      abbrevOff = c.fixed(OffsetSize(u.dwarf64));
      u.addrSize = c.u8();
    }
    // indexedAddress divides by addrSize, so no unit may leave here with a size of 0.
    if (!c.ok() || (u.addrSize != 4 && u.addrSize != 8)) return base::NewError("malformed unit header");
    u.dieStart = c.pos();
    base::Result<std::vector<abbrev>> abbrevs = loadAbbrevs(abbrevOff);
    if (!abbrevs.ok()) return abbrevs.error();
    u.abbrevs = std::move(abbrevs).value();

    // The unit's own entry: the bases the other entries' values need.
    base::ByteReader d = readerAt(s_.info, u.dieStart);
    const abbrev* a = code(u, d);
    if (!a || (a->tag != kTagCompileUnit && a->tag != kTagPartialUnit)) {
      return base::NewError("unit without its own entry");
    }
    // Kept until the loop is done: a low pc given as an index needs addrBase, which may come later
    // in the same entry.
    std::optional<value> low;
    for (const attrSpec& at : a->attrs) {
      value v = read(u, d, at);
      if (!d.ok()) return base::NewError("unit entry outside the unit");
      switch (at.name) {
        case kAtLowPc: low = v; break;
        case kAtStrOffsetsBase: u.strOffsetsBase = v.u; break;
        case kAtAddrBase: case kAtGnuAddrBase: u.addrBase = v.u; break;
        case kAtRnglistsBase: case kAtGnuRangesBase: u.rnglistsBase = v.u; break;
        case kAtStmtList: u.stmtList = v.u; u.haveStmtList = true; break;
        default: break;
      }
    }
    if (low) u.lowPc = address(u, *low);
    return u;
  }

  // The unit that holds addr, by .debug_aranges, or without that table by
  // the ranges of every unit's own entry.
  std::optional<std::uint64_t> unitFor(std::uint64_t addr) {
    // A table that is present decides alone: for an address it does not list there is no walk over
    // the units.
    if (!s_.aranges.empty()) {
      base::ByteReader c(s_.aranges);
      while (c.ok() && !c.atEnd()) {
        std::size_t start = c.pos();
        bool is64 = false;
        std::uint64_t len = unitLength(c, is64);
        if (!c.ok() || len > c.size() - c.pos()) break;
        std::size_t next = c.pos() + static_cast<std::size_t>(len);
        c.u16();  // version
        std::uint64_t infoOff = c.fixed(OffsetSize(is64));
        std::uint8_t asize = c.u8();
        c.u8();  // segment selector size
        if (!c.ok() || (asize != 4 && asize != 8)) break;
        std::size_t tuple = 2 * asize;
        // The tuples are aligned to their own size, counted from the start of this set and not of
        // the section. With 32-bit offsets and 8-byte addresses the header takes 4 + 2 + 4 + 1 + 1
        // = 12 bytes, and (12 + 15) / 16 * 16 = 16 steps over 4 bytes of padding.
        c.seek(start + (c.pos() - start + tuple - 1) / tuple * tuple);
        while (c.ok() && c.pos() + tuple <= next) {
          std::uint64_t a = c.fixed(asize), n = c.fixed(asize);
          if (a == 0 && n == 0) break;
          // A range at address 0 is code the linker discarded.
          if (a != 0 && addr >= a && addr - a < n) return infoOff;
        }
        // Goes by the set's length, so whatever follows the closing zero pair is passed over too.
        c.seek(next);
      }
      return std::nullopt;
    }
    for (std::uint64_t off = 0; off < s_.info.size();) {
      base::ByteReader c = readerAt(s_.info, off);
      bool is64 = false;
      std::uint64_t len = unitLength(c, is64);
      if (!c.ok() || len > s_.info.size() - c.pos()) break;
      std::uint64_t next = c.pos() + len;
      // next comes from the length alone, so a unit that loadUnit refuses, such as a type unit, is
      // stepped over and the search goes on.
      if (base::Result<unit> loaded = loadUnit(off); loaded.ok()) {
        const unit& u = loaded.value();
        base::ByteReader d = readerAt(s_.info, u.dieStart);
        const abbrev* a = code(u, d);
        if (a && covers(u, d, *a, addr)) return off;
      }
      off = next;
    }
    return std::nullopt;
  }

  // Reads the entry at d (its abbreviation already read) and tells whether
  // its ranges hold addr; d ends after the entry. Fills sibling when the
  // entry names one, and hasRanges when it has any.
  bool covers(const unit& u, base::ByteReader& d, const abbrev& a, std::uint64_t addr,
              std::uint64_t* sibling = nullptr, bool* hasRanges = nullptr) {
    // Collected first and judged after the loop: the attributes may come in any order, and d has
    // to pass all of them in any case.
    std::optional<value> low, high, ranges;
    for (const attrSpec& at : a.attrs) {
      value v = read(u, d, at);
      if (at.name == kAtLowPc) low = v;
      else if (at.name == kAtHighPc) high = v;
      else if (at.name == kAtRanges) ranges = v;
      else if (at.name == kAtSibling && sibling) *sibling = u.offset + v.u;
    }
    if (!d.ok()) return false;
    // Set also when the ranges do not hold addr. innermostFunction looks inside a code entry
    // without ranges, but not inside one whose ranges exclude addr.
    if (hasRanges) *hasRanges = (low && high) || ranges;
    if (low && high) {
      std::uint64_t lo = address(u, *low);
      // A high pc is an end address in an address form and a length in a constant one: low 0x1000
      // with the constant 0x40 covers 0x1000 to 0x103f.
      std::uint64_t hi = isAddressForm(high->form) ? address(u, *high) : lo + high->u;
      return lo != 0 && addr >= lo && addr < hi;  // at 0: discarded by the linker
    }
    if (ranges) return inRanges(u, *ranges, addr);
    return false;
  }

  // Reads an entry's code and leaves d at its first attribute value. Null for code 0 (the null
  // entry that ends a list of children), for a code past the table and for a gap in it. The result
  // points into u.abbrevs, so u must outlive it.
  const abbrev* code(const unit& u, base::ByteReader& d) {
    std::uint64_t c = d.uleb();
    if (!d.ok() || c == 0 || c >= u.abbrevs.size() || u.abbrevs[c].tag == 0) return nullptr;
    return &u.abbrevs[c];
  }

  // Decodes one value and leaves d just after it. The size has to be right even for values that no
  // caller uses, because the next attribute starts where this one ends. Failure shows only in the
  // state of d, which the caller must test.
  value read(const unit& u, base::ByteReader& d, const attrSpec& at) {
    value v;
    v.form = at.form;
    const std::size_t offSize = OffsetSize(u.dwarf64);
    std::uint64_t f = at.form;
    // The real form stands in front of the value and may be indirect again. If it still is after
    // four hops, the switch falls to default and fails d.
    for (int hops = 0; f == kFormIndirect && hops < 4; ++hops) v.form = f = d.uleb();
    switch (f) {
      case kFormAddr: v.u = d.fixed(u.addrSize); break;
      case kFormData1: case kFormRef1: case kFormFlag: case kFormStrx1: case kFormAddrx1: v.u = d.u8(); break;
      case kFormData2: case kFormRef2: case kFormStrx2: case kFormAddrx2: v.u = d.u16(); break;
      case kFormStrx3: case kFormAddrx3: v.u = d.fixed(3); break;
      case kFormData4: case kFormRef4: case kFormStrx4: case kFormAddrx4: case kFormRefSup4: v.u = d.u32(); break;
      case kFormData8: case kFormRef8: case kFormRefSig8: case kFormRefSup8: v.u = d.u64(); break;
      case kFormData16: d.skip(16); break;
      case kFormSdata: v.u = static_cast<std::uint64_t>(d.sleb()); break;
      case kFormUdata: case kFormRefUdata: case kFormStrx: case kFormAddrx: case kFormLoclistx:
      case kFormRnglistx: case kFormGnuAddrIndex: case kFormGnuStrIndex: v.u = d.uleb(); break;
      case kFormStrp: case kFormLineStrp: case kFormSecOffset: case kFormStrpSup: case kFormGnuRefAlt:
      case kFormGnuStrpAlt: v.u = d.fixed(offSize); break;
      // The size of an address in version 2, of an offset from version 3 on.
      case kFormRefAddr: v.u = d.fixed(u.version <= 2 ? u.addrSize : offSize); break;
      case kFormString: v.s = d.cstr(); break;
      case kFormBlock1: d.skip(d.u8()); break;
      case kFormBlock2: d.skip(d.u16()); break;
      case kFormBlock4: d.skip(d.u32()); break;
      case kFormBlock: case kFormExprloc: d.skip(d.uleb()); break;
      case kFormFlagPresent: v.u = 1; break;
      // Takes no bytes from d: the value was stored in the abbreviation.
      case kFormImplicitConst: v.u = static_cast<std::uint64_t>(at.implicitConst); break;
      default: d.fail(); break;  // a form of unknown size: nothing after it can be read
    }
    return v;
  }

  static bool isAddressForm(std::uint64_t f) {
    return f == kFormAddr || f == kFormAddrx || f == kFormAddrx1 || f == kFormAddrx2 || f == kFormAddrx3 ||
           f == kFormAddrx4 || f == kFormGnuAddrIndex;
  }

  // Any form other than kFormAddr is taken as an index into .debug_addr.
  std::uint64_t address(const unit& u, const value& v) {
    if (v.form == kFormAddr) return v.u;
    return indexedAddress(u, v.u);
  }
  std::uint64_t indexedAddress(const unit& u, std::uint64_t index) {
    // Bounds the index before the multiplication, which could otherwise wrap back into the
    // section. The exact end is left to the reader, since addrBase is added on top. Failure gives
    // 0, which the range tests take as a start that holds no code.
    if (index > s_.addr.size() / u.addrSize) return 0;
    base::ByteReader c = readerAt(s_.addr, u.addrBase + index * u.addrSize);
    std::uint64_t a = c.fixed(u.addrSize);
    return c.ok() ? a : 0;
  }

  // Indexed forms take two steps: the index selects an offset in .debug_str_offsets, and that
  // offset selects the text in .debug_str. With base 8, 4-byte offsets and index 3, the offset is
  // read at 8 + 3 * 4 = 20. A form not listed, such as one for a supplementary file, gives an
  // empty name.
  std::string_view string(const unit& u, const value& v) {
    switch (v.form) {
      case kFormString: return v.s;
      case kFormStrp: return textAt(s_.str, v.u);
      case kFormLineStrp: return textAt(s_.lineStr, v.u);
      case kFormStrx: case kFormStrx1: case kFormStrx2: case kFormStrx3: case kFormStrx4:
      case kFormGnuStrIndex: {
        const std::size_t offSize = OffsetSize(u.dwarf64);
        if (v.u > s_.strOffsets.size() / offSize) return {};
        base::ByteReader c = readerAt(s_.strOffsets, u.strOffsetsBase + v.u * offSize);
        std::uint64_t off = c.fixed(offSize);
        return c.ok() ? textAt(s_.str, off) : std::string_view();
      }
      default: return {};
    }
  }

  // The name of the entry at off (in .debug_info): its linkage name, else
  // the name of the entry it specifies or is an instance of, else its own.
  std::string_view nameOf(const unit& home, std::uint64_t off, int depth = 0) {
    // The links between entries come from the input and may form a circle. Depths 0 to 8 are
    // followed, and the next call returns empty.
    if (depth > 8) return {};
    const unit* u = &home;
    std::optional<unit> other;
    // An entry can be decoded only with the abbreviations and bases of its own unit, so an offset
    // outside home's entries needs that unit loaded. other owns it while u points to it; the names
    // returned point into the sections and outlive it.
    if (off < home.dieStart || off >= home.end) {
      base::Result<unit> holding = unitHolding(off);
      if (!holding.ok()) return {};
      other = std::move(holding).value();
      u = &*other;
    }
    base::ByteReader d = readerAt(s_.info, off);
    const abbrev* a = code(*u, d);
    if (!a) return {};
    // Both wait for the end of the entry, since a linkage name, which wins at once, may follow
    // them.
    std::string_view name, referenced;
    for (const attrSpec& at : a->attrs) {
      value v = read(*u, d, at);
      if (!d.ok()) return {};
      switch (at.name) {
        case kAtLinkageName:
        case kAtMipsLinkageName: {
          std::string_view s = string(*u, v);
          if (!s.empty()) return s;
          break;
        }
        case kAtName:
          name = string(*u, v);
          break;
        case kAtSpecification:
        case kAtAbstractOrigin: {
          base::Result<std::uint64_t> target = reference(*u, v);
          // Leaves only the switch: an entry whose reference cannot be resolved may still be named
          // by its other attributes.
          if (!target.ok()) break;
          std::string_view s = nameOf(*u, target.value(), depth + 1);
          if (!s.empty()) referenced = s;
          break;
        }
        default:
          break;
      }
    }
    return referenced.empty() ? name : referenced;
  }

  // The innermost function entry (subprogram or inlined instance) of the
  // unit that holds addr, as an offset in .debug_info.
  std::optional<std::uint64_t> innermostFunction(const unit& u, std::uint64_t addr) {
    // Walks the tree in stored order. depth counts the open lists of children: the unit's own
    // entry is at 0, its children at 1. A nested function that holds addr overwrites found, so the
    // last one found is the innermost.
    base::ByteReader d = readerAt(s_.info, u.dieStart);
    std::optional<std::uint64_t> found;
    int depth = 0;
    int foundDepth = -1;
    // Per depth: whether the entries there lie inside a function, where a
    // local class (a lambda's) holds the code of its member functions.
    std::vector<bool> inCode{false};
    while (d.ok() && d.pos() < u.end) {
      std::uint64_t at = d.pos();
      std::uint64_t c = d.uleb();
      if (!d.ok()) break;
      if (c == 0) {
        // A null entry closes a list of children. For a function found at depth 1 the children are
        // at 2; the null entry after them brings depth back to 1 and ends the walk. Until
        // something is found foundDepth is -1, and only the second test can end it.
        if (--depth <= foundDepth || depth <= 0) break;  // left the found entry, or the unit
        continue;
      }
      if (c >= u.abbrevs.size() || u.abbrevs[c].tag == 0) break;
      const abbrev& a = u.abbrevs[c];
      std::uint64_t sibling = 0;
      bool hasRanges = false;
      // Called for entries of every tag, as it is also what moves d to the next entry.
      bool holds = covers(u, d, a, addr, &sibling, &hasRanges);
      if (!d.ok()) break;
      bool isFunction = a.tag == kTagSubprogram || a.tag == kTagInlined || a.tag == kTagEntryPoint;
      if (isFunction && holds) {
        found = at;
        foundDepth = depth;
      }
      // An entry without children has no null entry to close, so depth stays as it is.
      if (!a.children) continue;
      // Descend where a function holding addr may lie: the unit, namespaces,
      // and code entries that hold addr or name no ranges (a block may
      // leave them to its contents). Anything else is passed over.
      bool code = isFunction || a.tag == kTagLexicalBlock;
      bool localClass = inCode[static_cast<std::size_t>(depth)] &&
                        (a.tag == kTagStructureType || a.tag == kTagClassType || a.tag == kTagUnionType);
      bool descend = a.tag == kTagCompileUnit || a.tag == kTagPartialUnit || a.tag == kTagNamespace ||
                     localClass || (code && (holds || !hasRanges));
      if (descend) {
        bool childInCode = inCode[static_cast<std::size_t>(depth)] || code;
        ++depth;
        // The slot for this depth may still hold the flag of an earlier subtree, so it is written
        // again on each descent, and deeper ones are dropped.
        inCode.resize(static_cast<std::size_t>(depth) + 1);
        inCode[static_cast<std::size_t>(depth)] = childInCode;
      } else if (sibling > at && sibling < u.end) {
        // The sibling was required to lie ahead of this entry, so a reference pointing backwards
        // cannot make the walk loop.
        d.seek(sibling);
      } else if (skipChildren(u, d)) {
        break;
      }
    }
    return found;
  }

  struct fileLine {
    std::string file;
    int line = 0;
  };

  // File and line of addr from the line program at off of .debug_line.
  base::Result<fileLine> lineFor(const unit& u, std::uint64_t off, std::uint64_t addr) {
    base::ByteReader c = readerAt(s_.line, off);
    const dwarf::UnitLength len = dwarf::ReadUnitLength(c);
    if (!c.ok() || len.length > c.remaining()) return base::NewError("line program out of bounds");
    // Limits the reads to this one program. programStart is a position in this reader, so
    // RunLineProgram has to be given the same one.
    base::ByteReader program = c.sub(static_cast<std::size_t>(len.length));
    base::Result<dwarf::LineProgramHeader> header = dwarf::ReadLineProgramHeader(program, len.dwarf64, 5);
    if (!header.ok()) return header.error();
    dwarf::LineProgramHeader& h = header.value();
    if (h.version >= 5) {
      unit lu;  // forms in the header are read with the line table's sizes
      lu.version = h.version;
      lu.addrSize = h.addrSize;
      lu.dwarf64 = len.dwarf64;
      // The line table has no such base of its own, so indexed names use that of the unit in
      // .debug_info.
      lu.strOffsetsBase = u.strOffsetsBase;
      auto table = [&](bool isDirs) {
        std::uint8_t nFormats = program.u8();
        std::vector<attrSpec> formats;
        // The braces matter: they evaluate their elements from left to right, so the content type
        // is read before the form.
        for (std::uint8_t i = 0; i < nFormats && program.ok(); ++i)
          formats.push_back({program.uleb(), program.uleb(), 0});
        std::uint64_t count = program.uleb();
        for (std::uint64_t i = 0; i < count && program.ok(); ++i) {
          dwarf::LineFile e;
          for (const attrSpec& f : formats) {
            // Fields of other kinds are read as well, to reach the next one.
            value v = read(lu, program, f);
            if (f.name == kLnctPath) e.name = string(lu, v);
            else if (f.name == kLnctDirectoryIndex) e.dir = v.u;
          }
          if (isDirs) h.dirs.push_back(e.name);
          else h.files.push_back(e);
        }
      };
      // Directories lie before files in the header, so the order of these calls is fixed. Where
      // they leave the reader does not matter to RunLineProgram, which seeks to programStart.
      table(true);
      table(false);
      if (!program.ok()) return base::NewError("malformed line program: file table");
    }

    // The row that covers addr is the last one at or before it within a
    // sequence that ends after it.
    bool haveRow = false, found = false;
    dwarf::LineRow last, hit;
    base::Error err = dwarf::RunLineProgram(program, h, [&](const dwarf::LineRow& r) {
      if (haveRow && last.address <= addr && addr < r.address) {
        found = true;
        hit = last;
        return false;
      }
      // The row that ends a sequence starts no range, so a gap before the next sequence gets no
      // line.
      haveRow = !r.endSequence;
      last = r;
      return true;
    });
    // Stopping from the callback is not an error, so err matters only when nothing was found.
    if (!found) return err ? err : base::NewError("no line for the address");
    // The file number comes from the program and may lie past the table; the line must be positive
    // and fit the int it is returned in.
    if (hit.file >= h.files.size() || hit.line <= 0 || hit.line > 0x7fffffff) {
      return base::NewError("no line for the address");
    }
    const dwarf::LineFile& f = h.files[hit.file];
    if (f.name.empty()) return base::NewError("no line for the address");
    return fileLine{dwarf::LinePath(h, f), static_cast<int>(hit.line)};
  }

 private:
  base::Result<std::vector<abbrev>> loadAbbrevs(std::uint64_t off) {
    // Codes index the vector directly, so one huge code would force a huge allocation. The limit
    // keeps it to 1048576 entries.
    constexpr std::uint64_t kMaxCode = 1 << 20;
    base::ByteReader c = readerAt(s_.abbrev, off);
    std::vector<abbrev> out;
    for (;;) {
      std::uint64_t code = c.uleb();
      if (!c.ok()) return base::NewError("abbreviations outside .debug_abbrev");
      if (code == 0) return out;
      if (code >= kMaxCode) return base::NewError("abbreviation code out of range");
      abbrev a;
      a.tag = c.uleb();
      a.children = c.u8() != 0;
      for (;;) {
        std::uint64_t name = c.uleb(), form = c.uleb();
        // This constant follows the form in the table itself and must be consumed here, or the
        // next pair would start at the wrong byte.
        std::int64_t implicitConst = form == kFormImplicitConst ? c.sleb() : 0;
        if (!c.ok()) return base::NewError("abbreviations outside .debug_abbrev");
        if (name == 0 && form == 0) break;
        a.attrs.push_back({name, form, implicitConst});
      }
      if (a.tag == 0) return base::NewError("abbreviation without a tag");
      // A first code of 3 makes the vector 4 long and leaves 0 to 2 with tag 0, which lookups
      // treat as undefined. A code defined twice keeps the later definition.
      if (out.size() <= code) out.resize(code + 1);
      out[code] = std::move(a);
    }
  }

  // Passes over the children of the entry just read.
  base::Error skipChildren(const unit& u, base::ByteReader& d) {
    // Starts inside the list of children, hence 1. Nothing gives the size of an entry, so each
    // attribute is decoded to find the next one; innermostFunction comes here only without a
    // usable sibling offset. On success d stands after the null entry that closes the list.
    int depth = 1;
    while (depth > 0 && d.ok() && d.pos() < u.end) {
      std::uint64_t c = d.uleb();
      if (c == 0) {
        --depth;
        continue;
      }
      if (c >= u.abbrevs.size() || u.abbrevs[c].tag == 0) return base::NewError("unknown abbreviation code");
      const abbrev& a = u.abbrevs[c];
      for (const attrSpec& at : a.attrs) read(u, d, at);
      if (a.children) ++depth;
    }
    if (!d.ok() || depth != 0) return base::NewError("entries outside their unit");
    return nullptr;
  }

  base::Result<std::uint64_t> reference(const unit& u, const value& v) {
    switch (v.form) {
      // These count from the unit's header, kFormRefAddr from the start of the section: in a unit
      // at 0x100 the value 0x2b means 0x12b.
      case kFormRef1: case kFormRef2: case kFormRef4: case kFormRef8: case kFormRefUdata:
        return u.offset + v.u;
      case kFormRefAddr:
        return v.u;
      default:
        return base::NewError("reference into another file");  // supplementary, type units
    }
  }

  base::Result<unit> unitHolding(std::uint64_t off) {
    // Steps from header to header by length until a unit ends after off, and loads only that one.
    for (std::uint64_t at = 0; at < s_.info.size();) {
      base::ByteReader c = readerAt(s_.info, at);
      bool is64 = false;
      std::uint64_t len = unitLength(c, is64);
      if (!c.ok() || len > s_.info.size() - c.pos()) break;
      std::uint64_t next = c.pos() + len;
      if (off < next) {
        if (off <= at) return base::NewError("reference to a unit header");
        base::Result<unit> u = loadUnit(at);
        // An offset within the header names no entry; header bytes would be taken for an
        // abbreviation code.
        if (u.ok() && off < u.value().dieStart) return base::NewError("reference to a unit header");
        return u;
      }
      at = next;
    }
    return base::NewError("reference outside .debug_info");
  }

  bool inRanges(const unit& u, const value& v, std::uint64_t addr) {
    // The version selects both section and encoding: from 5 on, entries that begin with a kind
    // byte in .debug_rnglists, before that plain pairs of addresses in .debug_ranges.
    if (u.version >= 5) {
      std::uint64_t off = v.u;
      // The index selects an entry in a table of offsets at rnglistsBase, and that offset counts
      // from the same base. With base 12, index 2 and 4-byte offsets, it is read at 20; if it is
      // 0x30, the list starts at 0x3c.
      if (v.form == kFormRnglistx) {
        const std::size_t offSize = OffsetSize(u.dwarf64);
        if (v.u > s_.rnglists.size() / offSize) return false;
        base::ByteReader c = readerAt(s_.rnglists, u.rnglistsBase + v.u * offSize);
        off = u.rnglistsBase + c.fixed(offSize);
        if (!c.ok()) return false;
      }
      base::ByteReader c = readerAt(s_.rnglists, off);
      // Offset pairs count from the unit's low pc until an entry in the list sets another base.
      std::uint64_t base = u.lowPc;
      while (c.ok()) {
        std::uint8_t kind = c.u8();
        std::uint64_t lo = 0, hi = 0;
        switch (kind) {
          case kRleEndOfList: return false;
          // continue goes on with the while loop: a base entry holds no range to test.
          case kRleBaseAddressx: base = indexedAddress(u, c.uleb()); continue;
          case kRleStartxEndx: lo = indexedAddress(u, c.uleb()); hi = indexedAddress(u, c.uleb()); break;
          case kRleStartxLength: lo = indexedAddress(u, c.uleb()); hi = lo + c.uleb(); break;
          // With base 0x1000, the pair 0x20 and 0x30 covers 0x1020 to 0x102f.
          case kRleOffsetPair: lo = base + c.uleb(); hi = base + c.uleb(); break;
          case kRleBaseAddress: base = c.fixed(u.addrSize); continue;
          case kRleStartEnd: lo = c.fixed(u.addrSize); hi = c.fixed(u.addrSize); break;
          case kRleStartLength: lo = c.fixed(u.addrSize); hi = lo + c.uleb(); break;
          // The operands of an unknown kind have an unknown size, so the rest of the list cannot
          // be read.
          default: return false;
        }
        // ok() is asked after the operands, so an entry cut short never matches.
        if (c.ok() && lo != 0 && addr >= lo && addr < hi) return true;
      }
      return false;
    }
    base::ByteReader c = readerAt(s_.ranges, v.u);
    const std::uint64_t maxAddr = u.addrSize == 8 ? ~std::uint64_t{0} : 0xffffffffu;
    std::uint64_t base = u.lowPc;
    while (c.ok()) {
      std::uint64_t lo = c.fixed(u.addrSize), hi = c.fixed(u.addrSize);
      // The closing pair is recognised by its stored zeros, before any base is added.
      if (!c.ok() || (lo == 0 && hi == 0)) return false;
      // A start with all bits set, in the unit's address size, is no range: its second value
      // becomes the base of the pairs after it.
      if (lo == maxAddr) {
        base = hi;
        continue;
      }
      if (base + lo != 0 && addr >= base + lo && addr < base + hi) return true;
    }
    return false;
  }

  const sections& s_;
};

}  // namespace

// Takes what each source can give: function, file and line from DWARF, then a symbol if there is
// no function name yet. A failed step leaves its fields as they were, so the result may be partly
// or wholly empty. addr is compared directly with the addresses stored in the image, so a load
// offset must be subtracted beforehand.
Location Lookup(std::span<const unsigned char> image, std::uint64_t addr) {
  Location loc;
  base::Result<sections> found = readSections(image);
  if (!found.ok()) return loc;
  const sections& s = found.value();
  // r refers to s, which lies in found, so found has to stay alive for all calls below.
  reader r(s);
  std::optional<std::uint64_t> off;
  if (!s.info.empty() && !s.abbrev.empty()) off = r.unitFor(addr);
  if (off) {
    if (base::Result<unit> loaded = r.loadUnit(*off); loaded.ok()) {
      const unit& u = loaded.value();
      if (std::optional<std::uint64_t> fn = r.innermostFunction(u, addr)) loc.function = r.nameOf(u, *fn);
      // Does not depend on the function: file and line may be known where no entry names one.
      if (u.haveStmtList) {
        if (base::Result<reader::fileLine> at = r.lineFor(u, u.stmtList, addr); at.ok()) {
          loc.file = std::move(at.value().file);
          loc.line = at.value().line;
        }
      }
    }
  }
  // Reached as well when DWARF gave a file and line but no name.
  if (loc.function.empty()) loc.function = symbolName(s, addr);
  return loc;
}

}  // namespace image::elf

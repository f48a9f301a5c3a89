#pragma once
// The on-disk layout of the PE/COFF structures that this program reads:
// named offsets and sizes, and records decoded field by field from a
// base::ByteReader (never by casting the bytes). Every Read consumes exactly
// the record's kSize bytes, or fails the reader. Where a record's in-memory
// form has no padding, its size is asserted to be the on-disk size, so that
// a field added or dropped shows at compile time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/byte_reader.h"

namespace image {

// A name field of eight bytes, as the record holds it.
using NameField = std::array<std::uint8_t, 8>;

inline NameField ReadNameField(base::ByteReader& r) {
  NameField f{};
  std::span<const std::uint8_t> b = r.bytes(f.size());
  for (std::size_t i = 0; i < b.size(); ++i) f[i] = b[i];
  return f;
}

// The text of a NUL-padded name field, a view into the field.
inline std::string_view NameText(const NameField& f) {
  base::ByteReader r(f);
  return r.paddedText(f.size());
}

// --- MS-DOS header: only its signature and the offset of the PE header -------

struct DosHeader {
  static constexpr std::size_t kSize = 64;
  static constexpr std::uint16_t kMagic = 0x5A4D;  // "MZ"
  static constexpr std::size_t kMagicOffset = 0;
  static constexpr std::size_t kNewHeaderOffset = 0x3C;  // e_lfanew
};

// --- PE signature and COFF file header ---------------------------------------

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::size_t kPeSignatureSize = 4;

struct FileHeader {
  std::uint16_t machine;
  std::uint16_t numberOfSections;
  std::uint32_t timeDateStamp;
  std::uint32_t pointerToSymbolTable;
  std::uint32_t numberOfSymbols;
  std::uint16_t sizeOfOptionalHeader;
  std::uint16_t characteristics;

  static constexpr std::size_t kSize = 20;
  static FileHeader Read(base::ByteReader& r) {
    FileHeader h;
    h.machine = r.u16();
    h.numberOfSections = r.u16();
    h.timeDateStamp = r.u32();
    h.pointerToSymbolTable = r.u32();
    h.numberOfSymbols = r.u32();
    h.sizeOfOptionalHeader = r.u16();
    h.characteristics = r.u16();
    return h;
  }
};
static_assert(sizeof(FileHeader) == FileHeader::kSize);

// --- Optional header: the fields read, at their offsets in either format -----

struct OptionalHeaderLayout {
  std::uint16_t magic;
  std::size_t imageBase;            // offset of ImageBase
  std::size_t imageBaseSize;        // its width: 4 or 8 bytes
  std::size_t numberOfRvaAndSizes;  // offset of the count of data directories
  std::size_t dataDirectories;      // offset of the first data directory
};
constexpr OptionalHeaderLayout kPe32{0x10B, 28, 4, 92, 96};
constexpr OptionalHeaderLayout kPe32Plus{0x20B, 24, 8, 108, 112};

struct OptionalHeader {
  static constexpr std::size_t kMagicOffset = 0;
  // The same in both formats.
  static constexpr std::size_t kSizeOfImageOffset = 56;
  static constexpr std::size_t kSizeOfHeadersOffset = 60;
  static constexpr std::size_t kCheckSumOffset = 64;
  static constexpr std::size_t kCheckSumSize = 4;

  // The layout of the format with this magic; null for an unknown one.
  static constexpr const OptionalHeaderLayout* LayoutOf(std::uint16_t magic) {
    return magic == kPe32.magic ? &kPe32 : magic == kPe32Plus.magic ? &kPe32Plus : nullptr;
  }
};

// Entries of the optional header's data directory table.
enum DataDirectoryIndex : std::uint32_t {
  kExportDirectory = 0,
  kResourceDirectory = 2,
  kCertificateTableDirectory = 4,  // "security": its address is a file offset, not an RVA
};

struct DataDirectory {
  std::uint32_t virtualAddress;
  std::uint32_t size;

  static constexpr std::size_t kSize = 8;
  static DataDirectory Read(base::ByteReader& r) {
    DataDirectory d;
    d.virtualAddress = r.u32();
    d.size = r.u32();
    return d;
  }
};
static_assert(sizeof(DataDirectory) == DataDirectory::kSize);

// --- Section table -------------------------------------------------------------

struct SectionHeader {
  NameField name;  // NUL-padded, or "/n": offset n in the string table
  std::uint32_t virtualSize;
  std::uint32_t virtualAddress;
  std::uint32_t sizeOfRawData;
  std::uint32_t pointerToRawData;
  std::uint32_t pointerToRelocations;
  std::uint32_t pointerToLinenumbers;
  std::uint16_t numberOfRelocations;
  std::uint16_t numberOfLinenumbers;
  std::uint32_t characteristics;

  static constexpr std::size_t kSize = 40;
  static SectionHeader Read(base::ByteReader& r) {
    SectionHeader s;
    s.name = ReadNameField(r);
    s.virtualSize = r.u32();
    s.virtualAddress = r.u32();
    s.sizeOfRawData = r.u32();
    s.pointerToRawData = r.u32();
    s.pointerToRelocations = r.u32();
    s.pointerToLinenumbers = r.u32();
    s.numberOfRelocations = r.u16();
    s.numberOfLinenumbers = r.u16();
    s.characteristics = r.u32();
    return s;
  }
};
static_assert(sizeof(SectionHeader) == SectionHeader::kSize);

// --- COFF symbol table -----------------------------------------------------------

struct Symbol {
  // The name: up to eight characters in place, or (first word zero) an
  // offset into the string table that follows the symbols.
  NameField name;
  std::uint32_t value;
  std::uint16_t sectionNumber;  // 1-based; 0 and the negative ones name no section
  std::uint16_t type;
  std::uint8_t storageClass;
  std::uint8_t numberOfAuxSymbols;  // records of 18 bytes that follow this one

  static constexpr std::size_t kSize = 18;
  static constexpr std::uint16_t kComplexTypeMask = 0xf0;
  static constexpr std::uint16_t kTypeFunction = 0x20;  // complex type "function"
  static constexpr std::uint8_t kClassExternal = 2;
  static constexpr std::uint8_t kClassStatic = 3;
  static Symbol Read(base::ByteReader& r) {
    Symbol s;
    s.name = ReadNameField(r);
    s.value = r.u32();
    s.sectionNumber = r.u16();
    s.type = r.u16();
    s.storageClass = r.u8();
    s.numberOfAuxSymbols = r.u8();
    return s;
  }
  bool hasLongName() const { return nameWord(0) == 0; }
  std::uint32_t longNameOffset() const { return nameWord(4); }

 private:
  std::uint32_t nameWord(std::size_t off) const { return base::ByteReader(name).at(off, 4).u32(); }
};
// 18 bytes on disk; the struct adds tail padding after its last field.
static_assert(offsetof(Symbol, numberOfAuxSymbols) + 1 == Symbol::kSize);

// --- Export directory ------------------------------------------------------------

struct ExportDirectory {
  std::uint32_t characteristics;
  std::uint32_t timeDateStamp;
  std::uint16_t majorVersion;
  std::uint16_t minorVersion;
  std::uint32_t name;
  std::uint32_t base;
  std::uint32_t numberOfFunctions;
  std::uint32_t numberOfNames;
  std::uint32_t addressOfFunctions;     // RVA of numberOfFunctions 32-bit RVAs
  std::uint32_t addressOfNames;         // RVA of numberOfNames 32-bit RVAs
  std::uint32_t addressOfNameOrdinals;  // RVA of numberOfNames 16-bit indexes

  static constexpr std::size_t kSize = 40;
  static ExportDirectory Read(base::ByteReader& r) {
    ExportDirectory d;
    d.characteristics = r.u32();
    d.timeDateStamp = r.u32();
    d.majorVersion = r.u16();
    d.minorVersion = r.u16();
    d.name = r.u32();
    d.base = r.u32();
    d.numberOfFunctions = r.u32();
    d.numberOfNames = r.u32();
    d.addressOfFunctions = r.u32();
    d.addressOfNames = r.u32();
    d.addressOfNameOrdinals = r.u32();
    return d;
  }
};
static_assert(sizeof(ExportDirectory) == ExportDirectory::kSize);

// --- Resource tree -----------------------------------------------------------------

// A directory: this header, then its named entries, then its ID entries.
struct ResourceDirectory {
  std::uint32_t characteristics;
  std::uint32_t timeDateStamp;
  std::uint16_t majorVersion;
  std::uint16_t minorVersion;
  std::uint16_t numberOfNamedEntries;
  std::uint16_t numberOfIdEntries;

  static constexpr std::size_t kSize = 16;
  static ResourceDirectory Read(base::ByteReader& r) {
    ResourceDirectory d;
    d.characteristics = r.u32();
    d.timeDateStamp = r.u32();
    d.majorVersion = r.u16();
    d.minorVersion = r.u16();
    d.numberOfNamedEntries = r.u16();
    d.numberOfIdEntries = r.u16();
    return d;
  }
};
static_assert(sizeof(ResourceDirectory) == ResourceDirectory::kSize);

// The name word holds an ID (high bit clear) or a name's offset; the data
// word a sub-directory's offset (high bit set) or a data entry's, both from
// the resource root.
struct ResourceDirectoryEntry {
  std::uint32_t name;
  std::uint32_t offsetToData;

  static constexpr std::size_t kSize = 8;
  static constexpr std::uint32_t kHighBit = 0x80000000u;
  static constexpr std::uint32_t kIdMask = 0xFFFF;  // an ID is 16 bits wide
  static ResourceDirectoryEntry Read(base::ByteReader& r) {
    ResourceDirectoryEntry e;
    e.name = r.u32();
    e.offsetToData = r.u32();
    return e;
  }
};
static_assert(sizeof(ResourceDirectoryEntry) == ResourceDirectoryEntry::kSize);

// A leaf of the tree: where the resource's bytes lie (an RVA) and how many.
struct ResourceDataEntry {
  std::uint32_t offsetToData;
  std::uint32_t size;
  std::uint32_t codePage;
  std::uint32_t reserved;

  static constexpr std::size_t kSize = 16;
  static ResourceDataEntry Read(base::ByteReader& r) {
    ResourceDataEntry e;
    e.offsetToData = r.u32();
    e.size = r.u32();
    e.codePage = r.u32();
    e.reserved = r.u32();
    return e;
  }
};
static_assert(sizeof(ResourceDataEntry) == ResourceDataEntry::kSize);

// The IDs under which the version resource is filed: its type (RT_VERSION)
// and the name the version service asks for (VS_VERSION_INFO).
constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kVersionInfoId = 1;

// The header of every node of a version block (VS_VERSIONINFO and the nodes
// below it); a UTF-16 key with its NUL follows, then the value and the
// children, each 32-bit aligned.
struct VersionNodeHeader {
  std::uint16_t length;       // the whole node, children included, in bytes
  std::uint16_t valueLength;  // in bytes for binary values, in UTF-16 units for text
  std::uint16_t type;         // 1: text value, 0: binary

  static constexpr std::size_t kSize = 6;
  static constexpr std::size_t kAlignment = 4;  // of the value and of each child
  static VersionNodeHeader Read(base::ByteReader& r) {
    VersionNodeHeader h;
    h.length = r.u16();
    h.valueLength = r.u16();
    h.type = r.u16();
    return h;
  }
};
static_assert(sizeof(VersionNodeHeader) == VersionNodeHeader::kSize);

}  // namespace image

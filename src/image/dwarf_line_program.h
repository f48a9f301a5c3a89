#pragma once
// The DWARF line-number program (DWARF 4 and 5, section 6.2), read once for
// both of its readers: the whole table of a PE executable (dwarf_line.cpp)
// and the lookup of one address in an ELF image (elf_debug.cpp). The bytes
// are outside input: every read goes through a base::ByteReader, and a
// malformed header or opcode ends the unit with an error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "base/error.h"

namespace image::dwarf {

// A unit's initial length: 32 bits, or after the escape 64 bits, and then
// the unit's section offsets are 64 bits wide too. The values from
// kReservedLength up to the escape are reserved.
constexpr std::uint64_t kDwarf64Escape = 0xffffffff;
constexpr std::uint64_t kReservedLength = 0xfffffff0;

struct UnitLength {
  std::uint64_t length = 0;  // of the rest of the unit
  bool dwarf64 = false;
};
inline UnitLength ReadUnitLength(base::ByteReader& c) {
  UnitLength u;
  u.length = c.u32();
  u.dwarf64 = u.length == kDwarf64Escape;
  if (u.dwarf64) u.length = c.u64();
  return u;
}
constexpr std::size_t OffsetSize(bool dwarf64) { return dwarf64 ? 8 : 4; }

struct LineFile {
  std::string_view name;
  std::uint64_t dir = 0;  // index into the directories
};

struct LineProgramHeader {
  std::uint16_t version = 0;
  std::uint8_t addrSize = 0;  // version 5 on; 0 before (the unit's own then)
  std::uint8_t minInstructionLength = 0;
  std::int8_t lineBase = 0;
  std::uint8_t lineRange = 0;
  std::uint8_t opcodeBase = 0;
  std::vector<std::uint8_t> argCounts;  // operands of each standard opcode
  // Up to version 4 directory 0 (the compilation directory, which only
  // .debug_info names) is left empty and file numbers count from 1, entry 0
  // empty. Version 5 tables are the caller's to fill (see below).
  std::vector<std::string_view> dirs;
  std::vector<LineFile> files;
  std::size_t programStart = 0;  // position of the first opcode in the unit
};

// Reads the header of a line program from unit, a reader of the unit after
// its initial length (and of nothing beyond it). Versions 2 to maxVersion
// (at most 5). Up to version 4 the directory and file tables are read here;
// for version 5 unit is left at them, as their entries come in attribute
// forms that only the caller reads.
base::Result<LineProgramHeader> ReadLineProgramHeader(base::ByteReader& unit, bool dwarf64,
                                                      std::uint16_t maxVersion);

// A file's path: the name, after its directory unless the name is absolute.
std::string LinePath(const LineProgramHeader& h, const LineFile& f);

// One row of the line table; an end of sequence is a row of its own whose
// address is one past the sequence.
struct LineRow {
  std::uint64_t address = 0;
  std::uint64_t file = 0;  // as the program numbers it
  std::int64_t line = 0;
  bool endSequence = false;
};

namespace detail {
// Standard opcodes (below opcode_base); 0 introduces an extended one.
enum : std::uint8_t {
  kExtendedOp = 0,
  kCopy = 1,
  kAdvancePc = 2,
  kAdvanceLine = 3,
  kSetFile = 4,
  kConstAddPc = 8,
  kFixedAdvancePc = 9,
};
// Extended opcodes.
enum : std::uint8_t { kEndSequence = 1, kSetAddress = 2, kDefineFile = 3 };
base::Error malformed(const char* what);
}  // namespace detail

// Runs the program of unit (the reader ReadLineProgramHeader read h from),
// calling row(const LineRow&) for each row as it is made; row returns false
// to stop. A file defined by the program (up to version 4) is added to
// h.files. An error when the program is cut short or malformed; the rows
// made before it stand.
template <class Row>
base::Error RunLineProgram(base::ByteReader c, LineProgramHeader& h, Row&& row) {
  using namespace detail;
  c.seek(h.programStart);
  LineRow r;
  r.file = 1;
  r.line = 1;
  // Line numbers of a malformed program may run off: they stay within range.
  auto addLine = [&](std::int64_t delta) {
    if (__builtin_add_overflow(r.line, delta, &r.line)) r.line = 0;
  };
  const std::uint64_t constAdd = std::uint64_t{(255u - h.opcodeBase) / h.lineRange} * h.minInstructionLength;
  while (c.ok() && !c.atEnd()) {
    const std::uint8_t op = c.u8();
    if (op >= h.opcodeBase) {
      const unsigned adj = op - h.opcodeBase;
      r.address += std::uint64_t{adj / h.lineRange} * h.minInstructionLength;
      addLine(h.lineBase + static_cast<int>(adj % h.lineRange));
      if (!row(static_cast<const LineRow&>(r))) return nullptr;
      continue;
    }
    switch (op) {
      case kExtendedOp: {
        const std::uint64_t len = c.uleb();
        if (!c.ok() || len == 0 || len > c.remaining()) return malformed("extended opcode");
        const std::size_t next = c.pos() + static_cast<std::size_t>(len);
        const std::uint8_t sub = c.u8();
        if (sub == kEndSequence) {
          LineRow end = r;
          end.endSequence = true;
          if (!row(static_cast<const LineRow&>(end))) return nullptr;
          r = LineRow{};
          r.file = 1;
          r.line = 1;
        } else if (sub == kSetAddress && len - 1 <= 8) {
          r.address = c.fixed(static_cast<std::size_t>(len - 1));
        } else if (sub == kDefineFile && h.version < 5) {
          const std::string_view name = c.cstr();
          const std::uint64_t dir = c.uleb();
          if (c.ok()) h.files.push_back({name, dir});
        }
        c.seek(next);
        break;
      }
      case kCopy:
        if (!row(static_cast<const LineRow&>(r))) return nullptr;
        break;
      case kAdvancePc:
        r.address += c.uleb() * h.minInstructionLength;
        break;
      case kAdvanceLine:
        addLine(c.sleb());
        break;
      case kSetFile:
        r.file = c.uleb();
        break;
      case kConstAddPc:
        r.address += constAdd;
        break;
      case kFixedAdvancePc:
        r.address += c.u16();
        break;
      default:  // operands of the others (and of opcodes unknown here) are ULEB128s
        for (std::uint8_t i = 0; i < h.argCounts[op]; ++i) c.uleb();
        break;
    }
  }
  return c.ok() ? base::Error() : malformed("program cut short");
}

}  // namespace image::dwarf

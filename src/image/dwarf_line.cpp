// The DWARF line-number program (DWARF 4, section 6.2), enough of it to map
// an address to a file and a line.
#include "image/dwarf_line.h"

#include <algorithm>

#include "base/byte_reader.h"

namespace image {
namespace {

// A unit's length field: this value escapes to a 64-bit length, and the
// values from kReservedLength up are reserved.
constexpr std::uint64_t kDwarf64Escape = 0xffffffff;
constexpr std::uint64_t kReservedLength = 0xfffffff0;
constexpr std::size_t kUnitLengthSize = 4;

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
enum : std::uint8_t {
  kEndSequence = 1,
  kSetAddress = 2,
  kDefineFile = 3,
};

// The fixed fields of a line program's header (versions 2 to 4), after the
// unit length; the opcode lengths, directories and files follow.
struct programHeader {
  std::uint16_t version = 0;
  std::uint64_t headerLength = 0;  // from the end of this field to the program
  std::uint8_t minInstructionLength = 0;
  std::uint8_t maxOpsPerInstruction = 1;  // version 4 on; 1 on this target
  std::uint8_t defaultIsStmt = 0;
  std::int8_t lineBase = 0;
  std::uint8_t lineRange = 0;
  std::uint8_t opcodeBase = 0;
};

bool isAbsolute(std::string_view p) {
  return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() > 1 && p[1] == ':');
}

}  // namespace

void LineTable::Load(std::span<const unsigned char> section) {
  base::ByteReader c(section);
  while (c.ok() && c.remaining() >= kUnitLengthSize) {
    std::uint64_t len = c.u32();
    bool dwarf64 = len == kDwarf64Escape;
    if (dwarf64) len = c.u64();
    if (!c.ok() || (!dwarf64 && len >= kReservedLength) || len > c.remaining()) break;
    std::size_t start = c.pos();
    loadUnit(section.subspan(start, static_cast<std::size_t>(len)), dwarf64);
    c.seek(start + static_cast<std::size_t>(len));
  }
  // By address; at one address the end of a sequence before the start of
  // the next one, otherwise the order of the programs.
  std::stable_sort(rows_.begin(), rows_.end(), [](const row& a, const row& b) {
    if (a.addr != b.addr) return a.addr < b.addr;
    return (a.file == kEnd) > (b.file == kEnd);
  });
}

void LineTable::loadUnit(std::span<const unsigned char> unit, bool dwarf64) {
  base::ByteReader c(unit);
  programHeader h;
  h.version = c.u16();
  if (!c.ok() || h.version < 2 || h.version > 4) return;
  h.headerLength = dwarf64 ? c.u64() : c.u32();
  if (!c.ok() || h.headerLength > c.remaining()) return;
  std::size_t program = c.pos() + static_cast<std::size_t>(h.headerLength);
  h.minInstructionLength = c.u8();
  if (h.version >= 4) h.maxOpsPerInstruction = c.u8();
  h.defaultIsStmt = c.u8();
  h.lineBase = static_cast<std::int8_t>(c.u8());
  h.lineRange = c.u8();
  h.opcodeBase = c.u8();
  if (!c.ok() || h.lineRange == 0 || h.opcodeBase == 0) return;
  std::vector<std::uint8_t> argCounts(h.opcodeBase, 0);
  for (std::size_t i = 1; i < h.opcodeBase; ++i) argCounts[i] = c.u8();

  // Directory 0 is the compilation directory, which only .debug_info names.
  std::vector<std::string_view> dirs{std::string_view()};
  for (;;) {
    std::string_view d = c.cstr();
    if (!c.ok() || d.empty()) break;
    dirs.push_back(d);
  }
  // File numbers count from 1; unit-local numbers map into files_.
  const auto unknownFile = static_cast<std::uint32_t>(files_.size());
  files_.emplace_back();
  std::vector<std::uint32_t> fileIds{unknownFile};
  auto addFile = [&](std::string_view name, std::uint64_t dir) {
    std::string path;
    if (!isAbsolute(name) && dir < dirs.size() && !dirs[dir].empty()) {
      path.assign(dirs[dir]);
      path += '/';
    }
    path += name;
    fileIds.push_back(static_cast<std::uint32_t>(files_.size()));
    files_.push_back(std::move(path));
  };
  for (;;) {
    std::string_view name = c.cstr();
    if (!c.ok() || name.empty()) break;
    std::uint64_t dir = c.uleb();
    c.uleb();  // modification time
    c.uleb();  // length
    if (!c.ok()) return;
    addFile(name, dir);
  }

  c.seek(program);
  std::uint64_t addr = 0, file = 1;
  std::int64_t line = 1;
  std::size_t sequenceStart = rows_.size();
  auto emit = [&](bool end) {
    if (end) {
      // A row at or past the end of its own sequence covers nothing.
      while (rows_.size() > sequenceStart && rows_.back().addr >= addr) rows_.pop_back();
      rows_.push_back({addr, kEnd, 0});
      sequenceStart = rows_.size();
      return;
    }
    std::uint32_t id = file < fileIds.size() ? fileIds[file] : unknownFile;
    std::uint32_t l = line > 0 && line < 0x7fffffff ? static_cast<std::uint32_t>(line) : 0;
    rows_.push_back({addr, id, l});
  };
  // Line numbers of a malformed program may run off: they stay within range.
  auto addLine = [&](std::int64_t delta) {
    if (__builtin_add_overflow(line, delta, &line)) line = 0;
  };
  const std::uint64_t constAdd = std::uint64_t{(255u - h.opcodeBase) / h.lineRange} * h.minInstructionLength;
  while (c.ok() && !c.atEnd()) {
    std::uint8_t op = c.u8();
    if (op >= h.opcodeBase) {
      unsigned adj = op - h.opcodeBase;
      addr += std::uint64_t{adj / h.lineRange} * h.minInstructionLength;
      addLine(h.lineBase + static_cast<int>(adj % h.lineRange));
      emit(false);
      continue;
    }
    switch (op) {
      case kExtendedOp: {
        std::uint64_t len = c.uleb();
        if (!c.ok() || len == 0 || len > c.remaining()) return;
        std::size_t next = c.pos() + static_cast<std::size_t>(len);
        std::uint8_t sub = c.u8();
        if (sub == kEndSequence) {
          emit(true);
          addr = 0;
          file = 1;
          line = 1;
        } else if (sub == kSetAddress && len - 1 <= 8) {
          addr = c.fixed(static_cast<std::size_t>(len - 1));
        } else if (sub == kDefineFile) {
          std::string_view name = c.cstr();
          std::uint64_t dir = c.uleb();
          if (c.ok()) addFile(name, dir);
        }
        c.seek(next);
        break;
      }
      case kCopy:
        emit(false);
        break;
      case kAdvancePc:
        addr += c.uleb() * h.minInstructionLength;
        break;
      case kAdvanceLine:
        addLine(c.sleb());
        break;
      case kSetFile:
        file = c.uleb();
        break;
      case kConstAddPc:
        addr += constAdd;
        break;
      case kFixedAdvancePc:
        addr += c.u16();
        break;
      default:  // operands of the others (and of opcodes unknown here) are ULEB128s
        for (std::uint8_t i = 0; i < argCounts[op]; ++i) c.uleb();
        break;
    }
  }
}

LineTable::Location LineTable::Find(std::uint64_t addr) const {
  auto it = std::upper_bound(rows_.begin(), rows_.end(), addr,
                             [](std::uint64_t a, const row& r) { return a < r.addr; });
  if (it == rows_.begin()) return {};
  --it;
  if (it->file == kEnd || it->line == 0 || it->file >= files_.size() || files_[it->file].empty()) return {};
  return {files_[it->file], static_cast<int>(it->line)};
}

}  // namespace image

// Address to file and line for a whole .debug_line section: every line
// program run once (image/dwarf_line_program.h), its rows kept sorted.
#include "image/dwarf_line.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "image/dwarf_line_program.h"

namespace image {

void LineTable::Load(std::span<const unsigned char> section) {
  base::ByteReader c(section);
  while (c.ok() && c.remaining() >= sizeof(std::uint32_t)) {
    const dwarf::UnitLength len = dwarf::ReadUnitLength(c);
    if (!c.ok() || (!len.dwarf64 && len.length >= dwarf::kReservedLength) || len.length > c.remaining()) break;
    // A malformed unit keeps the rows made before the fault; the next unit
    // is read all the same.
    (void)loadUnit(c.sub(static_cast<std::size_t>(len.length)), len.dwarf64);
  }
  // By address; at one address the end of a sequence before the start of
  // the next one, otherwise the order of the programs.
  std::stable_sort(rows_.begin(), rows_.end(), [](const row& a, const row& b) {
    if (a.addr != b.addr) return a.addr < b.addr;
    return (a.file == kEnd) > (b.file == kEnd);
  });
}

base::Error LineTable::loadUnit(base::ByteReader unit, bool dwarf64) {
  // Version 5 needs the string sections that only the ELF reader has; GCC
  // writes 2 to 4 into the program's own units.
  base::Result<dwarf::LineProgramHeader> header = dwarf::ReadLineProgramHeader(unit, dwarf64, 4);
  if (!header.ok()) return header.error();
  dwarf::LineProgramHeader& h = header.value();
  // Unit-local file numbers map into files_, entry 0 to an unknown file;
  // files the program defines are mapped as they come.
  const auto unknownFile = static_cast<std::uint32_t>(files_.size());
  files_.emplace_back();
  std::vector<std::uint32_t> fileIds{unknownFile};
  auto syncFiles = [&] {
    while (fileIds.size() < h.files.size()) {
      fileIds.push_back(static_cast<std::uint32_t>(files_.size()));
      files_.push_back(dwarf::LinePath(h, h.files[fileIds.size() - 1]));
    }
  };
  syncFiles();
  std::size_t sequenceStart = rows_.size();
  return dwarf::RunLineProgram(unit, h, [&](const dwarf::LineRow& r) {
    if (r.endSequence) {
      // A row at or past the end of its own sequence covers nothing.
      while (rows_.size() > sequenceStart && rows_.back().addr >= r.address) rows_.pop_back();
      rows_.push_back({r.address, kEnd, 0});
      sequenceStart = rows_.size();
      return true;
    }
    syncFiles();
    const std::uint32_t id = r.file < fileIds.size() ? fileIds[r.file] : unknownFile;
    const std::uint32_t l = r.line > 0 && r.line < 0x7fffffff ? static_cast<std::uint32_t>(r.line) : 0;
    rows_.push_back({r.address, id, l});
    return true;
  });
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

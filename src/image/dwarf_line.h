#pragma once
// Address to source file and line from a DWARF .debug_line section, the
// line tables that GCC writes into a mingw executable. Versions 2 to 4 are
// read; units of other versions (the C runtime's objects are DWARF 5) are
// skipped. The bytes are outside input: every read is bounds-checked and a
// malformed unit ends the reading of that unit.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "base/error.h"

namespace image {

class LineTable {
 public:
  // Reads every line program of the section. Addresses are as linked.
  void Load(std::span<const unsigned char> section);

  struct Location {
    std::string_view file;  // empty when no row covers the address
    int line = 0;
  };
  Location Find(std::uint64_t addr) const;

  std::size_t Rows() const { return rows_.size(); }

 private:
  struct row {
    std::uint64_t addr;
    std::uint32_t file;  // kEnd marks the end of a sequence
    std::uint32_t line;
  };
  static constexpr std::uint32_t kEnd = 0xffffffff;

  // The rows of one unit (after its initial length); an error for a unit
  // not read, or cut short after the rows it gave.
  base::Error loadUnit(base::ByteReader unit, bool dwarf64);

  std::vector<row> rows_;
  std::vector<std::string> files_;
};

}  // namespace image

#pragma once
// Function, source file and line of one address, read from an ELF image's
// own symbol table and DWARF data (versions 2 to 5). Only what one lookup
// needs is read: the address ranges table points to the one compilation
// unit, whose line program and function entries are then decoded; nothing
// is indexed or sorted up front, so the first lookup costs about as much as
// any other. The image is outside input: every read is bounds-checked and a
// malformed structure ends that part of the lookup with nothing found.
#include <cstdint>
#include <span>
#include <string>

namespace image::elf {

struct Location {
  std::string function;  // linkage name as recorded (not demangled); empty when unknown
  std::string file;      // empty when unknown
  int line = 0;
};

// addr is an address as linked (the run-time address minus the load bias).
// The DWARF entry of the innermost function (inlined or not) that holds the
// address names it; without one, the symbol table.
Location Lookup(std::span<const unsigned char> image, std::uint64_t addr);

}  // namespace image::elf

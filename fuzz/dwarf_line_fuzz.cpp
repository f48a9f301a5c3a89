// The DWARF line-table reader of the Windows call stacks over arbitrary
// section bytes (it is portable code, so it is fuzzed here too). Never a
// crash or a read outside the bytes, at most one row per byte, and memory in
// proportion to the input (libFuzzer's memory limit watches).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "image/dwarf_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  image::LineTable t;
  t.Load(std::span<const unsigned char>(data, size));
  if (t.Rows() > size) __builtin_trap();
  // Look up a few addresses: ones the input names and the ends of the range.
  std::uint64_t probes[4] = {0, 1, ~std::uint64_t{0}, 0};
  if (size >= 8) std::memcpy(&probes[3], data + size - 8, 8);
  for (std::uint64_t a : probes) {
    image::LineTable::Location loc = t.Find(a);
    if (loc.line < 0 || (loc.line > 0 && loc.file.empty())) __builtin_trap();
  }
  return 0;
}

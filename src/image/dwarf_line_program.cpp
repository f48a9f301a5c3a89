/*
 * Decodes the fixed part of a DWARF line program header and joins a file entry with its directory
 * into a path. The fields are read in stored order from the caller's reader, which moves along
 * with them. The opcode base, line range, operand counts and program start found here steer
 * RunLineProgram later.
 */
#include "image/dwarf_line_program.h"

namespace image::dwarf {

base::Error detail::malformed(const char* what) {
  return base::NewError(std::string("malformed line program: ") + what);
}

base::Result<LineProgramHeader> ReadLineProgramHeader(base::ByteReader& c, bool dwarf64, std::uint16_t maxVersion) {
  using detail::malformed;
  LineProgramHeader h;
  h.version = c.u16();
  if (!c.ok()) return malformed("no version");
  if (h.version < 2 || h.version > maxVersion) return base::NewError("line program version not read here");
  if (h.version >= 5) {
    h.addrSize = c.u8();
    c.u8();  // segment selector size
  }
  const std::uint64_t headerLength = c.fixed(OffsetSize(dwarf64));
  if (!c.ok() || headerLength > c.remaining()) return malformed("header length");
  h.programStart = c.pos() + static_cast<std::size_t>(headerLength);
  h.minInstructionLength = c.u8();
  if (h.version >= 4) c.u8();  // operations per instruction: 1 on these targets
  c.u8();                      // default is_stmt
  h.lineBase = static_cast<std::int8_t>(c.u8());
  h.lineRange = c.u8();
  h.opcodeBase = c.u8();
  // RunLineProgram divides by lineRange and looks up operand counts below opcodeBase, so a zero in
  // either ends here.
  if (!c.ok() || h.lineRange == 0 || h.opcodeBase == 0) return malformed("header");
  h.argCounts.assign(h.opcodeBase, 0);
  // Entry 0 stays 0, as opcode 0 introduces extended opcodes; opcodeBase 4 reads three counts.
  for (std::size_t i = 1; i < h.opcodeBase; ++i) h.argCounts[i] = c.u8();
  if (h.version >= 5) return h;

  h.dirs.emplace_back();
  for (;;) {
    const std::string_view d = c.cstr();
    if (!c.ok() || d.empty()) break;
    h.dirs.push_back(d);
  }
  h.files.emplace_back();
  for (;;) {
    const std::string_view name = c.cstr();
    if (!c.ok() || name.empty()) break;
    const std::uint64_t dir = c.uleb();
    c.uleb();  // modification time
    c.uleb();  // length
    if (!c.ok()) break;
    h.files.push_back({name, dir});
  }
  if (!c.ok()) return malformed("file table");
  return h;
}

std::string LinePath(const LineProgramHeader& h, const LineFile& f) {
  const std::string_view n = f.name;
  // Absolute in either form: the PE's tables hold Windows paths too.
  const bool absolute = (!n.empty() && (n[0] == '/' || n[0] == '\\')) || (n.size() > 1 && n[1] == ':');
  std::string path;
  // With dirs {"", "src"}, file {"a.c", 1} gives src/a.c and {"a.c", 0} plain a.c, as does an
  // index out of range.
  if (!absolute && f.dir < h.dirs.size() && !h.dirs[f.dir].empty()) {
    path.assign(h.dirs[f.dir]);
    path += '/';
  }
  path += n;
  return path;
}

}  // namespace image::dwarf

// The DWARF line-table reader behind the Windows build's call stacks, on
// line sections built here: what it maps, and that damaged ones are read
// within their bytes. Portable: it runs on every build.
#include "image/dwarf_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putStr(Bytes& b, const char* s) {
  b.insert(b.end(), s, s + std::strlen(s) + 1);
}

// One line-number unit: the header (version 2 or 4; 5 only as a stub) and
// the given program.
Bytes lineUnit(int version, const Bytes& program) {
  Bytes h;
  h.push_back(1);  // minimum instruction length
  if (version >= 4) h.push_back(1);
  h.push_back(1);                               // default is_stmt
  h.push_back(static_cast<unsigned char>(-5));  // line base
  h.push_back(14);                              // line range
  h.push_back(13);                              // opcode base
  for (int n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) h.push_back(static_cast<unsigned char>(n));
  putStr(h, "/src");
  h.push_back(0);
  putStr(h, "a.cpp");
  h.insert(h.end(), {1, 0, 0});
  putStr(h, "/abs/b.h");
  h.insert(h.end(), {0, 0, 0});
  h.push_back(0);
  Bytes u;
  put(u, static_cast<std::uint64_t>(version), 2);
  put(u, h.size(), 4);
  u.insert(u.end(), h.begin(), h.end());
  u.insert(u.end(), program.begin(), program.end());
  Bytes out;
  put(out, u.size(), 4);
  out.insert(out.end(), u.begin(), u.end());
  return out;
}

Bytes setAddress(std::uint64_t a) {
  Bytes b{0, 9, 2};
  put(b, a, 8);
  return b;
}

Bytes lineSection() {
  Bytes p1 = setAddress(0x1000);
  p1.insert(p1.end(), {3, 9, 1});                 // line 10, row at 0x1000
  p1.push_back(13 + 62);                          // special: +4 bytes, +1 line: row 0x1004 line 11
  p1.insert(p1.end(), {4, 2, 2, 8, 3, 0x7a, 1});  // file 2, +8 bytes, line 5: row 0x100c
  p1.insert(p1.end(), {2, 4, 0, 1, 1});           // +4 bytes, end of sequence at 0x1010
  Bytes p3 = setAddress(0x1010);
  p3.insert(p3.end(), {3, 6, 1});        // line 7 at 0x1010, where the first sequence ends
  p3.insert(p3.end(), {8, 1});           // const add pc (+17), row 0x1021 line 7
  p3.insert(p3.end(), {9, 0x10, 0, 1});  // fixed advance +16: row 0x1031
  p3.insert(p3.end(), {0, 1, 1});        // end of sequence at 0x1031
  Bytes s = lineUnit(4, p1);
  Bytes v5 = lineUnit(5, Bytes{0xff, 0xff, 0xff});  // skipped whole
  s.insert(s.end(), v5.begin(), v5.end());
  Bytes u3 = lineUnit(2, p3);
  s.insert(s.end(), u3.begin(), u3.end());
  return s;
}

TEST(DwarfLines, MapsAddressesToFilesAndLines) {
  image::LineTable t;
  t.Load(lineSection());
  struct {
    std::uint64_t addr;
    std::string file;
    int line;
  } cases[] = {
      {0x0fff, "", 0},
      {0x1000, "/src/a.cpp", 10},
      {0x1003, "/src/a.cpp", 10},
      {0x1004, "/src/a.cpp", 11},
      {0x100c, "/abs/b.h", 5},
      {0x100f, "/abs/b.h", 5},
      {0x1010, "/src/a.cpp", 7},  // the next sequence starts where one ends
      {0x1021, "/src/a.cpp", 7},
      {0x1030, "/src/a.cpp", 7},
      {0x1031, "", 0},
      {0xffffffff, "", 0},
  };
  for (const auto& c : cases) {
    auto loc = t.Find(c.addr);
    EXPECT_EQ(std::string(loc.file), c.file) << std::hex << c.addr;
    EXPECT_EQ(loc.line, c.line) << std::hex << c.addr;
  }
}

TEST(DwarfLines, MalformedSectionsNeverReadOutside) {
  const Bytes full = lineSection();
  // Every truncation, and every single-byte change: reading must stay inside
  // the bytes (under a checking build) and end.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    image::LineTable t;
    t.Load(cut);
    (void)t.Find(0x1004);
  }
  std::size_t found = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    for (unsigned char v : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      Bytes b = full;
      b[i] = v;
      image::LineTable t;
      t.Load(b);
      found += t.Find(0x1004).line == 11;
    }
  }
  EXPECT_GT(found, 0u);
  image::LineTable empty;
  empty.Load({});
  EXPECT_EQ(empty.Find(0).line, 0);
}

}  // namespace

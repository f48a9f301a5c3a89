// The ELF and DWARF reader behind call stacks, on this test program's own
// file: what it finds, and that a damaged file never makes it read outside
// the bytes it was given.
#ifndef _WIN32
#include "image/elf_debug.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ownFile() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Offset and size of a named section, or {0, 0}.
std::pair<std::size_t, std::size_t> sectionOf(const Bytes& img, std::string_view want) {
  auto u16 = [&](std::size_t o) { return std::size_t{img[o]} | std::size_t{img[o + 1]} << 8; };
  auto u64 = [&](std::size_t o) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | img[o + static_cast<std::size_t>(i)];
    return static_cast<std::size_t>(v);
  };
  std::size_t shoff = u64(0x28), shentsize = u16(0x3a), shnum = u16(0x3c), shstrndx = u16(0x3e);
  std::size_t names = u64(shoff + shstrndx * shentsize + 0x18);
  for (std::size_t i = 0; i < shnum; ++i) {
    std::size_t h = shoff + i * shentsize;
    std::size_t nameOff = names + (img[h] | img[h + 1] << 8 | img[h + 2] << 16);
    if (std::strcmp(reinterpret_cast<const char*>(img.data() + nameOff), std::string(want).c_str()) == 0)
      return {u64(h + 0x18), u64(h + 0x20)};
  }
  return {0, 0};
}

// The address of a function of this program as linked (the load bias
// taken off: a position-independent program is linked at 0).
std::uint64_t linkedAddress(const Bytes& img, const void* fn) {
  Dl_info info{};
  if (img.size() < 64 || !::dladdr(fn, &info) || !info.dli_fbase) return 0;
  const bool pie = img[0x10] == 3;  // ET_DYN
  return reinterpret_cast<std::uintptr_t>(fn) - (pie ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0);
}

// One symbol of a made-up image: its name, binding (0 local, 1 global,
// 2 weak) and visibility (0 default, 2 hidden).
struct fakeSymbol {
  const char* name;
  unsigned char bind, visibility;
};

// A 64-bit ELF image with no DWARF data and a symbol table of functions
// that all cover addresses 0x1000 to 0x1100, listed in the order given.
Bytes imageWithSymbols(const std::vector<fakeSymbol>& syms) {
  Bytes strtab{0};
  Bytes symtab(24, 0);  // the null symbol
  auto put = [](Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  for (const fakeSymbol& s : syms) {
    put(symtab, strtab.size(), 4);
    symtab.push_back(static_cast<unsigned char>(s.bind << 4 | 2));  // a function
    symtab.push_back(s.visibility);
    put(symtab, 1, 2);  // defined in section 1
    put(symtab, 0x1000, 8);
    put(symtab, 0x100, 8);
    strtab.insert(strtab.end(), s.name, s.name + std::strlen(s.name) + 1);
  }
  const Bytes shstrtab = {0, '.', 's', 'y', 'm', 't', 'a', 'b', 0, '.', 's', 't', 'r', 't', 'a', 'b', 0,
                          '.', 's', 'h', 's', 't', 'r', 't', 'a', 'b', 0};
  Bytes img(64, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), img.begin());
  const std::size_t symOff = img.size();
  img.insert(img.end(), symtab.begin(), symtab.end());
  const std::size_t strOff = img.size();
  img.insert(img.end(), strtab.begin(), strtab.end());
  const std::size_t shstrOff = img.size();
  img.insert(img.end(), shstrtab.begin(), shstrtab.end());
  const std::size_t shoff = img.size();
  auto section = [&](std::uint32_t name, std::uint32_t type, std::size_t off, std::size_t size, std::uint32_t link,
                     std::uint64_t entsize) {
    put(img, name, 4);
    put(img, type, 4);
    put(img, 0, 8);  // flags
    put(img, 0, 8);  // address
    put(img, off, 8);
    put(img, size, 8);
    put(img, link, 4);
    put(img, 0, 4);  // info
    put(img, 1, 8);  // alignment
    put(img, entsize, 8);
  };
  section(0, 0, 0, 0, 0, 0);
  section(1, 2, symOff, symtab.size(), 2, 24);  // .symtab, its names in section 2
  section(9, 3, strOff, strtab.size(), 0, 0);
  section(17, 3, shstrOff, shstrtab.size(), 0, 0);
  Bytes head;
  put(head, shoff, 8);
  std::copy(head.begin(), head.end(), img.begin() + 0x28);
  img[0x3a] = 64;  // section header size
  img[0x3c] = 4;   // sections
  img[0x3e] = 3;   // their names
  return img;
}

}  // namespace

// Which of several symbols at one address names it does not hang on the
// order of the table, which differs between linkers: the same program
// linked two ways gives the same call stack.
TEST(ElfDebug, AliasesAreChosenByKindThenNameNotByTableOrder) {
  const struct {
    const char* what;
    std::vector<fakeSymbol> syms;
    const char* want;
  } cases[] = {
      {"hidden globals, the suffixed one first", {{"start_impl", 1, 2}, {"start", 1, 2}}, "start"},
      {"hidden globals, the suffixed one last", {{"start", 1, 2}, {"start_impl", 1, 2}}, "start"},
      {"hidden made local, as another linker lists them", {{"start", 0, 2}, {"start_impl", 0, 2}}, "start"},
      {"a visible global before a shorter hidden one", {{"go", 1, 2}, {"public_name", 1, 0}}, "public_name"},
      {"a global before a shorter weak one", {{"w", 2, 0}, {"strong", 1, 0}}, "strong"},
      {"a weak before a shorter local one", {{"weak", 2, 0}, {"l", 0, 0}}, "weak"},
      {"names of one length: the first in byte order", {{"bbb", 1, 0}, {"aab", 1, 0}, {"abb", 1, 0}}, "aab"},
      {"a nameless symbol names nothing", {{"", 1, 0}, {"named", 0, 2}}, "named"},
  };
  for (const auto& c : cases) {
    const Bytes img = imageWithSymbols(c.syms);
    EXPECT_EQ(image::elf::Lookup(img, 0x1080).function, c.want) << c.what;
    EXPECT_EQ(image::elf::Lookup(img, 0x1100).function, "") << c.what << ": past the end";
  }
}

constexpr int kProbeFirstLine = __LINE__ + 1;
__attribute__((noinline)) int elfDebugProbe(int x) {
  asm volatile("" ::: "memory");
  return x * 3 + 1;  // the probe's body
}
constexpr int kProbeLastLine = __LINE__ - 1;

TEST(ElfDebug, FindsFunctionFileAndLineOfThisProgram) {
  const Bytes img = ownFile();
  ASSERT_GT(img.size(), 64u);
  const std::uint64_t addr = linkedAddress(img, reinterpret_cast<const void*>(&elfDebugProbe)) + 4;
  image::elf::Location loc = image::elf::Lookup(img, addr);
  EXPECT_EQ(loc.function, "_Z13elfDebugProbei");
  // Relative to the project root, as the build records it.
  EXPECT_EQ(loc.file, "tests/unit/image/elf_debug_test.cpp");
  EXPECT_GE(loc.line, kProbeFirstLine);
  EXPECT_LE(loc.line, kProbeLastLine);

  // Outside every function and unit: nothing.
  image::elf::Location none = image::elf::Lookup(img, 0x10);
  EXPECT_EQ(none.function, "");
  EXPECT_EQ(none.file, "");
  EXPECT_EQ(none.line, 0);
  // Not an ELF Bytes at all.
  const unsigned char junk[] = "MZ not an ELF file";
  EXPECT_EQ(image::elf::Lookup(junk, addr).function, "");
}

TEST(ElfDebug, DamagedImagesAreReadWithinBounds) {
  const Bytes good = ownFile();
  ASSERT_GT(good.size(), 64u);
  const std::uint64_t addr = linkedAddress(good, reinterpret_cast<const void*>(&elfDebugProbe)) + 4;
  ASSERT_EQ(image::elf::Lookup(good, addr).function, "_Z13elfDebugProbei");

  // Cut short anywhere: at the start, inside the section headers at the end,
  // and at spread-out points between.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}}) {
    image::elf::Lookup(std::span(good.data(), n), addr);
  }
  for (std::size_t i = 1; i < 64; ++i) {
    image::elf::Lookup(std::span(good.data(), good.size() - i), addr);
    image::elf::Lookup(std::span(good.data(), good.size() / 64 * i), addr);
  }

  // Bytes changed at random inside the structures the lookup reads.
  std::mt19937 rng(20261216);
  const char* names[] = {".debug_info", ".debug_abbrev", ".debug_line", ".debug_aranges", ".debug_rnglists",
                         ".debug_str_offsets", ".debug_addr", ".symtab"};
  Bytes bad = good;
  for (const char* name : names) {
    auto [off, size] = sectionOf(good, name);
    if (size == 0) continue;
    for (int round = 0; round < 150; ++round) {
      bad = good;
      int flips = 1 + static_cast<int>(rng() % 16);
      for (int k = 0; k < flips; ++k) bad[off + rng() % size] = static_cast<unsigned char>(rng());
      image::elf::Location loc = image::elf::Lookup(bad, addr);
      EXPECT_LE(loc.file.size(), bad.size()) << name;
    }
  }
}
#endif

// The ELF and DWARF reader behind call stacks, on this test program's own
// file: what it finds, and that a damaged file never makes it read outside
// the bytes it was given.
#ifndef _WIN32
#include "image/elf_debug.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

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

}  // namespace

__attribute__((noinline)) int elfDebugProbe(int x) {
  asm volatile("" ::: "memory");
  return x * 3 + 1;  // the probe's body
}

TEST(ElfDebug, FindsFunctionFileAndLineOfThisProgram) {
  const Bytes img = ownFile();
  ASSERT_GT(img.size(), 64u);
  const std::uint64_t addr = linkedAddress(img, reinterpret_cast<const void*>(&elfDebugProbe)) + 4;
  image::elf::Location loc = image::elf::Lookup(img, addr);
  EXPECT_EQ(loc.function, "_Z13elfDebugProbei");
  // Relative to the project root, as the build records it.
  EXPECT_EQ(loc.file, "tests/unit/image/elf_debug_test.cpp");
  EXPECT_GE(loc.line, 56);
  EXPECT_LE(loc.line, 59);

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

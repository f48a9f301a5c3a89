// The exports of a module as the loader maps it, built in memory.
#include "image/pe_exports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/pe_builder.h"

namespace {

using pebuild::Bytes;
using pebuild::put16;
using pebuild::put32;

// The mapped module spans 0x3000 bytes and its export directory covers 0x2000 to 0x21FF. The
// bounds tests count on the directory lying wholly inside the module.
constexpr std::uint32_t kModuleSize = 0x3000;
constexpr std::uint32_t kExportRva = 0x2000;
constexpr std::uint32_t kExportSize = 0x200;
// The tables sit close together inside the directory. Names have 0x20 bytes, so a ninth 4-byte
// entry would run into the ordinals; the strings begin right after the room for 16 ordinals.
constexpr std::uint32_t kFunctions = kExportRva + 0x40;
constexpr std::uint32_t kNames = kExportRva + 0x60;
constexpr std::uint32_t kOrdinals = kExportRva + 0x80;
constexpr std::uint32_t kStrings = kExportRva + 0xA0;

struct mapped {
  Bytes bytes;
  pebuild::Layout lay;
};

// A 64-bit module as mapped: the headers of a built image, its size, and an
// export directory with three functions (the second a forwarder) and the
// names given, each with its ordinal.
mapped moduleWith(const std::vector<std::pair<std::string, std::uint16_t>>& names, bool pe32plus = true) {
  mapped m;
  const Bytes file = pebuild::BuildImage(pebuild::Image{pe32plus, {}}, &m.lay);
  m.bytes.assign(kModuleSize, 0);
  // The first kRsrcFile bytes of the built file are taken over; what follows stays zero until the
  // writes below place the export data.
  std::memcpy(m.bytes.data(), file.data(), pebuild::kRsrcFile);
  const std::size_t opt = m.lay.optOffset;
  // SizeOfImage is at offset 56 of the optional header in both formats. exportsOf cuts its span to
  // this value, so it has to match the buffer's length.
  put32(m.bytes, opt + 56, kModuleSize);
  // The data directories start at 112 in PE32+ and at 96 in PE32. The export directory is entry 0,
  // so no index is added.
  const std::size_t dirs = opt + (pe32plus ? 112 : 96);
  put32(m.bytes, dirs, kExportRva);
  put32(m.bytes, dirs + 4, kExportSize);

  put32(m.bytes, kExportRva + 20, 3);  // functions
  put32(m.bytes, kExportRva + 24, static_cast<std::uint32_t>(names.size()));
  put32(m.bytes, kExportRva + 28, kFunctions);
  put32(m.bytes, kExportRva + 32, kNames);
  put32(m.bytes, kExportRva + 36, kOrdinals);
  put32(m.bytes, kFunctions, 0x1010);
  // Its place makes it a forwarder: RVA 0x2180 falls inside the directory's own range, where a
  // real function's address does not.
  put32(m.bytes, kFunctions + 4, kExportRva + 0x180);  // "OTHER.Name": a forwarder
  put32(m.bytes, kFunctions + 8, 0x1020);
  std::uint32_t at = kStrings;
  // Strings are packed with their NULs: "Alpha" at 0x20A0 takes 6 bytes, so the next name starts
  // at 0x20A6.
  for (std::size_t i = 0; i < names.size(); ++i) {
    put32(m.bytes, kNames + 4 * i, at);
    put16(m.bytes, kOrdinals + 2 * i, names[i].second);
    std::memcpy(m.bytes.data() + at, names[i].first.c_str(), names[i].first.size() + 1);
    at += static_cast<std::uint32_t>(names[i].first.size() + 1);
  }
  return m;
}

// Reads the way a caller would: the headers from the first page give the image size and the
// directory, and these bound the second read. The result keeps the reader's order, which the
// comparison depends on.
std::vector<std::pair<std::uint32_t, std::string>> exportsOf(const Bytes& module) {
  base::Result<image::MappedHeaders> h = image::ReadMappedHeaders(std::span(module.data(), 4096));
  EXPECT_TRUE(h.ok()) << h.error().Text();
  if (!h.ok()) return {};
  base::Result<std::vector<image::Export>> e =
      image::ReadExports(std::span(module.data(), h.value().sizeOfImage), h.value().exports);
  EXPECT_TRUE(e.ok()) << e.error().Text();
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (const image::Export& x : e.value()) out.emplace_back(x.rva, std::string(x.name));
  return out;
}

TEST(PeExports, NamedFunctionsWithoutForwardersOrBadOrdinals) {
  mapped m = moduleWith({{"Alpha", 0}, {"Forwarded", 1}, {"Beta", 2}, {"PastTheTable", 3}, {"Far", 0}});
  // RVA 0x3000 is the first byte past the module. The ordinal of "Far" is valid, so its name alone
  // is the reason to drop it.
  put32(m.bytes, kNames + 4 * 4, kModuleSize);  // "Far": its name outside the module
  // Two of five names remain: ordinal 1 leads to the forwarder, ordinal 3 is past a table of three
  // functions, and "Far" has no readable name.
  const std::vector<std::pair<std::uint32_t, std::string>> want = {{0x1010, "Alpha"}, {0x1020, "Beta"}};
  EXPECT_EQ(exportsOf(m.bytes), want);
}

TEST(PeExports, HeadersGiveTheSizeAndTheDirectory) {
  const mapped m = moduleWith({{"Alpha", 0}});
  base::Result<image::MappedHeaders> h = image::ReadMappedHeaders(std::span(m.bytes.data(), 4096));
  ASSERT_TRUE(h.ok()) << h.error().Text();
  EXPECT_EQ(h.value().sizeOfImage, kModuleSize);
  EXPECT_EQ(h.value().exports.virtualAddress, kExportRva);
  EXPECT_EQ(h.value().exports.size, kExportSize);
}

TEST(PeExports, DamagedModulesSayWhy) {
  const Bytes good = moduleWith({{"Alpha", 0}}).bytes;
  const image::DataDirectory dir{kExportRva, kExportSize};
  const struct {
    const char* what;
    Bytes module;
    image::DataDirectory dir;
    std::string why;
  } cases[] = {
      {"no export directory", good, {0, 0}, "no exports"},
      {"directory past the module", good, {kModuleSize - 8, 40}, "export directory outside the module"},
      {"names past the module",
       [&] {
         Bytes b = good;
         // 0x10000 names need 0x40000 bytes of name table, far more than the 0x3000 of the module.
         put32(b, kExportRva + 24, 0x10000);
         return b;
       }(),
       dir, "export tables outside the module"},
      {"functions past the module",
       [&] {
         Bytes b = good;
         // From 0x2FFC just one 4-byte entry fits, while the directory still counts three
         // functions.
         put32(b, kExportRva + 28, kModuleSize - 4);
         return b;
       }(),
       dir, "export tables outside the module"},
  };
  for (const auto& c : cases) {
    base::Result<std::vector<image::Export>> e = image::ReadExports(c.module, c.dir);
    EXPECT_EQ(e.error().Text(), c.why) << c.what;
  }

  // A 32-bit module is turned away while its headers are read, before its export directory
  // matters.
  const Bytes pe32 = moduleWith({{"Alpha", 0}}, false).bytes;
  EXPECT_EQ(image::ReadMappedHeaders(std::span(pe32.data(), 4096)).error().Text(), "not a 64-bit image");
  const Bytes text(4096, 'x');
  EXPECT_EQ(image::ReadMappedHeaders(text).error().Text(), "not a PE image: no MS-DOS header");
}

}  // namespace

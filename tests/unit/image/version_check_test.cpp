// The check of an image's version resource made before the system's version
// service may read a file: damaged images built in memory.
#include "image/version_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "support/pe_builder.h"

namespace {

using pebuild::Bytes;
using pebuild::Layout;

// Why the image is refused; empty when it is sound.
std::string fault(const Bytes& image) {
  image::MemorySource src(image);
  return image::CheckVersionResource(src).Text();
}

bool sound(const Bytes& image) { return fault(image).empty(); }

Bytes usualImage(Layout* lay = nullptr) {
  return pebuild::ImageWithBlock(pebuild::UsualBlock(u"1.2.3", u"4.5.6"), false, lay);
}

// An image whose first resource is a given block, and where it was put.
Bytes imageWith(const Bytes& block, Layout& lay) { return pebuild::ImageWithBlock(block, false, &lay); }

TEST(VersionCheck, SoundImages) {
  EXPECT_TRUE(sound(usualImage()));
  EXPECT_TRUE(sound(pebuild::ImageWithBlock(pebuild::UsualBlock(u"1", u"2"), /*pe32plus=*/true)));
  // Several languages, names and other types beside the version resource.
  pebuild::Image img;
  img.resources = {{3, std::nullopt, 1, 0x0409, Bytes(40, 7)},
                   {16, std::nullopt, 1, 0x0407, pebuild::UsualBlock(u"de", u"de")},
                   {16, std::nullopt, 1, 0x0409, pebuild::UsualBlock(u"en", u"en")},
                   {16, std::nullopt, 2, 0x0409, Bytes(8, 0)}};  // not ID 1: never read
  EXPECT_TRUE(sound(pebuild::BuildImage(img)));
  // A value whose count runs past its node is read from the zeroed room the
  // service leaves after the block: no reason to refuse the file.
  using namespace pebuild;
  Node loose = Str(u"FileVersion", u"1.0");
  loose.valueLength = 200;
  Layout lay;
  EXPECT_TRUE(sound(imageWith(Serialize(VersionInfo({StringFileInfo({Table(u"040904B0", {loose})})})), lay)));
}

TEST(VersionCheck, DamagedImagesAreRefused) {
  using namespace pebuild;
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    std::string why;  // the fault found first
  } cases[] = {
      {"not an image", [] { return Bytes(4096, 'x'); }, "not a PE image: no MS-DOS header"},
      {"no version resource",
       [] { return BuildImage(Image{false, {{3, std::nullopt, 1, 0x0409, Bytes(40, 1)}}}); },
       "no version resource"},
      {"version resource without name ID 1",
       [] { return BuildImage(Image{false, {{16, std::nullopt, 2, 0x0409, UsualBlock(u"1", u"2")}}}); },
       "no version resource"},
      {"data entry outside the image",
       [] {
         Layout lay;
         Bytes f = usualImage(&lay);
         put32(f, lay.dataEntry, 0x7FFF0000);
         return f;
       }, "version block outside the file"},
      {"data running past the file",
       [] {
         Layout lay;
         Bytes f = usualImage(&lay);
         put32(f, lay.dataEntry + 4, 0x00100000);
         return f;
       }, "version block outside the file"},
      {"data entry itself outside the section",
       [] {
         Layout lay;
         Bytes f = usualImage(&lay);
         // The language directory's word that locates the data entry.
         std::size_t langEntry = lay.dataEntry;
         for (std::size_t at = lay.rsrcOffset; at + 4 <= lay.dataEntry; at += 4) {
           std::uint32_t v = f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
           if (v == lay.dataEntry - lay.rsrcOffset) langEntry = at;
         }
         put32(f, langEntry, 0x00FFFFF0);
         return f;
       }, "resource data entry outside its section"},
      {"directory entry counts beyond the section",
       [] {
         Layout lay;
         Bytes f = usualImage(&lay);
         put16(f, lay.rsrcOffset + 14, 0xFFFF);
         return f;
       }, "resource entries outside their section"},
      {"block longer than its data",
       [] {
         Layout lay;
         Bytes f = usualImage(&lay);
         put16(f, lay.firstData, 0xFFF0);
         return f;
       }, "version block's nodes do not nest"},
      {"child node past its parent",
       [] {
         Node sfi = StringFileInfo({Table(u"040904B0", {Str(u"FileVersion", u"1.0")})});
         sfi.length = 0x4000;
         Layout lay;
         return imageWith(Serialize(VersionInfo({sfi})), lay);
       }, "version block's nodes do not nest"},
      {"node shorter than its header",
       [] {
         Node sfi = StringFileInfo({Table(u"040904B0", {Str(u"FileVersion", u"1.0")})});
         sfi.length = 4;
         Layout lay;
         return imageWith(Serialize(VersionInfo({sfi})), lay);
       }, "version block's nodes do not nest"},
      {"key without its terminating NUL",
       [] {
         Layout lay;
         Bytes block = UsualBlock(u"1", u"2");
         block.resize(40);
         put16(block, 0, 40);
         for (std::size_t i = 6; i < 40; ++i) block[i] = 'A';
         return imageWith(block, lay);
       }, "version block's nodes do not nest"},
      {"a damaged second language",
       [] {
         Layout lay;
         Bytes f = BuildImage(Image{false,
                                    {{16, std::nullopt, 1, 0x0409, UsualBlock(u"en", u"en")},
                                     {16, std::nullopt, 1, 0x0407, UsualBlock(u"de", u"de")}}},
                              &lay);
         put32(f, lay.dataEntry + 16, 0x7FFF0000);  // the second data entry
         return f;
       },
       "version block outside the file"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault(c.make()), c.why) << c.what;
}

TEST(VersionCheck, TruncatedAndRandomlyDamagedImagesStayInBounds) {
  // Run under the sanitizers too: no read outside the bytes, whatever they hold.
  Layout lay;
  const Bytes full = usualImage(&lay);
  const std::size_t dataEnd = lay.firstData + pebuild::UsualBlock(u"1.2.3", u"4.5.6").size();
  for (std::size_t n = 0; n < full.size(); n += 7) {
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < dataEnd) {
      EXPECT_FALSE(sound(cut)) << n;
    } else {
      EXPECT_TRUE(sound(cut)) << n;  // only zero padding cut off
    }
  }
  std::mt19937 rng(15);
  std::size_t refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes f = full;
    for (int k = 0; k < 4; ++k) f[0x400 + rng() % (f.size() - 0x400)] = static_cast<std::uint8_t>(rng());
    refused += !sound(f);
  }
  EXPECT_GT(refused, 0u);
}

}  // namespace

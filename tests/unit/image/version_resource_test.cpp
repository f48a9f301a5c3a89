// The PE version reader over images and blocks built in memory.
#include "image/version_resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/pe_builder.h"

namespace {

using pebuild::Bytes;

// A lookup's result with the value's place as an offset, so that results from different copies of
// a block can be compared.
struct found {
  bool ok = false;
  std::size_t offset = 0;
  // The count as stored in the node: characters for a string, bytes for binary values such as the
  // translation list.
  std::uint32_t len = 0;
};

found query(const Bytes& block, std::u16string_view path) {
  found f;
  base::Result<image::VersionValue> v = image::QueryValue(block, path);
  f.ok = v.ok();
  if (f.ok) {
    // The subtraction is valid because the value points into the very block that was searched. On
    // failure offset and len stay 0, so ok has to be looked at first.
    f.offset = static_cast<std::size_t>(v.value().data - block.data());
    f.len = v.value().length;
  }
  return f;
}

// The text at a found string value, up to its NUL.
std::u16string textAt(const Bytes& block, const found& f) {
  std::u16string s;
  for (std::size_t i = f.offset; i + 1 < block.size(); i += 2) {
    char16_t c = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (c == 0) break;
    s += c;
  }
  return s;
}

// The size a caller must provide for the version data; 0 means that the image has no usable
// version block.
std::uint32_t sizeOf(const Bytes& image) {
  image::MemorySource src(image);
  return image::VersionInfoSize(src);
}

// Asks for the size first, then copies into a buffer of just that size. An empty result stands for
// both a size of 0 and a failed copy.
Bytes infoOf(const Bytes& image) {
  image::MemorySource src(image);
  std::uint32_t n = image::VersionInfoSize(src);
  Bytes buf(n);
  if (n == 0 || image::VersionInfo(src, buf)) return {};
  return buf;
}

// The product version text found through the whole chain, or "<none>".
std::u16string productOf(const Bytes& image, std::u16string_view table = u"040904b0") {
  Bytes buf = infoOf(image);
  if (buf.empty()) return u"<none>";
  std::u16string path = u"\\StringFileInfo\\" + std::u16string(table) + u"\\ProductVersion";
  found f = query(buf, path);
  return f.ok ? textAt(buf, f) : u"<none>";
}

// Each translation packs the language in the low word and the code page in the high word:
// 0x04B00409 is language 0409 with code page 04B0, and matches the table key 040904B0.
Bytes sampleBlock() {
  using namespace pebuild;
  return Serialize(VersionInfo({StringFileInfo({Table(u"040904B0", {Str(u"ProductVersion", u"1.0 beta"),
                                                                     Str(u"FileVersion", u"2.0")})}),
                                VarFileInfo({0x04B00409, 0x04E40407})}));
}

// --- lookups in a block ------------------------------------------------------

struct lookupCase {
  const char* name;
  std::u16string path;
  bool ok;
  std::u16string text;  // expected text of a string value
};

TEST(QueryValue, FindsValuesByPathWithoutRegardToCase) {
  const Bytes block = sampleBlock();
  // Keys must match whole, so both "Product" and "ProductVersions" fail next to "ProductVersion".
  // Repeated backslashes count as one, and a path that goes on below a string finds nothing,
  // because a string has no children.
  const lookupCase cases[] = {
      {"exact", u"\\StringFileInfo\\040904B0\\ProductVersion", true, u"1.0 beta"},
      {"key in lower case", u"\\StringFileInfo\\040904b0\\ProductVersion", true, u"1.0 beta"},
      {"every part in other case", u"\\STRINGFILEINFO\\040904b0\\productversion", true, u"1.0 beta"},
      {"second string", u"\\StringFileInfo\\040904b0\\FileVersion", true, u"2.0"},
      {"no leading backslash", u"StringFileInfo\\040904b0\\FileVersion", true, u"2.0"},
      {"doubled backslashes", u"\\\\StringFileInfo\\\\040904b0\\FileVersion", true, u"2.0"},
      {"other table", u"\\StringFileInfo\\040904e4\\ProductVersion", false, u""},
      {"prefix of a key", u"\\StringFileInfo\\040904b0\\Product", false, u""},
      {"key plus more", u"\\StringFileInfo\\040904b0\\ProductVersions", false, u""},
      {"below a leaf", u"\\StringFileInfo\\040904b0\\FileVersion\\x", false, u""},
      {"missing value", u"\\StringFileInfo\\040904b0\\CompanyName", false, u""},
      {"wrong level", u"\\040904b0\\ProductVersion", false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    found f = query(block, c.path);
    // Stops this test when the outcome is wrong, since the text and length below mean something
    // just for a found value.
    ASSERT_EQ(f.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(textAt(block, f), c.text);
      // The NUL counts as a character: "1.0 beta" has 8, so the length is 9.
      EXPECT_EQ(f.len, c.text.size() + 1) << "count as stored, NUL included";
    }
  }
}

TEST(QueryValue, RootGivesTheFixedPartAndTranslationCountsBytes) {
  const Bytes block = sampleBlock();
  // A lone backslash and an empty path both name the root node.
  for (std::u16string root : {u"\\", u""}) {
    found f = query(block, root);
    ASSERT_TRUE(f.ok);
    // The fixed part is 13 fields of 4 bytes, and its length is given in bytes, unlike that of a
    // string.
    EXPECT_EQ(f.len, 52u);
    EXPECT_EQ(f.offset % 4, 0u);
    // Stored little-endian, the signature starts with BD and ends with FE at offset 3.
    EXPECT_EQ(block[f.offset], 0xBD);  // 0xFEEF04BD signature
    EXPECT_EQ(block[f.offset + 3], 0xFE);
  }
  found t = query(block, u"\\VarFileInfo\\Translation");
  ASSERT_TRUE(t.ok);
  // Two entries of 4 bytes each; a caller divides by 4 to get the number of translations.
  ASSERT_EQ(t.len, 8u);
  Bytes entries(block.begin() + static_cast<long>(t.offset), block.begin() + static_cast<long>(t.offset + 8));
  EXPECT_EQ(entries, (Bytes{0x09, 0x04, 0xB0, 0x04, 0x07, 0x04, 0xE4, 0x04}));
}

TEST(QueryValue, FirstMatchWinsAndZeroLengthEndsTheSearch) {
  using namespace pebuild;
  Node zero = Str(u"Comments", u"x");
  // The length is overridden after the node is made, so its text is still written but the walk
  // cannot step over it.
  zero.length = 0;
  Bytes block = Serialize(VersionInfo({StringFileInfo({
      Table(u"040904B0", {Str(u"ProductVersion", u"first"), zero, Str(u"FileVersion", u"after zero")}),
      Table(u"040904b0", {Str(u"ProductVersion", u"second"), Str(u"FileVersion", u"second")}),
  })}));
  // Both tables match the path, as their keys differ in case alone; the earlier one is used.
  found p = query(block, u"\\StringFileInfo\\040904b0\\ProductVersion");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(textAt(block, p), u"first");
  // The first table matched; its search stops at the node of length 0.
  EXPECT_FALSE(query(block, u"\\StringFileInfo\\040904b0\\FileVersion").ok);
}

TEST(QueryValue, NodesNeverReachPastTheirParent) {
  using namespace pebuild;
  Node cut = Table(u"040904b0", {Str(u"ProductVersion", u"1"), Str(u"FileVersion", u"2")});
  // The table's length covers its header, key and first string only.
  cut.length = static_cast<std::uint16_t>(24 + Serialize(Str(u"ProductVersion", u"1")).size());
  Node huge = Str(u"Comments", u"claims more than its parent holds");
  // The claimed length goes far past the parent and the block. The node stays readable, because
  // its reach is cut to what the parent holds.
  huge.length = 0xFFFF;
  // Exact size: a read past the end is caught by the sanitizers.
  Bytes block = Serialize(VersionInfo({StringFileInfo({cut, Table(u"0000", {huge})})}));
  // The string inside the shortened table is found, and the one behind its end is not, although
  // its bytes are there.
  EXPECT_TRUE(query(block, u"\\StringFileInfo\\040904b0\\ProductVersion").ok);
  EXPECT_FALSE(query(block, u"\\StringFileInfo\\040904b0\\FileVersion").ok);
  found c = query(block, u"\\StringFileInfo\\0000\\Comments");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(textAt(block, c), u"claims more than its parent holds");
}

TEST(QueryValue, LengthIsReturnedAsStoredForTheCallerToCheck) {
  using namespace pebuild;
  // Written without a terminating NUL, so the stored count is 3 and not 4.
  Node noNul = Str(u"FileVersion", u"abc", false);
  Node overlong = Str(u"ProductVersion", u"abc");
  overlong.valueLength = 0x7FFF;
  Bytes block = Serialize(VersionInfo({StringFileInfo({Table(u"040904b0", {noNul, overlong})})}));
  EXPECT_EQ(query(block, u"\\StringFileInfo\\040904b0\\FileVersion").len, 3u);
  found o = query(block, u"\\StringFileInfo\\040904b0\\ProductVersion");
  ASSERT_TRUE(o.ok);
  // The count is passed on unchanged although the block holds far less. Callers must limit it to
  // the buffer before they read that many characters.
  EXPECT_EQ(o.len, 0x7FFFu);
}

TEST(QueryValue, BrokenAndTruncatedBlocksStayInBounds) {
  const Bytes full = sampleBlock();
  const std::u16string path = u"\\StringFileInfo\\040904b0\\FileVersion";
  const found want = query(full, path);
  ASSERT_TRUE(want.ok);
  // Runs through each prefix, from the empty one to the full block, so every field is cut at each
  // of its bytes once.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    // An exact-size copy: a read past its end is caught by the sanitizers.
    Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
    found f = query(cut, path);
    if (f.ok) {
      EXPECT_LE(f.offset, n);
      // A cut may make the value unreachable, but it must not lead to another place.
      EXPECT_EQ(f.offset, want.offset);
    }
    // The walk needs the nodes on the way up to the value's start; the
    // value's length is the caller's to check.
    EXPECT_EQ(f.ok, n >= want.offset) << "prefix of " << n << " bytes";
  }
  // Each failure says why.
  const struct {
    const char* name;
    Bytes block;
    std::u16string path;
    std::string why;
  } failures[] = {
      {"empty", Bytes{}, u"\\", "version block unreadable"},
      {"length below the header", Bytes{4, 0, 0, 0, 0, 0}, u"\\", "version block unreadable"},
      {"key without its NUL", Bytes{6, 0, 0, 0, 'V', 0}, u"\\", "version block unreadable"},
      {"no such key", full, u"\\StringFileInfo\\040904b0\\Comments", "no such version value"},
  };
  for (const auto& c : failures) {
    base::Result<image::VersionValue> v = image::QueryValue(c.block, c.path);
    EXPECT_EQ(v.error().Text(), c.why) << c.name;
  }
}

// --- images ------------------------------------------------------------------

class Images : public testing::TestWithParam<bool> {};

// Runs once for each optional header format, as the parameter goes to the builder's PE32+ switch.
TEST_P(Images, SizeCopyAndLookup) {
  const Bytes block = pebuild::UsualBlock(u"5.1 (build 7)", u"5.1.0.7");
  pebuild::Layout lay;
  const Bytes image = pebuild::ImageWithBlock(block, GetParam(), &lay);
  // The size asked for is twice the block plus 4, so a 100-byte block needs 204. The copy fills
  // the front and the rest is zeroed.
  EXPECT_EQ(sizeOf(image), block.size() * 2 + 4);

  image::MemorySource src(image);
  base::Result<image::BlockLocation> loc = image::LocateVersionBlock(src);
  ASSERT_TRUE(loc.ok()) << loc.error().Text();
  EXPECT_EQ(loc.value().offset, lay.firstData);
  EXPECT_EQ(loc.value().size, block.size());

  // Filled with 0xCC beforehand, so a byte the copy leaves untouched shows up in the check for
  // zeros.
  Bytes buf(sizeOf(image), 0xCC);
  ASSERT_EQ(image::VersionInfo(src, buf).Text(), "");
  EXPECT_TRUE(std::equal(block.begin(), block.end(), buf.begin()));
  EXPECT_TRUE(std::all_of(buf.begin() + static_cast<long>(block.size()), buf.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(productOf(image), u"5.1 (build 7)");

  // A smaller buffer takes what fits.
  Bytes small(10, 0xCC);
  // Ten bytes are less than the block, yet this is a success with a shortened copy; a buffer of
  // size 0 is an error.
  ASSERT_EQ(image::VersionInfo(src, small).Text(), "");
  EXPECT_TRUE(std::equal(small.begin(), small.end(), block.begin()));
  EXPECT_EQ(image::VersionInfo(src, std::span<std::uint8_t>()).Text(), "no room for the version block");
}

// The prefix gives the parameterised tests a suite name of their own, PE32AndPE32Plus/Images. The
// plain TEST(Images, ...) cases form a separate suite, which matters because GoogleTest refuses to
// mix fixture classes in one.
INSTANTIATE_TEST_SUITE_P(PE32AndPE32Plus, Images, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PE32Plus" : "PE32"; });

// Both version strings carry the marker, so the text read back tells which of several blocks was
// taken.
Bytes blockNamed(const std::u16string& marker) { return pebuild::UsualBlock(marker, marker); }

std::u16string langMarker(std::uint16_t lang) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string m = u"lang ";
  // Takes four bits at a time from the top: 0x0409 gives 0, 4, 0, 9 and so "lang 0409".
  for (int shift = 12; shift >= 0; shift -= 4) m += kHex[(lang >> shift) & 15];
  return m;
}

TEST(Images, LanguageNeutralThenUsEnglishThenEnglishThenFirst) {
  struct langCase {
    std::vector<std::uint16_t> langs;
    std::uint16_t want;
  };
  // The rank decides, not the position: 0000 wins from the last place, and 0409 beats an earlier
  // 0009. British English, 0809, gets no preference. When no preferred language is there, the
  // first entry wins, which the last two rows show by swapping the same pair.
  const langCase cases[] = {
      {{0x0409}, 0x0409},
      {{0x0407, 0x0409}, 0x0409},
      {{0x0407, 0x0409, 0x0000}, 0x0000},
      {{0x0407, 0x0009}, 0x0009},
      {{0x0809, 0x0009, 0x0409}, 0x0409},
      {{0x0407, 0x040C}, 0x0407},
      {{0x040C, 0x0407}, 0x040C},
  };
  for (const auto& c : cases) {
    pebuild::Image img;
    // Type 16 is the version resource, without a name and with ID 1; the entries differ just in
    // language and marker.
    for (std::uint16_t l : c.langs) img.resources.push_back({16, std::nullopt, 1, l, blockNamed(langMarker(l))});
    SCOPED_TRACE(testing::Message() << "want language " << std::hex << c.want);
    EXPECT_EQ(productOf(pebuild::BuildImage(img)), langMarker(c.want));
  }
}

TEST(Images, OnlyTheNameWithIdOne) {
  using R = pebuild::Resource;
  struct nameCase {
    const char* name;
    std::vector<R> resources;
    std::u16string want;
  };
  // The system's version service asks for VS_VERSION_INFO (ID 1) alone: a
  // version resource under any other ID or a name is never read.
  const nameCase cases[] = {
      {"ID 1 after another", {R{16, std::nullopt, 2, 0x409, blockNamed(u"two")}, R{16, std::nullopt, 1, 0x409, blockNamed(u"one")}}, u"one"},
      {"ID 2 alone", {R{16, std::nullopt, 2, 0x409, blockNamed(u"two")}}, u"<none>"},
      {"no ID 1 among several", {R{16, std::nullopt, 3, 0x409, blockNamed(u"three")}, R{16, std::nullopt, 2, 0x409, blockNamed(u"two")}}, u"<none>"},
      {"a name alone", {R{16, u"VERSION", 0, 0x409, blockNamed(u"named")}}, u"<none>"},
      {"a name and ID 2", {R{16, std::nullopt, 2, 0x409, blockNamed(u"two")}, R{16, u"VERSION", 0, 0x409, blockNamed(u"named")}}, u"<none>"},
      {"ID 1 beats a named entry", {R{16, u"VERSION", 0, 0x409, blockNamed(u"named")}, R{16, std::nullopt, 1, 0x409, blockNamed(u"one")}}, u"one"},
      {"other types around", {R{3, std::nullopt, 1, 0x409, blockNamed(u"icon")}, R{16, std::nullopt, 1, 0x409, blockNamed(u"one")}, R{24, std::nullopt, 1, 0x409, blockNamed(u"manifest")}}, u"one"},
      {"no version type", {R{3, std::nullopt, 1, 0x409, blockNamed(u"icon")}, R{6, std::nullopt, 16, 0x409, blockNamed(u"strings")}}, u"<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker tells a wrongly chosen block from a missing one, which a check for success alone
    // would not.
    EXPECT_EQ(productOf(pebuild::BuildImage({false, c.resources})), c.want);
  }
}

TEST(Images, BlockSizeIsTheSmallerOfResourceAndOwnLength) {
  const Bytes block = pebuild::UsualBlock(u"1", u"1");
  // Padding after the block belongs to the resource, not to the block.
  Bytes padded = block;
  // The filler is 0xEE rather than zero, and the resource's recorded size includes it. The
  // expected size shows that the block's own length is what counts.
  padded.resize(block.size() + 100, 0xEE);
  EXPECT_EQ(sizeOf(pebuild::ImageWithBlock(padded)), block.size() * 2 + 4);

  // A resource shorter than the block's own length is cut to the resource.
  pebuild::Layout lay;
  Bytes image = pebuild::ImageWithBlock(block, false, &lay);
  // A data entry holds the RVA first and the size at offset 4. With 40 bytes left the answer is 40
  // * 2 + 4 = 84.
  pebuild::put32(image, lay.dataEntry + 4, 40);
  EXPECT_EQ(sizeOf(image), 40u * 2 + 4);

  // A block that claims less than its header has none.
  image = pebuild::ImageWithBlock(block, false, &lay);
  // The block's first word is its length, and 5 is less than the 6 bytes of its header.
  pebuild::put16(image, lay.firstData, 5);
  EXPECT_EQ(sizeOf(image), 0u);

  // A huge resource size is harmless: the block's own length bounds it.
  image = pebuild::ImageWithBlock(block, false, &lay);
  // The size is the largest 32-bit value, so adding it to an offset in 32 bits would wrap around.
  pebuild::put32(image, lay.dataEntry + 4, 0xFFFFFFFF);
  EXPECT_EQ(sizeOf(image), block.size() * 2 + 4);
}

TEST(Images, MalformedImagesHaveNoVersionInformation) {
  using pebuild::put16;
  using pebuild::put32;
  using mutation = std::function<void(Bytes&, const pebuild::Layout&)>;
  // One way to damage a sound image; the layout says where the builder put the structures to
  // overwrite.
  struct badCase {
    const char* name;
    mutation damage;
  };
  // The top bit of a directory entry's second word says that it leads to a subdirectory and not to
  // a data entry.
  const std::uint32_t high = 0x80000000u;
  // A directory has a 16-byte header and 8-byte entries, so one with a single entry takes 24
  // bytes. The type directory is thus at 0, the name directory at 24 and the language directory at
  // 48, each with its entry's target at offset 20. In the headers, 96 + 16 is data directory 2,
  // the resources, and 16 and 20 in a section header are the size and place of its raw data.
  const badCase cases[] = {
      {"no MZ", [](Bytes& b, auto&) { b[1] = 'X'; }},
      {"PE header past the end", [](Bytes& b, auto&) { put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 10)); }},
      {"PE header offset at the top", [](Bytes& b, auto&) { put32(b, 0x3C, 0xFFFFFFFF); }},
      {"bad PE signature", [](Bytes& b, auto& l) { b[l.peOffset + 1] = 'X'; }},
      {"unknown optional header", [](Bytes& b, auto& l) { put16(b, l.optOffset, 0x107); }},
      {"too few data directories", [](Bytes& b, auto& l) { put32(b, l.optOffset + 92, 2); }},
      {"no resource directory", [](Bytes& b, auto& l) { put32(b, l.optOffset + 96 + 16, 0); }},
      {"resource directory outside every section", [](Bytes& b, auto& l) { put32(b, l.optOffset + 96 + 16, 0x9000); }},
      {"section with little raw data", [](Bytes& b, auto& l) { put32(b, l.sectionTable + 16, 0x10); }},
      {"section data past the end", [](Bytes& b, auto& l) { put32(b, l.sectionTable + 20, 0x7FFFFF00); }},
      {"section table past the end", [](Bytes& b, auto& l) { put16(b, l.peOffset + 6, 0xFFFF); }},
      {"empty root directory", [](Bytes& b, auto& l) { put32(b, l.rsrcOffset + 12, 0); }},
      {"entry count past the section", [](Bytes& b, auto& l) {
         // This word holds two 16-bit counts, named entries low and ID entries high, so the value
         // means no names and 65535 IDs.
         put32(b, l.rsrcOffset + 12, 0xFFFF0000);
         // The one real entry becomes type 3. Otherwise the search would find type 16 at once and
         // not reach the end of the section.
         put32(b, l.rsrcOffset + 16, 3);  // no type 16 before the end
       }},
      {"type entry holds data", [](Bytes& b, auto& l) { put32(b, l.rsrcOffset + 20, 0x100); }},
      {"type directory past the section", [=](Bytes& b, auto& l) { put32(b, l.rsrcOffset + 20, high | 0x7FFFFFF0); }},
      {"type directory is the root", [=](Bytes& b, auto& l) { put32(b, l.rsrcOffset + 20, high); }},
      {"language entry is a directory", [=](Bytes& b, auto& l) {
         std::size_t nameDir = l.rsrcOffset + 24, langDir = nameDir + 24;
         // 0x18 is 24, the name directory: a real directory inside the section, but a data entry
         // is required at this level.
         put32(b, langDir + 20, high | 0x18);
       }},
      {"data entry past the section", [](Bytes& b, auto& l) { put32(b, l.rsrcOffset + 24 + 24 + 20, 0x7FFFFFF0); }},
      {"block RVA outside the image", [](Bytes& b, auto& l) { put32(b, l.dataEntry, 0x00FF0000); }},
      {"block RVA at the top", [](Bytes& b, auto& l) { put32(b, l.dataEntry, 0xFFFFFFFF); }},
      {"block runs past the section", [](Bytes& b, auto& l) {
         // The two low bytes of the section's raw data size, enough for the small section the
         // builder makes.
         std::uint32_t raw = b[l.sectionTable + 16] | (b[l.sectionTable + 17] << 8);
         // Places the block 2 bytes before the end of the raw data, so its length word can be read
         // but the rest of its header cannot.
         put32(b, l.dataEntry, pebuild::kRsrcRva + raw - 2);
         // The length is set to a plausible 0x100, so the block is turned down for running past
         // the section and not for a length below the header.
         put16(b, l.rsrcOffset + raw - 2, 0x100);
       }},
      {"resource of size 0", [](Bytes& b, auto& l) { put32(b, l.dataEntry + 4, 0); }},
  };
  const Bytes block = pebuild::UsualBlock(u"1", u"1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pebuild::Layout lay;
    Bytes image = pebuild::ImageWithBlock(block, false, &lay);
    // Shows that the image was sound before the damage, so the zero below comes from this one
    // change.
    ASSERT_NE(sizeOf(image), 0u);
    c.damage(image, lay);
    EXPECT_EQ(sizeOf(image), 0u);
    // The copying path has to agree with the size query that there is nothing to return.
    EXPECT_TRUE(infoOf(image).empty());
  }
}

TEST(Images, EveryTruncationIsSafe) {
  for (bool plus : {false, true}) {
    pebuild::Layout lay;
    const Bytes block = pebuild::UsualBlock(u"1", u"1");
    const Bytes image = pebuild::ImageWithBlock(block, plus, &lay);
    for (std::size_t n = 0; n <= image.size(); ++n) {
      Bytes cut(image.begin(), image.begin() + static_cast<long>(n));
      // Information is found just when the prefix holds the whole block. One byte less gives 0,
      // while losing padding behind the block changes nothing.
      EXPECT_EQ(sizeOf(cut) != 0, n >= lay.firstData + block.size()) << "prefix of " << n << " bytes";
    }
  }
}

TEST(Images, OverlappingStructuresAreReadAsTheyLie) {
  const Bytes block = pebuild::UsualBlock(u"overlap", u"1");
  pebuild::Layout lay;
  const Bytes image = pebuild::ImageWithBlock(block, false, &lay);

  // The PE header moved into the DOS header (e_lfanew 4): e_lfanew then lies
  // inside the optional header's section alignment, which is not needed.
  Bytes moved = image;
  // The copy takes the PE header and what follows it, 0x120 bytes, to offset 4. It covers the
  // field at 0x3C as well.
  std::copy(image.begin() + static_cast<long>(lay.peOffset), image.begin() + static_cast<long>(lay.peOffset + 0x120),
            moved.begin() + 4);
  // Has to come after the copy, which overwrites this field. The optional header now starts at 4 +
  // 24 = 28, so 0x3C, which is 60, is its offset 32, the section alignment.
  pebuild::put32(moved, 0x3C, 4);
  EXPECT_EQ(productOf(moved), u"overlap");

  // Two language entries sharing one data entry.
  pebuild::Image img;
  img.resources.push_back({16, std::nullopt, 1, 0x0407, block});
  img.resources.push_back({16, std::nullopt, 1, 0x0409, pebuild::UsualBlock(u"other", u"2")});
  Bytes shared = pebuild::BuildImage(img, &lay);
  // The root and name directories have one entry each and take 24 bytes apiece, which puts the
  // language directory at 48.
  std::size_t langDir = lay.rsrcOffset + 24 + 24;
  // Before the change the US English entry is preferred and leads to its own block.
  ASSERT_EQ(productOf(shared), u"other");
  // Offset 20 is the target of the first language entry, and 28 that of the second, 8 bytes on.
  // Two bytes are enough to copy, as the target is a small offset without the directory bit. The
  // choice still falls on 0409, but it now leads to the German entry's block.
  pebuild::put32(shared, langDir + 28, shared[langDir + 20] | (shared[langDir + 21] << 8));
  EXPECT_EQ(productOf(shared), u"overlap");
}

// Reads succeed whole or not at all, and the limit itself is a valid place for a read of no bytes.
TEST(MemorySource, ReadsOnlyInside) {
  const Bytes bytes{1, 2, 3, 4};
  image::MemorySource src(bytes);
  std::uint8_t out[4] = {};
  EXPECT_TRUE(src.ReadAt(1, out, 3));
  EXPECT_EQ(out[2], 4);
  // Offset 4 is the end of the four bytes, so an empty read there fits; at offset 5 the same read
  // is refused.
  EXPECT_TRUE(src.ReadAt(4, out, 0));
  EXPECT_FALSE(src.ReadAt(2, out, 3));
  EXPECT_FALSE(src.ReadAt(5, out, 0));
  // The largest offset plus 2 wraps around to 1 in 64 bits, so a bounds check made on the plain
  // sum would let this read through.
  EXPECT_FALSE(src.ReadAt(~std::uint64_t{0}, out, 2));
}

}  // namespace

// The version texts of files: getVersions and its two query helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "inspect/version_texts.h"
#include "support/pe_file_fixture.h"
#include "support/pe_builder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace pebuild;
using texts = std::pair<std::string, std::string>;  // product, file

// Writes each block into an image on disk and reads it back through the system's file system, so a
// case covers the whole way from the file's bytes to the pair of texts.
class Versions : public FileFixture {
 protected:
  texts versionsOfBlock(const Bytes& block) {
    return inspect::getVersions(sys_, write("file" + std::to_string(n_++) + ".dll", ImageWithBlock(block)));
  }
  // Number of the next file, shared with factsOfBlock. It goes up with each write, so no case
  // reads an image left by an earlier one.
  int n_ = 0;
  os::SystemFileSystem sys_;
};

// A translation entry holds the language in its low half and the code page in its high half, and
// the table's key is language first: 0x04B00409 selects 040904b0. The first entry alone decides,
// so 0x04E40409 asks for 040904e4 and finds neither text although 040904b0 is there. Without a
// usable entry no table is guessed.
TEST_F(Versions, TextsOfTheTableTheFirstTranslationNames) {
  Node fileOnly = Table(u"040904b0", {Str(u"FileVersion", u"4.0.0.1")});
  Node emptyProduct = Table(u"040904b0", {Str(u"ProductVersion", u""), Str(u"FileVersion", u"4.0")});
  // The false leaves the closing NUL out of the count; a reader that dropped the last counted unit
  // as the NUL would return "9." instead of "9.9".
  Node noNulCounted = Table(u"040904b0", {Str(u"ProductVersion", u"9.9", false), Str(u"FileVersion", u"9.9.0.0", false)});
  // Table keys and string names are matched without regard to letter case.
  Node otherCase = Table(u"040904B0", {Str(u"PRODUCTVERSION", u"upper"), Str(u"fileversion", u"lower")});
  struct versionCase {
    const char* name;
    Node root;
    texts want;
  };
  const versionCase cases[] = {
      {"usual file",
       VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"ProductVersion", u"10.0.19041.1 (WinBuild.160101.0800)"),
                                                        Str(u"FileVersion", u"10.0.19041.1")})}),
                    VarFileInfo({0x04B00409})}),
       {"10.0.19041.1 (WinBuild.160101.0800)", "10.0.19041.1"}},
      {"first translation names a missing table",
       VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"ProductVersion", u"1"), Str(u"FileVersion", u"1")})}),
                    VarFileInfo({0x04E40409})}),
       {"", ""}},
      {"several translations: only the first",
       VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"ProductVersion", u"en"), Str(u"FileVersion", u"en")}),
                                    Table(u"040704b0", {Str(u"ProductVersion", u"de"), Str(u"FileVersion", u"de")})}),
                    VarFileInfo({0x04B00407, 0x04B00409})}),
       {"de", "de"}},
      {"first translation missing although the second exists",
       VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"ProductVersion", u"en"), Str(u"FileVersion", u"en")})}),
                    VarFileInfo({0x04B00407, 0x04B00409})}),
       {"", ""}},
      {"file version without product version", VersionInfo({StringFileInfo({fileOnly}), VarFileInfo({0x04B00409})}),
       {"", "4.0.0.1"}},
      {"empty product version", VersionInfo({StringFileInfo({emptyProduct}), VarFileInfo({0x04B00409})}),
       {"", "4.0"}},
      {"counts without the NUL", VersionInfo({StringFileInfo({noNulCounted}), VarFileInfo({0x04B00409})}),
       {"9.9", "9.9.0.0"}},
      {"keys in other letter cases", VersionInfo({StringFileInfo({otherCase}), VarFileInfo({0x04B00409})}),
       {"upper", "lower"}},
      {"no translation list",
       VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"ProductVersion", u"1"), Str(u"FileVersion", u"1")})})}),
       {"", ""}},
      {"empty translation list",
       VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"ProductVersion", u"1"), Str(u"FileVersion", u"1")})}),
                    VarFileInfo({})}),
       {"", ""}},
      {"no string table", VersionInfo({VarFileInfo({0x04B00409})}), {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(versionsOfBlock(Serialize(c.root)), c.want);
  }
}

TEST_F(Versions, CountIncludingTheNulGivesTextWithoutIt) {
  // Str counts the NUL, as resource compilers write it.
  texts got = versionsOfBlock(UsualBlock(u"2.5", u"2.5.0.0"));
  EXPECT_EQ(got, texts("2.5", "2.5.0.0"));
  EXPECT_EQ(got.first.size(), 3u);
  // A count that runs on over padding and the next node still ends at the first NUL.
  Node longer = Str(u"ProductVersion", u"3.1");
  // Counts are in 16-bit units: 40 of them are 80 bytes, while 3.1 and its NUL take 8.
  longer.valueLength = 40;
  texts run = versionsOfBlock(Serialize(VersionInfo({StringFileInfo({Table(u"040904b0", {longer, Str(u"FileVersion", u"x")})}),
                                                     VarFileInfo({0x04B00409})})));
  EXPECT_EQ(run, texts("3.1", "x"));
}

TEST_F(Versions, NonAsciiTextsComeOutAsUtf8) {
  Node product = Str(u"ProductVersion", u"caf\u00e9 \U0001F600");
  Node file{u"FileVersion", 1, {}, {}, {}, {}};
  // "1", an unpaired high surrogate, "2", an unpaired low surrogate, a high surrogate last.
  for (char16_t u : {u'1', char16_t(0xD800), u'2', char16_t(0xDC00), char16_t(0xD83D)}) {
    file.value.push_back(static_cast<std::uint8_t>(u));
    file.value.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  // Units, not bytes: ten bytes were pushed. No NUL is among them, so the count alone ends the
  // text.
  file.valueLength = 5;
  texts got = versionsOfBlock(Serialize(VersionInfo({StringFileInfo({Table(u"040904b0", {product, file})}),
                                                     VarFileInfo({0x04B00409})})));
  EXPECT_EQ(got.first, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // Each unpaired surrogate turns into its own U+FFFD (EF BF BD); 0xDC00 before 0xD83D is the
  // wrong way round and makes no pair. The literal is split because \xBD2 would be read as one hex
  // escape.
  EXPECT_EQ(got.second, "1\xEF\xBF\xBD" "2\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(Versions, PathsWithoutVersionResourceGiveEmptyTexts) {
  fs::create_directories(dir_ / "dir.exe");
  std::ofstream(dir_ / "x.exe") << "just some text\n";
  const texts none;
  EXPECT_EQ(inspect::getVersions(sys_, (dir_ / "x.exe").string()), none);
  EXPECT_EQ(inspect::getVersions(sys_, (dir_ / "dir.exe").string()), none);
  EXPECT_EQ(inspect::getVersions(sys_, (dir_ / "missing.exe").string()), none);
  EXPECT_EQ(inspect::getVersions(sys_, write("plain.dll", BuildImage({}))), none);
#ifndef _WIN32
  const std::string fifo = (dir_ / "fifo.exe").string();
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here; the call has
  // to return empty texts all the same.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(inspect::getVersions(sys_, fifo), none);
#endif
}

// --- version facts beside the two texts -----------------------------------------

using image::VersionField;
using facts = std::map<std::string, std::string>;  // member name -> text, present members only

constexpr image::VersionFieldSet kEveryField = (1u << image::kVersionFields) - 1;

class VersionFacts : public Versions {
 protected:
  // Flattens the result into a map of the members that have text, so comparing maps also catches a
  // member that should be absent. The two version texts are taken whatever fields asks for.
  facts factsOfBlock(const Bytes& block, image::VersionFieldSet fields = kEveryField) {
    inspect::VersionFacts got =
        inspect::getVersionFacts(sys_, write("file" + std::to_string(n_++) + ".dll", ImageWithBlock(block)), fields);
    facts out;
    if (!got.product.empty()) out["productVersion"] = got.product;
    if (!got.file.empty()) out["fileVersion"] = got.file;
    for (VersionField f : image::kAllVersionFields) {
      const std::string& text = got.fields[static_cast<std::size_t>(f)];
      if (!text.empty()) out[std::string(image::VersionFieldName(f))] = text;
    }
    return out;
  }
};

// Every text carries the tag, so a result shows which table each one came from.
Node namesTable(const std::u16string& key, const std::u16string& tag) {
  return Table(key, {Str(u"CompanyName", u"Company " + tag), Str(u"FileDescription", u"Description " + tag),
                     Str(u"OriginalFilename", u"original-" + tag + u".dll"), Str(u"InternalName", u"internal-" + tag),
                     Str(u"ProductName", u"Product " + tag), Str(u"LegalCopyright", u"\u00a9 " + tag)});
}

facts namesOf(const std::string& tag) {
  return {{"companyName", "Company " + tag},         {"fileDescription", "Description " + tag},
          {"originalFilename", "original-" + tag + ".dll"}, {"internalName", "internal-" + tag},
          {"productName", "Product " + tag},          {"legalCopyright", "\xC2\xA9 " + tag}};
}

facts merged(facts a, const facts& b) {
  // insert leaves keys that are already there, so a wins over b: in the mixed case productName
  // stays "Only here".
  a.insert(b.begin(), b.end());
  return a;
}

TEST_F(VersionFacts, NumbersFromTheFixedPartAndTextsByTranslationThenFallbackPages) {
  // File 10.0.19041.1, product 10.0.19041.2: each part is a 16-bit half.
  Bytes fixed = FixedFileInfo(0x000A0000, 0x4A610001);
  // Offsets 16 and 20 hold the high and low words of the product version. 0x000A0000 gives 10 and
  // 0, and 0x4A610002 gives 0x4A61 = 19041 and 2. The last part differs from the file version's 1,
  // so mixing up the two numbers would show.
  put32(fixed, 16, 0x000A0000);
  put32(fixed, 20, 0x4A610002);
  Bytes badSignature = fixed;
  put32(badSignature, 0, 0xFEEF04BE);
  // Four bytes short of the full 52: a part that is not whole gives no numbers, even though the
  // bytes holding them are still there.
  Bytes shortFixed(fixed.begin(), fixed.begin() + 48);
  const facts numbers{{"fileVersionNumber", "10.0.19041.1"}, {"productVersionNumber", "10.0.19041.2"}};
  // Sets the root's value directly; an empty one means a block without a fixed part, which
  // VersionInfo would add.
  auto root = [](Bytes value, std::vector<Node> children) {
    return Node{u"VS_VERSION_INFO", 0, std::move(value), {}, {}, std::move(children)};
  };
  Node mixed = Table(u"040904b0", {Str(u"FileVersion", u"1.0"), Str(u"CompanyName", u""),
                                   Str(u"ProductName", u"Only here")});
  struct factsCase {
    const char* name;
    Node root;
    facts want;
  };
  // Each name is looked up on its own: first in the tables the translations name, in list order,
  // then in fallback tables such as 040904e4 and 04090000. In the mixed case 040904b0 gives
  // fileVersion and productName, but its companyName is empty, so that comes from 040904e4 as
  // "Company en". fileVersion and productVersion still follow the first translation alone.
  const factsCase cases[] = {
      {"fixed part and the first translation's table",
       root(fixed, {StringFileInfo({namesTable(u"040904b0", u"en")}), VarFileInfo({0x04B00409})}),
       merged(numbers, namesOf("en"))},
      {"no fixed part", root({}, {StringFileInfo({namesTable(u"040904b0", u"en")}), VarFileInfo({0x04B00409})}),
       namesOf("en")},
      {"a wrong signature", root(badSignature, {VarFileInfo({0x04B00409})}), {}},
      {"a fixed part too short", root(shortFixed, {VarFileInfo({0x04B00409})}), {}},
      {"the first translation before the others",
       root(fixed, {StringFileInfo({namesTable(u"040904b0", u"en"), namesTable(u"040704b0", u"de")}),
                    VarFileInfo({0x04B00407, 0x04B00409})}),
       merged(numbers, namesOf("de"))},
      {"strings only in the second translation",
       root(fixed, {StringFileInfo({namesTable(u"040704B0", u"de")}), VarFileInfo({0x04B00409, 0x04B00407})}),
       merged(numbers, namesOf("de"))},
      {"a fallback code page when no translation names a table",
       root({}, {StringFileInfo({namesTable(u"040904E4", u"en")}), VarFileInfo({0x04B00407})}), namesOf("en")},
      {"a fallback code page without a translation list", root({}, {StringFileInfo({namesTable(u"04090000", u"en")})}),
       namesOf("en")},
      {"translations before the fallback pages",
       root({}, {StringFileInfo({namesTable(u"040904b0", u"en"), namesTable(u"041104b0", u"ja")}),
                 VarFileInfo({0x04B00411})}),
       namesOf("ja")},
      {"an empty text is none: the next table counts",
       root({}, {StringFileInfo({mixed, namesTable(u"040904e4", u"en")}), VarFileInfo({0x04B00409})}),
       merged({{"fileVersion", "1.0"}, {"productName", "Only here"}}, namesOf("en"))},
      {"empty texts everywhere", root({}, {StringFileInfo({Table(u"040904b0", {Str(u"CompanyName", u"")})}),
                                           VarFileInfo({0x04B00409})}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(factsOfBlock(Serialize(c.root)), c.want);
  }
}

TEST_F(VersionFacts, OnlyTheFieldsAskedForAndTheTwoTextsAsBefore) {
  Bytes block = Serialize(VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"FileVersion", u"2.0 (build)"),
                                                                           Str(u"ProductVersion", u"2.0"),
                                                                           Str(u"CompanyName", u"Example")})}),
                                       VarFileInfo({0x04B00409})}));
  EXPECT_EQ(factsOfBlock(block, 0), (facts{{"fileVersion", "2.0 (build)"}, {"productVersion", "2.0"}}));
  EXPECT_EQ(factsOfBlock(block, image::VersionFieldBit(VersionField::kFileVersionNumber) |
                                    image::VersionFieldBit(VersionField::kCompanyName)),
            (facts{{"fileVersion", "2.0 (build)"},
                   {"productVersion", "2.0"},
                   {"fileVersionNumber", "1.2.3.4"},
                   {"companyName", "Example"}}));
  // A fallback page gives the new texts, never the two old ones: they keep
  // their own rule (the first translation only).
  Bytes fallback = Serialize(VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"FileVersion", u"3.0"),
                                                                              Str(u"CompanyName", u"Example")})})}));
  // There is no translation list, so 040904b0 is reached as a fallback table: it gives
  // companyName, while its FileVersion of 3.0 must not appear.
  EXPECT_EQ(factsOfBlock(fallback), (facts{{"fileVersionNumber", "1.2.3.4"},
                                           {"productVersionNumber", "1.2.3.4"},
                                           {"companyName", "Example"}}));
}

TEST_F(VersionFacts, DamagedPartsGiveNoMember) {
  // The root ends inside its fixed part: what follows is no part of it.
  Node cut = VersionInfo({});
  // 66 bytes: after the 6-byte header and the 32-byte key, 28 are left for padding and a fixed
  // part that needs 52.
  cut.length = 6 + 32 + 4 + 24;
  // A text whose count runs past the end of the block.
  Node runaway = Str(u"CompanyName", u"Example");
  runaway.valueLength = 0x2000;
  // Two units past the end: the copy's room beyond the block would still
  // hold them, but that room is not the file's (zeros here, other data on
  // Windows).
  Node overrun = Str(u"CompanyName", u"Example");
  overrun.valueLength = 8 + 2;
  Node truncatedTable = Table(u"040904b0", {Str(u"ProductName", u"Cut")});
  // The 10 bytes after the header hold five of the key's characters, 04090, so the table cannot be
  // matched.
  truncatedTable.length = 6 + 10;  // ends inside its own key
  const struct {
    const char* name;
    Node root;
  } cases[] = {
      {"root ends inside the fixed part", cut},
      {"a text past the block's end",
       Node{u"VS_VERSION_INFO", 0, {}, {}, {}, {StringFileInfo({Table(u"040904b0", {runaway})})}}},
      {"a text just past the block's end",
       Node{u"VS_VERSION_INFO", 0, {}, {}, {}, {StringFileInfo({Table(u"040904b0", {overrun})})}}},
      {"a table that ends inside its key",
       Node{u"VS_VERSION_INFO", 0, {}, {}, {}, {StringFileInfo({truncatedTable})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last three roots have no value, so no numbers either; their tables would be found as
    // fallback tables, and one text let through would make the map non-empty.
    EXPECT_EQ(factsOfBlock(Serialize(c.root)), facts{});
  }
}

// --- the query helpers over a block ------------------------------------------

TEST(VerQueryValueTranslations, KeysFromTheEntries) {
  // Each half becomes four lower-case hex digits, padded with zeros, language first: 0x04E40407
  // gives 040704e4. Odd values are kept, so 0xFFFF0000 gives 0000ffff.
  Bytes block = Serialize(VersionInfo({VarFileInfo({0x04B00409, 0x04E40407, 0xFFFF0000})}));
  auto [keys, ok] = inspect::verQueryValueTranslations(block);
  ASSERT_TRUE(ok);
  EXPECT_EQ(keys, (std::vector<std::string>{"040904b0", "040704e4", "0000ffff"}));

  // An empty list inside the block (a value of length 0 at the block's very
  // end lies outside it).
  auto [none, okEmpty] = inspect::verQueryValueTranslations(Serialize(VersionInfo({VarFileInfo({}), StringFileInfo({})})));
  // An empty list that is found counts as success, unlike a missing one, so the keys alone do not
  // tell the two apart.
  EXPECT_TRUE(okEmpty);
  EXPECT_TRUE(none.empty());
}

TEST(VerQueryValueTranslations, UnusableListsFail) {
  // One and a half entries: the whole list fails and the first entry is not returned.
  Node odd{u"Translation", 0, {0x09, 0x04, 0xB0, 0x04, 0x07, 0x04}, {}, {}, {}};  // 6 bytes
  Node past{u"Translation", 0, {0x09, 0x04, 0xB0, 0x04}, std::uint16_t{0x4000}, {}, {}};
  const struct {
    const char* name;
    Bytes block;
  } cases[] = {
      {"length not a multiple of 4", Serialize(VersionInfo({Node{u"VarFileInfo", 1, {}, {}, {}, {odd}}}))},
      {"value past the end of the block", Serialize(VersionInfo({Node{u"VarFileInfo", 1, {}, {}, {}, {past}}}))},
      {"no VarFileInfo", Serialize(VersionInfo({}))},
      {"empty list at the very end of the block", Serialize(VersionInfo({VarFileInfo({})}))},
      {"empty block", Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [keys, ok] = inspect::verQueryValueTranslations(c.block);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(keys.empty());
  }
}

TEST(VerQueryValueString, BoundsAndFailures) {
  Node past = Str(u"Comments", u"x");
  past.valueLength = 0x7FFF;  // runs past the block
  // The string with the bad count stands between the two others, and Empty behind it must still be
  // found: the bad count spoils its own text and no more.
  Bytes block = Serialize(VersionInfo({StringFileInfo({Table(u"040904B0", {Str(u"ProductVersion", u"1.2"), past,
                                                                            Str(u"Empty", u"")})})}));
  EXPECT_EQ(inspect::verQueryValueString(block, "040904b0", "ProductVersion"), std::make_pair(std::string("1.2"), true));
  // The flag tells an empty text, true, from one that is missing or out of bounds, false.
  EXPECT_EQ(inspect::verQueryValueString(block, "040904b0", "Empty"), std::make_pair(std::string(), true));
  EXPECT_EQ(inspect::verQueryValueString(block, "040904b0", "Comments"), std::make_pair(std::string(), false));
  // The string exists, but under another code page; the key is matched whole and no fallback table
  // is tried.
  EXPECT_EQ(inspect::verQueryValueString(block, "040904e4", "ProductVersion"), std::make_pair(std::string(), false));
  EXPECT_EQ(inspect::verQueryValueString(block, "040904b0", "FileVersion"), std::make_pair(std::string(), false));
  // The value ends exactly at the block's end: still inside.
  Bytes tight = Serialize(VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"FileVersion", u"abc", false)})})}));
  tight.resize(tight.size() - 2);  // drop the NUL, which the count leaves out
  // The lengths in the node headers still count the two bytes dropped; that must not make a text
  // fail whose own units are all there.
  EXPECT_EQ(inspect::verQueryValueString(tight, "040904b0", "FileVersion"), std::make_pair(std::string("abc"), true));
  tight.resize(tight.size() - 1);  // now the last unit is cut
  // The letter c has one of its two bytes left: the result is a failure, not the shortened text
  // ab.
  EXPECT_EQ(inspect::verQueryValueString(tight, "040904b0", "FileVersion"), std::make_pair(std::string(), false));
}

}  // namespace

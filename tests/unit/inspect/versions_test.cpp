// The version texts of files: getVersions and its two query helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

class Versions : public FileFixture {
 protected:
  texts versionsOfBlock(const Bytes& block) {
    return inspect::getVersions(sys_, write("file" + std::to_string(n_++) + ".dll", ImageWithBlock(block)));
  }
  int n_ = 0;
  os::SystemFileSystem sys_;
};

TEST_F(Versions, TextsOfTheTableTheFirstTranslationNames) {
  Node fileOnly = Table(u"040904b0", {Str(u"FileVersion", u"4.0.0.1")});
  Node emptyProduct = Table(u"040904b0", {Str(u"ProductVersion", u""), Str(u"FileVersion", u"4.0")});
  Node noNulCounted = Table(u"040904b0", {Str(u"ProductVersion", u"9.9", false), Str(u"FileVersion", u"9.9.0.0", false)});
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
  file.valueLength = 5;
  texts got = versionsOfBlock(Serialize(VersionInfo({StringFileInfo({Table(u"040904b0", {product, file})}),
                                                     VarFileInfo({0x04B00409})})));
  EXPECT_EQ(got.first, "caf\xC3\xA9 \xF0\x9F\x98\x80");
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
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(inspect::getVersions(sys_, fifo), none);
#endif
}

// --- the query helpers over a block ------------------------------------------

TEST(VerQueryValueTranslations, KeysFromTheEntries) {
  Bytes block = Serialize(VersionInfo({VarFileInfo({0x04B00409, 0x04E40407, 0xFFFF0000})}));
  auto [keys, ok] = inspect::verQueryValueTranslations(block);
  ASSERT_TRUE(ok);
  EXPECT_EQ(keys, (std::vector<std::string>{"040904b0", "040704e4", "0000ffff"}));

  // An empty list inside the block (a value of length 0 at the block's very
  // end lies outside it).
  auto [none, okEmpty] = inspect::verQueryValueTranslations(Serialize(VersionInfo({VarFileInfo({}), StringFileInfo({})})));
  EXPECT_TRUE(okEmpty);
  EXPECT_TRUE(none.empty());
}

TEST(VerQueryValueTranslations, UnusableListsFail) {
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
  Bytes block = Serialize(VersionInfo({StringFileInfo({Table(u"040904B0", {Str(u"ProductVersion", u"1.2"), past,
                                                                            Str(u"Empty", u"")})})}));
  EXPECT_EQ(inspect::verQueryValueString(block, "040904b0", "ProductVersion"), std::make_pair(std::string("1.2"), true));
  EXPECT_EQ(inspect::verQueryValueString(block, "040904b0", "Empty"), std::make_pair(std::string(), true));
  EXPECT_EQ(inspect::verQueryValueString(block, "040904b0", "Comments"), std::make_pair(std::string(), false));
  EXPECT_EQ(inspect::verQueryValueString(block, "040904e4", "ProductVersion"), std::make_pair(std::string(), false));
  EXPECT_EQ(inspect::verQueryValueString(block, "040904b0", "FileVersion"), std::make_pair(std::string(), false));
  // The value ends exactly at the block's end: still inside.
  Bytes tight = Serialize(VersionInfo({StringFileInfo({Table(u"040904b0", {Str(u"FileVersion", u"abc", false)})})}));
  tight.resize(tight.size() - 2);  // drop the NUL, which the count leaves out
  EXPECT_EQ(inspect::verQueryValueString(tight, "040904b0", "FileVersion"), std::make_pair(std::string("abc"), true));
  tight.resize(tight.size() - 1);  // now the last unit is cut
  EXPECT_EQ(inspect::verQueryValueString(tight, "040904b0", "FileVersion"), std::make_pair(std::string(), false));
}

}  // namespace

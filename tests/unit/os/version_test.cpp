// The three version-service operations of the platform over files on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "os/version.h"
#include "support/pe_file_fixture.h"
#include "support/pe_builder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

namespace fs = std::filesystem;
using pebuild::Bytes;

class VersionFiles : public pebuild::FileFixture {};

// The text of a string value in a copied block, as the version service gives it.
std::u16string lookUp(const Bytes& buf, std::u16string_view path) {
  const std::uint8_t* v = nullptr;
  std::uint32_t len = 0;
  // A marker text keeps a missing value apart from one that is present but empty.
  if (!os::VerQueryValue(buf, path, v, len)) return u"<none>";
  std::u16string s;
  // The length counts 16-bit units, not bytes, hence the index 2 * i.
  for (std::uint32_t i = 0; i < len; ++i) {
    // Units are stored low byte first and joined by hand, so neither the host's byte order nor the
    // alignment of v matters: 0x33 0x00 gives u'3'.
    char16_t c = static_cast<char16_t>(v[2 * i] | (v[2 * i + 1] << 8));
    if (c == 0) break;
    s += c;
  }
  return s;
}

TEST_F(VersionFiles, ReadsTheBlockOfAnExecutable) {
  const Bytes block = pebuild::UsualBlock(u"3.2.1 (release)", u"3.2.1.0");
  const std::string path = write("app.exe", pebuild::ImageWithBlock(block, true));
  std::uint32_t size = os::GetFileVersionInfoSize(path);
#ifndef _WIN32
  // The reported size is more than the block itself: a block of 600 bytes would give 1204. The
  // exact figure is checked only off Windows; elsewhere the size must just hold the block.
  EXPECT_EQ(size, block.size() * 2 + 4);
#endif
  // Must stop the test here, since the buffer below is made from this size.
  ASSERT_GE(size, block.size());
  Bytes buf(size);
  ASSERT_TRUE(os::GetFileVersionInfo(path, buf));
  EXPECT_EQ(lookUp(buf, u"\\StringFileInfo\\040904b0\\ProductVersion"), u"3.2.1 (release)");
  // The language key is written with a capital B here and a small one above; both must find the
  // same table, so key names match without regard to case.
  EXPECT_EQ(lookUp(buf, u"\\StringFileInfo\\040904B0\\FileVersion"), u"3.2.1.0");
}

TEST_F(VersionFiles, FilesWithoutAVersionResourceHaveSizeZero) {
  fs::create_directories(dir_ / "folder.exe");
  // Must be at least 0x500 (1280) bytes long, because the truncated case copies that many from its
  // start.
  const Bytes good = pebuild::ImageWithBlock(pebuild::UsualBlock(u"1", u"1"));
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"text file named x.exe", write("x.exe", std::string("MZ is not enough; this is text\n"))},
      {"empty file", write("empty.dll", std::string())},
      {"truncated image", write("cut.dll", Bytes(good.begin(), good.begin() + 0x500))},
      {"image without resources", write("plain.dll", pebuild::BuildImage({}))},
      {"directory", (dir_ / "folder.exe").string()},
      {"missing path", (dir_ / "missing.exe").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Windows build: the system's service answers; Wine's reads the block of
    // a truncated image when all of the block's bytes are there.
    if (std::string_view(c.name) == "truncated image") continue;
#endif
    EXPECT_EQ(os::GetFileVersionInfoSize(c.path), 0u);
    // The buffer has room, so a failure comes from the file and not from an empty buffer.
    Bytes buf(64);
    EXPECT_FALSE(os::GetFileVersionInfo(c.path, buf));
  }
}

#ifndef _WIN32
TEST_F(VersionFiles, SpecialFilesAreNeverOpenedForReading) {
  // A FIFO without a writer would block a reading open forever.
  const std::string fifo = (dir_ / "pipe.exe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(os::GetFileVersionInfoSize(fifo), 0u);
  Bytes buf(64);
  EXPECT_FALSE(os::GetFileVersionInfo(fifo, buf));
  // Reading /dev/zero would never reach an end, and /dev/null has no content; both must give 0
  // like the FIFO.
  for (const char* dev : {"/dev/zero", "/dev/null"}) {
    if (!fs::exists(dev)) continue;
    EXPECT_EQ(os::GetFileVersionInfoSize(dev), 0u) << dev;
  }
}

// The file type that counts is the target's: a check on the link itself would find no regular file
// and give 0.
TEST_F(VersionFiles, FollowsLinksToRegularFiles) {
  const std::string target = write("real.dll", pebuild::ImageWithBlock(pebuild::UsualBlock(u"7", u"7")));
  const fs::path link = dir_ / "link.dll";
  fs::create_symlink(target, link);
  EXPECT_NE(os::GetFileVersionInfoSize(link.string()), 0u);
}
#endif

}  // namespace

// The decisions about Windows file entries, from the numbers the system
// reports: run on every system, since they hold no system call. Among the
// cases are the outcomes Wine cannot produce (locked system files, cloud
// placeholders, deduplicated files, app execution aliases).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "os/winfs.h"

namespace {

using namespace os::winfs;

constexpr std::uint32_t kNormal = 0x80;
constexpr std::uint32_t kArchive = 0x20;
constexpr std::uint32_t kDir = kAttrDirectory;
constexpr std::uint32_t kReparse = kAttrReparsePoint;
// What a OneDrive folder and a file that is only in the cloud list as.
constexpr std::uint32_t kCloudDir = kDir | kReparse | kAttrRecallOnDataAccess;
constexpr std::uint32_t kCloudFile = kArchive | kReparse | kAttrRecallOnDataAccess | kAttrOffline;

TEST(WinFsEntries, LinksWalkAndCount) {
  struct Case {
    const char* what;
    std::uint32_t attrs, tag;
    bool link, enters, countsAsDir;
  } cases[] = {
      {"plain file", kArchive, 0, false, false, false},
      {"plain directory", kDir, 0, false, true, true},
      // A tag in a listing is only meaningful with the reparse attribute.
      {"directory with a stale tag", kDir, kTagSymlink, false, true, true},
      {"directory symbolic link", kDir | kReparse, kTagSymlink, true, false, false},
      {"file symbolic link", kArchive | kReparse, kTagSymlink, true, false, false},
      {"junction", kDir | kReparse, kTagMountPoint, true, false, false},
      {"any name surrogate", kDir | kReparse, 0x2000BEEF, true, false, false},
      {"deduplicated file", kArchive | kReparse, kTagDedup, false, false, false},
      {"app execution alias", kArchive | kReparse, kTagAppExecLink, false, false, false},
      {"synced cloud folder", kDir | kReparse, kTagCloud, false, true, true},
      {"cloud folder, content remote", kCloudDir, kTagCloud, false, false, true},
      {"cloud file", kCloudFile, kTagCloud | 0x1000, false, false, false},
      {"offline directory", kDir | kAttrOffline, 0, false, false, true},
      {"virtual directory", kDir | kAttrRecallOnOpen, 0, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLink(c.attrs, c.tag), c.link) << c.what;
    EXPECT_EQ(WalkEnters(c.attrs, c.tag), c.enters) << c.what;
    EXPECT_EQ(CountsAsDirectory(c.attrs, c.tag), c.countsAsDir) << c.what;
  }
}

TEST(WinFsEntries, StatFromListingOnlyForErrorsOfExistingEntries) {
  EXPECT_TRUE(StatFromListing(kErrSharingViolation));  // pagefile.sys, hiberfil.sys
  EXPECT_TRUE(StatFromListing(kErrAccessDenied));      // pending deletion
  EXPECT_TRUE(StatFromListing(kErrCantAccessFile));    // an app execution alias
  for (std::uint32_t other : {2u, 3u, 53u, 123u, 1921u}) EXPECT_FALSE(StatFromListing(other)) << other;
}

TEST(WinFsEntries, VersionQueryOnlyForLocalRegularFiles) {
  struct Case {
    const char* what;
    bool isDir;
    std::uint32_t attrs;
    bool may;
  } cases[] = {
      {"file", false, kArchive, true},
      {"normal file", false, kNormal, true},
      {"file on a POSIX system", false, 0, true},
      {"read-only hidden system file", false, 0x1 | 0x2 | 0x4, true},
      {"deduplicated file", false, kArchive | kReparse, true},
      {"directory", true, kDir, false},
      {"directory on a POSIX system", true, 0, false},
      {"device", false, kAttrDevice, false},
      {"cloud-only file", false, kCloudFile, false},
      {"recall on open", false, kArchive | kAttrRecallOnOpen, false},
      {"offline file", false, kArchive | kAttrOffline, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MayQueryVersion(c.isDir, c.attrs), c.may) << c.what;
}

TEST(WinFsContent, FailureOfAnOpenOrReadError) {
  using os::ContentFailure;
  struct Case {
    std::uint32_t error;
    ContentFailure failure;
  } cases[] = {
      {kErrFileNotFound, ContentFailure::Gone},
      {kErrPathNotFound, ContentFailure::Gone},
      {kErrSharingViolation, ContentFailure::Locked},  // another program's share mode
      {kErrLockViolation, ContentFailure::Locked},     // a byte-range lock met by a read
      {kErrAccessDenied, ContentFailure::Other},
      {19, ContentFailure::Other},   // write-protected medium
      {21, ContentFailure::Other},   // device not ready
      {123, ContentFailure::Other},  // invalid name
      {kErrCantAccessFile, ContentFailure::Other},
      {0xFFFFFFFF, ContentFailure::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentFailureOfCode(c.error), c.failure) << c.error;
  }
}

TEST(WinFsContent, ReadableOnlyForLocalFiles) {
  using os::ContentFailure;
  struct Case {
    const char* what;
    std::uint32_t attrs;
    ContentFailure failure;
  } cases[] = {
      {"file", kArchive, ContentFailure::None},
      {"normal file", kNormal, ContentFailure::None},
      {"read-only hidden system file", kArchive | 0x1 | 0x2 | 0x4, ContentFailure::None},
      {"deduplicated file", kArchive | kReparse, ContentFailure::None},
      {"directory", kDir, ContentFailure::NotRegular},
      {"device", kAttrDevice, ContentFailure::NotRegular},
      // Not entered, nor read: a directory first, whatever its data.
      {"cloud folder, content remote", kCloudDir, ContentFailure::NotRegular},
      {"cloud-only file", kCloudFile, ContentFailure::NotLocal},
      {"recall on open", kArchive | kAttrRecallOnOpen, ContentFailure::NotLocal},
      {"recall on data access", kArchive | kAttrRecallOnDataAccess, ContentFailure::NotLocal},
      {"offline file", kArchive | kAttrOffline, ContentFailure::NotLocal},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentReadable(c.attrs), c.failure) << c.what;
}

TEST(WinFsPaths, DevicesPipesAndMailslots) {
  struct Case {
    std::u16string path;
    bool device;
  } cases[] = {
      {u"C:\\Windows\\notepad.exe", false},
      {u"c:/windows/notepad.exe", false},
      {u"\\\\?\\C:\\Windows\\notepad.exe", false},
      {u"\\\\.\\C:\\Windows\\notepad.exe", false},
      {u"\\??\\C:\\x", false},
      {u"\\\\?\\UNC\\server\\share\\app.exe", false},
      {u"\\\\?\\Volume{6b29fc40-ca47-1067-b31d-00dd010662da}\\app.exe", false},
      {u"\\\\server\\share\\app.exe", false},
      {u"\\\\server\\pipes\\app.exe", false},
      {u"relative\\pipe\\x", false},
      {u"\\\\.\\pipe\\agent", true},
      {u"//./PIPE/agent", true},
      {u"\\\\?\\pipe\\agent", true},
      {u"\\??\\pipe\\agent", true},
      {u"\\\\.\\mailslot\\box", true},
      {u"\\\\.\\NUL", true},
      {u"\\\\.\\COM1", true},
      {u"\\\\.\\CONIN$", true},
      {u"\\\\.\\PhysicalDrive0", true},
      {u"\\\\.\\C:", true},  // the volume itself
      {u"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\agent", true},
      {u"\\\\server\\pipe\\agent", true},
      {u"\\\\server\\MailSlot\\box", true},
      {u"\\\\?\\UNC\\server\\pipe\\agent", true},
      {u"\\\\.\\", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDevicePath(c.path), c.device) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(WinFsPaths, Extensions) {
  EXPECT_FALSE(LacksExtension(u"C:\\x\\app.exe"));
  EXPECT_FALSE(LacksExtension(u"C:\\x\\data."));
  EXPECT_TRUE(LacksExtension(u"C:\\x.d\\data"));
  EXPECT_TRUE(LacksExtension(u"C:/x.d/data"));
  EXPECT_TRUE(LacksExtension(u"C:data"));
  EXPECT_TRUE(LacksExtension(u"\\\\?\\C:\\dir\\"));
  EXPECT_TRUE(LacksExtension(u""));
}

}  // namespace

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

// Windows' own values for FILE_ATTRIBUTE_NORMAL and, below it, FILE_ATTRIBUTE_ARCHIVE, written as
// numbers so that this compiles where no Windows header exists.
constexpr std::uint32_t kNormal = 0x80;
constexpr std::uint32_t kArchive = 0x20;
constexpr std::uint32_t kDir = kAttrDirectory;
constexpr std::uint32_t kReparse = kAttrReparsePoint;
// What a OneDrive folder and a file that is only in the cloud list as.
constexpr std::uint32_t kCloudDir = kDir | kReparse | kAttrRecallOnDataAccess;
// Carries two not-local marks at once, so a row using it cannot tell which one decided. The
// ContentReadable table below also tries each mark alone.
constexpr std::uint32_t kCloudFile = kArchive | kReparse | kAttrRecallOnDataAccess | kAttrOffline;

// Puts three answers about one entry side by side, because they must agree. In these rows a link
// is neither entered nor counted as a directory, and whatever is entered also counts as one. The
// reverse does not hold: a directory whose content is remote still counts as a directory, but the
// walk stays out.
TEST(WinFsEntries, LinksWalkAndCount) {
  struct Case {
    const char* what;
    // The tag goes in beside the attributes because the reparse bit alone does not make a link:
    // deduplicated files and cloud entries carry it too. What decides is the name surrogate bit,
    // 0x20000000, which the made-up tag 0x2000BEEF has set.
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
    // The recall mark tips this answer: kDir | kReparse with kTagCloud is entered, and the same
    // with kAttrRecallOnDataAccess added is not.
    EXPECT_EQ(WalkEnters(c.attrs, c.tag), c.enters) << c.what;
    EXPECT_EQ(CountsAsDirectory(c.attrs, c.tag), c.countsAsDir) << c.what;
  }
}

// For these errors the name is there but cannot be opened, so the listing's data can stand in for
// a stat. Codes 2 and 3 mean that the file or path was not found, and old listing data must not
// hide that.
TEST(WinFsEntries, StatFromListingOnlyForErrorsOfExistingEntries) {
  EXPECT_TRUE(StatFromListing(kErrSharingViolation));  // pagefile.sys, hiberfil.sys
  EXPECT_TRUE(StatFromListing(kErrAccessDenied));      // pending deletion
  EXPECT_TRUE(StatFromListing(kErrCantAccessFile));    // an app execution alias
  // 1921 lies right after ERROR_CANT_ACCESS_FILE, 1920, so a range check in place of an exact
  // match would fail here.
  for (std::uint32_t other : {2u, 3u, 53u, 123u, 1921u}) EXPECT_FALSE(StatFromListing(other)) << other;
}

TEST(WinFsEntries, VersionQueryOnlyForLocalRegularFiles) {
  struct Case {
    const char* what;
    // Passed apart from the attributes because these can be 0 on a POSIX system: with attrs 0,
    // only this flag tells the refused directory from the accepted file.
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
  // The reparse bit alone must not refuse a file, as the deduplicated row shows. The recall and
  // offline marks must, since reading such a file can make its provider fetch the content.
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

// Only pipes, mailslots and devices themselves are refused by name; a name
// below a device (a shadow copy's file) is a file whose open is checked.
TEST(WinFsPaths, PipesMailslotsAndDevicesByName) {
  constexpr PathKind kFile = PathKind::File, kPipe = PathKind::PipeOrMailslot, kDevice = PathKind::Device;
  struct Case {
    std::u16string path;
    PathKind kind;
    std::u16string name;  // the name inside the pipe or mailslot namespace
  } cases[] = {
      {u"C:\\Windows\\notepad.exe", kFile, u""},
      {u"c:/windows/notepad.exe", kFile, u""},
      {u"\\\\?\\C:\\Windows\\notepad.exe", kFile, u""},
      {u"\\\\.\\C:\\Windows\\notepad.exe", kFile, u""},
      {u"\\??\\C:\\x", kFile, u""},
      {u"\\\\?\\C:\\", kFile, u""},  // the root folder, not the volume
      {u"\\\\?\\UNC\\server\\share\\app.exe", kFile, u""},
      {u"\\\\?\\Volume{6b29fc40-ca47-1067-b31d-00dd010662da}\\app.exe", kFile, u""},
      {u"\\\\server\\share\\app.exe", kFile, u""},
      {u"\\\\server\\pipes\\app.exe", kFile, u""},
      {u"relative\\pipe\\x", kFile, u""},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\Windows\\System32\\kernel32.dll", kFile, u""},
      {u"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\", kFile, u""},
      {u"\\\\?\\HarddiskVolume2\\x", kFile, u""},
      {u"\\\\.\\COM1\\x", kFile, u""},  // the open's file type decides
      {u"\\\\.\\pipe\\agent", kPipe, u"agent"},
      {u"//./PIPE/agent", kPipe, u"agent"},
      {u"\\\\?\\pipe\\agent", kPipe, u"agent"},
      {u"\\??\\pipe\\agent", kPipe, u"agent"},
      {u"\\\\.\\pipe\\a\\b", kPipe, u"a\\b"},
      {u"\\\\.\\pipe\\", kPipe, u""},
      {u"\\\\.\\mailslot\\box", kPipe, u"box"},
      {u"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\agent", kPipe, u"agent"},
      {u"\\\\.\\globalroot\\device\\MAILSLOT\\box", kPipe, u"box"},
      {u"\\\\server\\pipe\\agent", kPipe, u"agent"},
      {u"\\\\server\\MailSlot\\box", kPipe, u"box"},
      {u"\\\\?\\UNC\\server\\pipe\\agent", kPipe, u"agent"},
      {u"\\\\.\\NUL", kDevice, u""},
      {u"\\\\.\\COM1", kDevice, u""},
      {u"\\\\.\\CONIN$", kDevice, u""},
      {u"\\\\.\\PhysicalDrive0", kDevice, u""},
      {u"\\\\.\\C:", kDevice, u""},  // the volume itself
      {u"\\\\?\\C:", kDevice, u""},
      {u"\\\\?\\Volume{6b29fc40-ca47-1067-b31d-00dd010662da}", kDevice, u""},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3", kDevice, u""},
      {u"\\\\?\\GLOBALROOT\\Device\\Null", kDevice, u""},
      {u"\\\\?\\GLOBALROOT", kDevice, u""},
      {u"\\\\.\\", kDevice, u""},
  };
  for (const Case& c : cases) {
    std::size_t start = 99;
    EXPECT_EQ(KindOfPath(c.path, &start), c.kind) << std::string(c.path.begin(), c.path.end());
    if (c.kind == kPipe) {
      EXPECT_EQ(c.path.substr(start), c.name) << std::string(c.path.begin(), c.path.end());
    }
  }
}

// The listing answers for locked and pending-delete entries; the verbatim
// prefix is no pattern, a drive root is no listed entry.
TEST(WinFsPaths, EntriesThatMayBeListed) {
  struct Case {
    std::u16string path;
    bool listed;
  } cases[] = {
      {u"C:\\pagefile.sys", true},
      {u"\\\\?\\C:\\pagefile.sys", true},
      {u"\\??\\C:\\x\\", true},
      {u"\\\\?\\UNC\\server\\share\\x", true},
      {u"\\\\?\\C:\\" + std::u16string(300, u'a') + u"\\locked.db", true},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\x", true},
      {u"C:\\", false},
      {u"C:", false},
      {u"c:/", false},
      {u"\\\\?\\C:\\", false},
      {u"\\\\?\\C:\\\\", false},
      {u"C:\\*", false},
      {u"C:\\a?b", false},
      {u"\\\\?\\C:\\a<b", false},
      {u"\\\\?\\C:\\a\"b", false},
      {u"", false},
      {u"\\\\.\\pipe\\agent", false},
      {u"\\\\.\\NUL", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayListEntry(c.path), c.listed) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(WinFsPaths, Extensions) {
  EXPECT_FALSE(LacksExtension(u"C:\\x\\app.exe"));
  // A final dot with nothing after it already counts as an extension.
  EXPECT_FALSE(LacksExtension(u"C:\\x\\data."));
  // Only the last component counts: the dot in x.d belongs to a folder, with either kind of slash.
  EXPECT_TRUE(LacksExtension(u"C:\\x.d\\data"));
  EXPECT_TRUE(LacksExtension(u"C:/x.d/data"));
  EXPECT_TRUE(LacksExtension(u"C:data"));
  // Ends in a separator, so the last component is empty and has no extension.
  EXPECT_TRUE(LacksExtension(u"\\\\?\\C:\\dir\\"));
  EXPECT_TRUE(LacksExtension(u""));
}

}  // namespace

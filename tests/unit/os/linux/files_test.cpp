// The POSIX file status, size walk and child count on real trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <random>
#include <string>

#include "os/file_status.h"
#include "os/path_failure.h"
#include "os/time.h"
#include "support/fstree.h"
#include "support/take.h"

namespace {

using fstree::MakeDir;
using fstree::TempDir;
using fstree::WriteFile;

// gtest builds a new fixture for each test, so no two tests share a tree. A fatal failure in SetUp
// keeps the test body from running, so nothing is created under an empty path.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }
  TempDir tmp;
};

// --- Stat ------------------------------------------------------------------

TEST_F(FsTest, StatFileReportsSizeAndTimes) {
  std::string f = tmp / "file.txt";
  ASSERT_TRUE(WriteFile(f, 1234));
  // Known modification and access times with a fraction.
  struct timespec ts[2] = {{1700000000, 250000000}, {1600000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);

  os::FileStatus st;
  ASSERT_EQ(testutil::Take(os::Stat(f), st), nullptr);
  EXPECT_FALSE(st.isDir);
  EXPECT_EQ(st.size, 1234);
  EXPECT_EQ(st.accessed, (os::TimePoint{1700000000, 250000000}));
  EXPECT_EQ(st.modified, (os::TimePoint{1600000000, 123456789}));
  // Birth time or, without one, the status change time: both are "now".
  EXPECT_GT(st.created.sec, 1700000000);
}

TEST_F(FsTest, StatFollowsLinks) {
  ASSERT_TRUE(MakeDir(tmp / "dir"));
  ASSERT_EQ(::symlink((tmp / "dir").c_str(), (tmp / "link").c_str()), 0);
  os::FileStatus st;
  ASSERT_EQ(testutil::Take(os::Stat(tmp / "link"), st), nullptr);
  EXPECT_TRUE(st.isDir);
}

TEST_F(FsTest, StatFailures) {
  os::FileStatus st;
  std::string missing = tmp / "missing";
  os::Error err = testutil::Take(os::Stat(missing), st);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "stat " + missing + ": No such file or directory");

  // A NUL inside must not cut the path short to name the directory.
  std::string withNul = tmp.path() + std::string("\0/x", 3);
  err = testutil::Take(os::Stat(withNul), st);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "stat " + withNul + ": Invalid argument");

  std::string tooLong = tmp / std::string(300, 'n');
  err = testutil::Take(os::Stat(tooLong), st);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "stat " + tooLong + ": File name too long");

  ASSERT_TRUE(WriteFile(tmp / "f", 1));
  err = testutil::Take(os::Stat(tmp / "f/below"), st);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "stat " + (tmp / "f/below") + ": Not a directory");
}

// --- DirSize ---------------------------------------------------------------

TEST_F(FsTest, DirSizeOfEmptyDirectoryAndOfAFile) {
  ASSERT_TRUE(MakeDir(tmp / "empty"));
  std::int64_t total = -1;
  EXPECT_EQ(testutil::Take(os::DirSize(tmp / "empty"), total), nullptr);
  EXPECT_EQ(total, 0);

  ASSERT_TRUE(WriteFile(tmp / "f", 77));
  EXPECT_EQ(testutil::Take(os::DirSize(tmp / "f"), total), nullptr);
  EXPECT_EQ(total, 77);
}

TEST_F(FsTest, DirSizeSumsEveryFileBeneath) {
  // Three files and a sub-directory holding two more.
  std::string root = tmp / "root";
  ASSERT_TRUE(MakeDir(root));
  ASSERT_TRUE(WriteFile(root + "/a", 10));
  ASSERT_TRUE(WriteFile(root + "/b", 200));
  ASSERT_TRUE(WriteFile(root + "/c", 3000));
  ASSERT_TRUE(MakeDir(root + "/sub"));
  ASSERT_TRUE(WriteFile(root + "/sub/d", 40000));
  ASSERT_TRUE(WriteFile(root + "/sub/e", 5));
  std::int64_t total = -1;
  EXPECT_EQ(testutil::Take(os::DirSize(root), total), nullptr);
  EXPECT_EQ(total, 43215);
  // A trailing separator names the same tree.
  EXPECT_EQ(testutil::Take(os::DirSize(root + "/"), total), nullptr);
  EXPECT_EQ(total, 43215);
}

TEST_F(FsTest, DirSizeCountsLinksByTheirOwnSizeAndNeverDescends) {
  std::string target = tmp / "target";
  ASSERT_TRUE(MakeDir(target));
  ASSERT_TRUE(WriteFile(target + "/big", 100000));
  std::string root = tmp / "root";
  ASSERT_TRUE(MakeDir(root));
  ASSERT_TRUE(WriteFile(root + "/f", 7));
  ASSERT_EQ(::symlink(target.c_str(), (root + "/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("..", (root + "/loop").c_str()), 0);
  // A FIFO must be examined, never opened (opening one would block).
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);

  std::int64_t total = -1;
  EXPECT_EQ(testutil::Take(os::DirSize(root), total), nullptr);
  const std::int64_t linkSizes =
      static_cast<std::int64_t>(target.size()) + static_cast<std::int64_t>(sizeof "nowhere" - 1) + 2;
  EXPECT_EQ(total, 7 + linkSizes);

  // The requested path itself is a link: only the link's own size.
  std::int64_t linkTotal = -1;
  EXPECT_EQ(testutil::Take(os::DirSize(root + "/dirlink"), linkTotal), nullptr);
  EXPECT_EQ(linkTotal, static_cast<std::int64_t>(target.size()));
}

TEST_F(FsTest, DirSizeErrors) {
  std::int64_t total = -1;
  std::string missing = tmp / "missing";
  os::Error err = testutil::Take(os::DirSize(missing), total);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "lstat " + missing + ": No such file or directory");
  EXPECT_EQ(total, 0);
}

TEST_F(FsTest, DirSizeStopsAtAnUnreadableSubDirectory) {
  std::string root = tmp / "root";
  ASSERT_TRUE(MakeDir(root));
  ASSERT_TRUE(WriteFile(root + "/a", 5));
  ASSERT_TRUE(MakeDir(root + "/locked", 0));
  // No search permission: listed, but its entries cannot be examined.
  ASSERT_TRUE(MakeDir(root + "/noexec"));
  ASSERT_TRUE(WriteFile(root + "/noexec/x", 9));
  ASSERT_EQ(::chmod((root + "/noexec").c_str(), 0444), 0);

  fstree::NoPermissionOverride guard;
  if (!guard.ok()) GTEST_SKIP() << "cannot drop the capabilities that let root read any directory";
  std::int64_t total = -1;
  os::Error err = testutil::Take(os::DirSize(root), total);
  ASSERT_NE(err, nullptr);
  // Sub-directories are entered in listing order; either one fails first.
  EXPECT_TRUE(err->Error() == "open " + root + "/locked: Permission denied" ||
              err->Error() == "lstat " + root + "/noexec/x: Permission denied")
      << err->Error();
  EXPECT_GE(total, 5);  // the partial total

  ASSERT_EQ(::chmod((root + "/noexec").c_str(), 0755), 0);
  err = testutil::Take(os::DirSize(root), total);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "open " + root + "/locked: Permission denied");

  err = testutil::Take(os::DirSize(root + "/locked"), total);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "open " + root + "/locked: Permission denied");
  EXPECT_EQ(total, 0);
}

// Going on, as du does: what could be read is summed, the rest counted.
TEST_F(FsTest, DirSizeGoingOnPastUnreadableFoldersAndEntries) {
  std::string root = tmp / "root";
  ASSERT_TRUE(MakeDir(root));
  ASSERT_TRUE(WriteFile(root + "/a", 5));
  ASSERT_TRUE(MakeDir(root + "/locked", 0));
  ASSERT_TRUE(MakeDir(root + "/noexec"));
  ASSERT_TRUE(WriteFile(root + "/noexec/x", 9));
  ASSERT_TRUE(WriteFile(root + "/noexec/y", 9));
  ASSERT_TRUE(MakeDir(root + "/ok"));
  ASSERT_TRUE(WriteFile(root + "/ok/b", 70));
  ASSERT_EQ(::chmod((root + "/noexec").c_str(), 0444), 0);
  fstree::NoPermissionOverride guard;
  if (!guard.ok()) GTEST_SKIP() << "cannot drop the capabilities that let root read any directory";

  auto [size, err] = os::DirSizeGoingOn(root);
  // The locked folder, and the two entries of noexec that cannot be examined.
  EXPECT_EQ(size, (os::TreeSize{75, 3}));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(os::PathFailureOf(err), os::PathFailure::AccessDenied);

  // The requested folder itself not listed: nothing read, one unreadable.
  auto [own, ownErr] = os::DirSizeGoingOn(root + "/locked");
  EXPECT_EQ(own, (os::TreeSize{0, 1}));
  EXPECT_EQ(base::ErrorText(ownErr), "open " + root + "/locked: Permission denied");

  // Nothing unreadable: the same total as the walk that stops.
  ASSERT_EQ(::chmod((root + "/noexec").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0755), 0);
  auto [all, allErr] = os::DirSizeGoingOn(root);
  EXPECT_EQ(allErr, nullptr);
  EXPECT_EQ(all, (os::TreeSize{93, 0}));

  // A missing path is a failure of the walk itself, not an unreadable part.
  auto [none, noneErr] = os::DirSizeGoingOn(tmp / "missing");
  EXPECT_EQ(none, (os::TreeSize{0, 0}));
  EXPECT_EQ(os::PathFailureOf(noneErr), os::PathFailure::NotFound);
}

TEST_F(FsTest, DirSizeOfAVeryDeepTree) {
  // Far deeper than any recursion or open-handle budget would allow, and
  // deeper than PATH_MAX in characters.
  std::string root = tmp / "deep";
  ASSERT_TRUE(MakeDir(root));
  const std::int64_t expected = fstree::MakeDeepChain(root, 6000);
  ASSERT_GT(expected, 0);
  std::int64_t total = -1;
  os::Error err = testutil::Take(os::DirSize(root), total);
  fstree::RemoveDeepChain(root);
  EXPECT_EQ(err, nullptr) << base::ErrorText(err);
  EXPECT_EQ(total, expected);
}

TEST_F(FsTest, DirSizeOfAWideTreeMatchesTheSumWrittenWhileWalkingInParallel) {
  // Enough directories to bring in the second walker; random shape.
  std::mt19937 rng(12345);
  std::string root = tmp / "wide";
  ASSERT_TRUE(MakeDir(root));
  std::vector<std::string> dirs{root};
  std::int64_t expected = 0;
  for (int i = 0; i < 300; ++i) {
    std::string parent = dirs[rng() % dirs.size()];
    std::string d = parent + "/d" + std::to_string(i);
    ASSERT_TRUE(MakeDir(d));
    dirs.push_back(d);
    int files = static_cast<int>(rng() % 6);
    for (int k = 0; k < files; ++k) {
      std::size_t size = rng() % 5000;
      ASSERT_TRUE(WriteFile(d + "/f" + std::to_string(k), size));
      expected += static_cast<std::int64_t>(size);
    }
  }
  for (int run = 0; run < 20; ++run) {
    std::int64_t total = -1;
    ASSERT_EQ(testutil::Take(os::DirSize(root), total), nullptr);
    ASSERT_EQ(total, expected) << "run " << run;
  }

  // A failure deep inside is found whichever walker meets it.
  ASSERT_TRUE(MakeDir(dirs[250] + "/locked", 0));
  fstree::NoPermissionOverride guard;
  if (!guard.ok()) GTEST_SKIP() << "cannot drop the capabilities that let root read any directory";
  for (int run = 0; run < 20; ++run) {
    std::int64_t total = -1;
    os::Error err = testutil::Take(os::DirSize(root), total);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error(), "open " + dirs[250] + "/locked: Permission denied");
    EXPECT_LE(total, expected);
  }
}

// --- CountChildren -----------------------------------------------------------

TEST_F(FsTest, CountChildrenCountsDirectChildrenByListedKind) {
  std::string root = tmp / "root";
  ASSERT_TRUE(MakeDir(root));
  ASSERT_TRUE(WriteFile(root + "/a", 1));
  ASSERT_TRUE(WriteFile(root + "/.hidden", 1));
  ASSERT_TRUE(MakeDir(root + "/sub"));
  ASSERT_TRUE(WriteFile(root + "/sub/deeper", 1));
  ASSERT_TRUE(MakeDir(root + "/sub2"));
  ASSERT_EQ(::symlink((root + "/sub").c_str(), (root + "/dirlink").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);

  auto [counts, err] = os::CountChildren(root);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(counts, (os::ChildCounts{4, 2}));  // files: a, .hidden, the link, the FIFO

  // Through a link: the children of the directory it leads to.
  auto viaLink = os::CountChildren(root + "/dirlink");
  EXPECT_EQ(viaLink.error(), nullptr);
  EXPECT_EQ(viaLink.value(), (os::ChildCounts{1, 0}));

  auto empty = os::CountChildren(root + "/sub2");
  EXPECT_EQ(empty.error(), nullptr);
  EXPECT_EQ(empty.value(), (os::ChildCounts{0, 0}));
}

TEST_F(FsTest, CountChildrenOpenFailures) {
  ASSERT_TRUE(WriteFile(tmp / "file", 1));
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {tmp / "missing", "open " + (tmp / "missing") + ": No such file or directory"},
      {tmp / "file", "open " + (tmp / "file") + ": Not a directory"},
      // Must fail at once rather than block waiting for a writer.
      {tmp / "fifo", "open " + (tmp / "fifo") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    auto [counts, err] = os::CountChildren(c.path);
    EXPECT_EQ(os::CountFailureOf(err), os::CountFailure::Open) << c.path;
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error(), c.text);
    EXPECT_EQ(counts, (os::ChildCounts{0, 0}));
  }
}

}  // namespace

// Folder listings for pattern searches on real files: what each entry is
// by its listing, and which folders may be entered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/file_status.h"
#include "os/path_failure.h"
#include "support/fstree.h"

namespace {

using fstree::TempDir;

TEST(Listing, EntriesByTheirListingLinksNeverEntered) {
  TempDir t;
  ASSERT_FALSE(t.path().empty());
  ASSERT_EQ(::mkdir((t / "dir").c_str(), 0755), 0);
  ASSERT_TRUE(fstree::WriteFile(t / "file", 3));
  ASSERT_EQ(::symlink("dir", (t / "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(".", (t / "loop").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);  // listed, never opened

  auto [entries, err] = os::ListDir(t.path(), false);
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::vector<os::ListedEntry> want{
      {"dangling", false, false}, {"dir", true, true},  {"dirlink", false, false},
      {"fifo", false, false},     {"file", false, false}, {"loop", false, false},
  };
  EXPECT_EQ(entries, want);

  // Below a search's start a link in a folder's place is not listed through.
  auto [viaLink, lerr] = os::ListDir(t / "dirlink", true);
  EXPECT_NE(lerr, nullptr);
  EXPECT_NE(os::PathFailureOf(lerr), os::PathFailure::None);
  EXPECT_EQ(os::ListDir(t / "dirlink", false).error(), nullptr);  // the start may be one
  EXPECT_EQ(os::PathFailureOf(os::ListDir(t / "gone", true).error()), os::PathFailure::NotFound);
  EXPECT_EQ(os::PathFailureOf(os::ListDir(t / "file", true).error()), os::PathFailure::NotFound);
}

TEST(Listing, AFolderThatMayNotBeReadIsNoFolderThatIsGone) {
  fstree::NoPermissionOverride noOverride;
  if (!noOverride.ok()) GTEST_SKIP() << "cannot drop the permission override";
  TempDir t;
  ASSERT_EQ(::mkdir((t / "closed").c_str(), 0), 0);
  EXPECT_EQ(os::PathFailureOf(os::ListDir(t / "closed", true).error()), os::PathFailure::AccessDenied);

  // Readable but not searchable: its names are listed, its folders cannot
  // be examined, and say so rather than pass for folders not to enter.
  ASSERT_EQ(::mkdir((t / "listonly").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(((t / "listonly") + "/inner").c_str(), 0755), 0);
  ASSERT_TRUE(fstree::WriteFile((t / "listonly") + "/file", 1));
  ASSERT_EQ(::chmod((t / "listonly").c_str(), 0444), 0);
  auto [entries, err] = os::ListDir(t / "listonly", true);
  ::chmod((t / "listonly").c_str(), 0755);  // for the clean-up
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "file");
  EXPECT_EQ(entries[0].unexamined, nullptr);  // its type came with the listing
  EXPECT_EQ(entries[1].name, "inner");
  EXPECT_TRUE(entries[1].isDir);
  EXPECT_FALSE(entries[1].enterable);
  EXPECT_EQ(os::PathFailureOf(entries[1].unexamined), os::PathFailure::AccessDenied);
}

// A component without a wildcard is looked up by name: each entry as its
// listing gives it, names not there left out, a link in the folder's place
// refused below the start, a folder that may not be searched a failure.
TEST(Listing, NamesLookedUpAsTheListingWouldGiveThem) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "dir").c_str(), 0755), 0);
  ASSERT_TRUE(fstree::WriteFile(t / "file", 3));
  ASSERT_EQ(::symlink("dir", (t / "dirlink").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);  // never opened
  // A name longer than any name may be is not there either.
  auto [entries, err] = os::LookUpNames(
      t.path(), {"dir", "file", "dirlink", "fifo", "none", "", ".", "..", "a/b", std::string(300, 'x')}, false);
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  const std::vector<os::ListedEntry> want{
      {"dir", true, true}, {"file", false, false}, {"dirlink", false, false}, {"fifo", false, false}};
  EXPECT_EQ(entries, want);
  EXPECT_EQ(os::PathFailureOf(os::LookUpNames(t / "dirlink", {"x"}, true).error()), os::PathFailure::NotFound);
  EXPECT_EQ(os::LookUpNames(t / "dirlink", {"x"}, false).error(), nullptr);  // the start may be one
  EXPECT_EQ(os::PathFailureOf(os::LookUpNames(t / "gone", {"x"}, true).error()), os::PathFailure::NotFound);

  fstree::NoPermissionOverride noOverride;
  if (!noOverride.ok()) GTEST_SKIP() << "cannot drop the permission override";
  ASSERT_EQ(::mkdir((t / "listonly").c_str(), 0755), 0);
  ASSERT_TRUE(fstree::WriteFile((t / "listonly") + "/file", 1));
  ASSERT_EQ(::chmod((t / "listonly").c_str(), 0444), 0);
  auto [none, lerr] = os::LookUpNames(t / "listonly", {"file"}, true);
  ::chmod((t / "listonly").c_str(), 0755);  // for the clean-up
  // Whether it is there is unknown: not "not there".
  EXPECT_EQ(os::PathFailureOf(lerr), os::PathFailure::AccessDenied);
}

}  // namespace

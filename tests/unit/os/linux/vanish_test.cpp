// Entries that vanish between the listing and their examination. The walk
// lists a directory completely before it examines anything in it, so a hook
// on the examination (fstatat, interposed below) can change the tree at
// exactly that moment: the listing has seen names that are gone when the
// walk reaches them.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "os/file_status.h"
#include "support/fstree.h"
#include "support/take.h"

namespace {

// Runs before the real fstatat of the first entry whose name g_examined
// accepts; disarmed before it runs, so it fires once.
std::function<bool(std::string_view)> g_examined;
std::function<void()> g_beforeExamine;

using realFstatat = int (*)(int, const char*, struct stat*, int);

}  // namespace

// Takes the place of the C library's fstatat for this test program; passes
// every call on.
extern "C" int fstatat(int fd, const char* __restrict name, struct stat* __restrict st, int flags) noexcept {
  static const auto real = reinterpret_cast<realFstatat>(::dlsym(RTLD_NEXT, "fstatat"));
  if (g_beforeExamine && g_examined && g_examined(name)) {
    auto hook = std::move(g_beforeExamine);
    g_beforeExamine = nullptr;
    hook();
  }
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, name, st, flags);
}

namespace {

using fstree::MakeDir;
using fstree::TempDir;
using fstree::WriteFile;

class VanishTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }
  void TearDown() override {
    g_beforeExamine = nullptr;
    g_examined = nullptr;
  }
  TempDir tmp;
};

TEST_F(VanishTest, EntriesGoneBeforeTheyAreExaminedAreSkipped) {
  // root holds one file ("only") whose examination is the moment the tree
  // changes: it deletes itself, a sub-directory, and turns another
  // sub-directory into a file. What stays is "kept" with 11 bytes.
  std::string root = tmp / "root";
  ASSERT_TRUE(MakeDir(root));
  ASSERT_TRUE(WriteFile(root + "/only", 7));
  ASSERT_TRUE(MakeDir(root + "/gone"));
  ASSERT_TRUE(WriteFile(root + "/gone/x", 100));
  ASSERT_TRUE(MakeDir(root + "/turned"));
  ASSERT_TRUE(WriteFile(root + "/turned/y", 1000));
  ASSERT_TRUE(MakeDir(root + "/kept"));
  ASSERT_TRUE(WriteFile(root + "/kept/z", 11));

  bool fired = false;
  g_examined = [](std::string_view name) { return name == "only"; };
  g_beforeExamine = [&] {
    fired = true;
    std::error_code ec;
    std::filesystem::remove(root + "/only", ec);     // ENOENT on its own examination
    std::filesystem::remove_all(root + "/gone", ec);  // ENOENT on opening
    std::filesystem::remove_all(root + "/turned", ec);
    WriteFile(root + "/turned", 3);                  // ENOTDIR on opening
  };
  std::int64_t total = -1;
  os::Error err = testutil::Take(os::DirSize(root), total);
  ASSERT_TRUE(fired) << "the walk examined no file; the file system reports no entry kinds";
  EXPECT_EQ(err, nullptr) << base::ErrorText(err);
  EXPECT_EQ(total, 11);
}


TEST_F(VanishTest, ADirectoryRemovedWhileListedEndsItsListingOnly) {
  // "big" needs more than one listing call; while its first part is being
  // examined, "big" is removed with everything in it. What its listing had
  // not reached is gone; the rest of the tree is walked.
  std::string root = tmp / "root";
  ASSERT_TRUE(MakeDir(root));
  ASSERT_TRUE(MakeDir(root + "/big"));
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(WriteFile(root + "/big/f" + std::to_string(i), 0));
  ASSERT_TRUE(MakeDir(root + "/kept"));
  ASSERT_TRUE(WriteFile(root + "/kept/z", 11));

  bool fired = false;
  g_examined = [](std::string_view name) { return name.starts_with("f"); };
  g_beforeExamine = [&] {
    fired = true;
    std::error_code ec;
    std::filesystem::remove_all(root + "/big", ec);
  };
  std::int64_t total = -1;
  os::Error err = testutil::Take(os::DirSize(root), total);
  ASSERT_TRUE(fired);
  EXPECT_EQ(err, nullptr) << base::ErrorText(err);
  EXPECT_EQ(total, 11);

  // The requested directory itself is no entry of a tree: removed while it
  // is listed, the walk fails as before.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(WriteFile(root + "/f" + std::to_string(i), 0));
  g_beforeExamine = [&] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  };
  err = testutil::Take(os::DirSize(root), total);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "readdirent " + root + ": No such file or directory");
}

}  // namespace

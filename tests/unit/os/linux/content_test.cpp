// Reading a file's content on Linux: what the open refuses, the identity
// and state of the handle, and the access time left alone.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "os/content.h"
#include "support/fstree.h"

namespace {

using os::ContentFailure;

std::string readAll(os::FileContent& c) {
  std::string out;
  std::uint8_t buf[7];  // small, so that reads end inside the file
  for (;;) {
    auto [n, err] = c.Read(buf);
    EXPECT_FALSE(err) << err.Text();
    if (err || n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), n);
  }
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return static_cast<bool>(f);
}

TEST(Content, ReadsTheWholeFileAndNamesItsIdentity) {
  fstree::TempDir dir;
  const std::string a = dir.path() + "/a", link = dir.path() + "/hard", b = dir.path() + "/b";
  ASSERT_TRUE(writeText(a, "the content of a, longer than one read"));
  ASSERT_TRUE(writeText(b, "b"));
  ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);

  auto [ca, err] = os::OpenContent(a);
  ASSERT_FALSE(err) << err.Text();
  auto [sa, serr] = ca->State();
  ASSERT_FALSE(serr);
  EXPECT_TRUE(sa.known);
  EXPECT_TRUE(sa.regular);
  EXPECT_EQ(sa.size, 38);
  EXPECT_EQ(readAll(*ca), "the content of a, longer than one read");

  auto [cl, lerr] = os::OpenContent(link);
  ASSERT_FALSE(lerr);
  auto [sl, slerr] = cl->State();
  ASSERT_FALSE(slerr);
  EXPECT_EQ(sl.volume, sa.volume);
  EXPECT_EQ(sl.idLow, sa.idLow);
  EXPECT_EQ(sl.modified, sa.modified);

  auto [cb, berr] = os::OpenContent(b);
  ASSERT_FALSE(berr);
  auto [sb, sberr] = cb->State();
  ASSERT_FALSE(sberr);
  EXPECT_NE(sb.idLow, sa.idLow);
}

TEST(Content, RefusesWhatIsNoRegularFileWithoutBlocking) {
  fstree::TempDir dir;
  const std::string fifo = dir.path() + "/fifo", file = dir.path() + "/f";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_TRUE(writeText(file, "x"));
  struct Case {
    std::string path;
    ContentFailure want;
  };
  const Case cases[] = {
      {fifo, ContentFailure::NotRegular},  // no writer: a blocking open would wait for ever
      {dir.path(), ContentFailure::NotRegular},
      {"/dev/null", ContentFailure::NotRegular},
      {dir.path() + "/missing", ContentFailure::Gone},
      {file + "/below-a-file", ContentFailure::Gone},
      {std::string("/etc/passwd\0x", 13), ContentFailure::Gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto [content, err] = os::OpenContent(c.path);
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(os::ContentFailureOf(err), c.want) << err.Text();
  }
}

TEST(Content, PermissionDeniedIsAFailureOfItsOwn) {
  fstree::NoPermissionOverride noOverride;
  if (!noOverride.ok()) GTEST_SKIP() << "cannot drop the permission override";
  fstree::TempDir dir;
  const std::string file = dir.path() + "/secret";
  ASSERT_TRUE(writeText(file, "x"));
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  auto [content, err] = os::OpenContent(file);
  EXPECT_EQ(content, nullptr);
  EXPECT_EQ(os::ContentFailureOf(err), ContentFailure::Other);
  EXPECT_EQ(err.Text(), "open " + file + ": Permission denied");
}

// The access time before and after reading the file whole.
struct accessTimes {
  struct timespec before, after;
};

// Sets the access time far back, behind the modification time, so that
// any read counts for an update under the usual relatime mount too.
bool ageAccessTime(const std::string& path) {
  struct timespec times[2];
  times[0].tv_sec = 1000000000;
  times[0].tv_nsec = 0;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_OMIT;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

struct timespec accessTime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_atim;
}

TEST(Content, TheAccessTimeStaysWhereItWas) {
  fstree::TempDir dir;
  const std::string file = dir.path() + "/f";
  ASSERT_TRUE(writeText(file, std::string(100000, 'x')));

  // First show that a plain read moves it here; where the mount never
  // records access times, there is nothing to check.
  ASSERT_TRUE(ageAccessTime(file));
  {
    std::ifstream in(file, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  if (accessTime(file).tv_sec == 1000000000) GTEST_SKIP() << "this mount does not update access times";

  ASSERT_TRUE(ageAccessTime(file));
  auto [content, err] = os::OpenContent(file);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(readAll(*content).size(), 100000u);
  content.reset();
  EXPECT_EQ(accessTime(file).tv_sec, 1000000000);
}

TEST(Content, AReaderThatMayNotKeepTheAccessTimeStillReads) {
  // Not the file's owner and no CAP_FOWNER: the system refuses O_NOATIME.
  fstree::TempDir dir;
  const std::string file = dir.path() + "/theirs";
  ASSERT_TRUE(writeText(file, "shared"));
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  } else {
    GTEST_SKIP() << "needs a file owned by another user";
  }
  fstree::NoPermissionOverride notOwner(1u << CAP_FOWNER);
  if (!notOwner.ok()) GTEST_SKIP() << "cannot drop CAP_FOWNER";
  auto [content, err] = os::OpenContent(file);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(readAll(*content), "shared");
}

}  // namespace
#endif

// The inspection command through Handle over trees made on the Linux file
// system: sizes, counts, links, times, unreadable folders, large requests.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "unit/inspect/command_fixture.h"
#include "support/fstree.h"

namespace {

using commandtest::jsonList;
using fstree::MakeDir;
using fstree::TempDir;
using fstree::WriteFile;

class CommandTreeTest : public commandtest::CommandFixture {
 protected:
  CommandTreeTest() : CommandFixture(std::make_shared<os::SystemFileSystem>()) {}
  void SetUp() override {
    ASSERT_FALSE(tmp.path().empty());
    CommandFixture::SetUp();
  }
  TempDir tmp;
};

TEST_F(CommandTreeTest, FilesDirectoriesAndDuplicates) {
  std::string empty = tmp / "empty.txt", dir = tmp / "emptydir", tree = tmp / "tree";
  ASSERT_TRUE(WriteFile(empty, 0));
  ASSERT_TRUE(MakeDir(dir));
  ASSERT_TRUE(MakeDir(tree));
  // Each size fills its own decimal digit, so in 1 + 20 + 300 + 4000 + 50000 = 54321 a wrong digit
  // tells which file was missed or taken twice.
  ASSERT_TRUE(WriteFile(tree + "/a", 1));
  ASSERT_TRUE(WriteFile(tree + "/b", 20));
  ASSERT_TRUE(WriteFile(tree + "/c", 300));
  ASSERT_TRUE(MakeDir(tree + "/sub"));
  ASSERT_TRUE(WriteFile(tree + "/sub/d", 4000));
  ASSERT_TRUE(WriteFile(tree + "/sub/e", 50000));
  std::string missing = tmp / "missing";

  std::string body = handleOK(jsonList({empty, dir, tree, missing, tree}));
  // The size covers the whole subtree but the counts only direct children: a, b and c give 3, sub
  // gives 1, and d and e add nothing to them.
  const std::string treeJSON = "{\"path\":\"" + tree +
                               "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                               "\"sizeInBytes\":54321,\"created\":T,\"lastModified\":T,\"lastAccessed\":T,"
                               "\"fileCount\":3,\"dirCount\":1}}";
  // A size of 0 is written, while counts of 0 are left out, as emptydir shows.
  EXPECT_EQ(withoutTimes(body),
            "[{\"path\":\"" + empty +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":0,\"created\":T,"
                "\"lastModified\":T,\"lastAccessed\":T}},"
                "{\"path\":\"" + dir +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":0,\"created\":T,\"lastModified\":T,\"lastAccessed\":T}}," +
                treeJSON + ",{\"path\":\"" + missing + "\",\"exists\":false,\"platform\":\"windows\"}," + treeJSON +
                "]");
}

TEST_F(CommandTreeTest, TimesAreTheStatusTimesInUTC) {
  std::string f = tmp / "f";
  ASSERT_TRUE(WriteFile(f, 1));
  // utimensat takes the access time first and the modification time second, the reverse of their
  // order in the answer. 946684800 is the start of 2000 in UTC; the 120000000 ns become ".12",
  // with trailing zeros cut.
  struct timespec ts[2] = {{1700000000, 120000000}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
  std::string body = handleOK(jsonList({f}));
  EXPECT_NE(body.find("\"lastModified\":\"2000-01-01T00:00:00Z\",\"lastAccessed\":\"2023-11-14T22:13:20.12Z\"}"),
            std::string::npos)
      << body;
  // utimensat cannot set this time, so only its presence and form are checked.
  EXPECT_NE(withoutTimes(body).find("\"created\":T,"), std::string::npos) << body;
}

TEST_F(CommandTreeTest, EnvironmentReferenceIsExaminedButNotReported) {
  std::string tree = tmp / "tree";
  ASSERT_TRUE(MakeDir(tree));
  ASSERT_TRUE(WriteFile(tree + "/a", 11));
  ASSERT_TRUE(MakeDir(tree + "/s"));
  ::setenv("FSA_CMD_ROOT", tmp.path().c_str(), 1);
  ::unsetenv("FSA_CMD_UNSET");
  // FSA_CMD_ROOT must stay set until handleOK returns, since the references are resolved while the
  // request is handled.
  std::string body = handleOK(jsonList({"%FSA_CMD_ROOT%/tree", "$FSA_CMD_ROOT/tree", "%FSA_CMD_UNSET%/tree"}));
  ::unsetenv("FSA_CMD_ROOT");
  const std::string attrs =
      "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,\"sizeInBytes\":11,"
      "\"created\":T,\"lastModified\":T,\"lastAccessed\":T,\"fileCount\":1,\"dirCount\":1}}";
  EXPECT_EQ(withoutTimes(body), "[{\"path\":\"%FSA_CMD_ROOT%/tree" + attrs + ",{\"path\":\"$FSA_CMD_ROOT/tree" +
                                    attrs +
                                    ",{\"path\":\"%FSA_CMD_UNSET%/tree\",\"exists\":false,\"platform\":\"windows\"}]");
  // The unexpanded path is what was examined.
  EXPECT_NE(log->str().find("target file or directory: %FSA_CMD_UNSET%/tree, was not founded with error: stat "
                            "%FSA_CMD_UNSET%/tree: No such file or directory"),
            std::string::npos);
}

TEST_F(CommandTreeTest, LinksToDirectories) {
  std::string target = tmp / "target";
  ASSERT_TRUE(MakeDir(target));
  // Large enough that a size walk following either link would stand out by 100000 bytes.
  ASSERT_TRUE(WriteFile(target + "/big", 100000));
  ASSERT_TRUE(MakeDir(target + "/inner"));
  std::string tree = tmp / "tree";
  ASSERT_TRUE(MakeDir(tree));
  ASSERT_TRUE(WriteFile(tree + "/f", 5));
  ASSERT_EQ(::symlink(target.c_str(), (tree + "/link").c_str()), 0);
  std::string link = tmp / "link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // A symbolic link's size is the length of the path stored in it, so it changes with the
  // temporary directory's name.
  const std::string linkSize = std::to_string(target.size());

  std::string body = handleOK(jsonList({link, tree}));
  // For a requested link the size walk stays on the link while the count lists the target, finding
  // big and inner. In tree, f and link make fileCount 2, and dirCount is left out because a link
  // is not counted as a directory.
  EXPECT_EQ(withoutTimes(body),
            // The requested link: a directory, the link's own size, the target's children.
            "[{\"path\":\"" + link +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":" + linkSize +
                ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T,\"fileCount\":1,\"dirCount\":1}},"
                // A link inside: one more file, nothing of its target.
                "{\"path\":\"" + tree +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":" + std::to_string(5 + target.size()) +
                ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T,\"fileCount\":2}}]");
}

TEST_F(CommandTreeTest, UnreadableDirectories) {
  std::string tree = tmp / "tree";
  ASSERT_TRUE(MakeDir(tree));
  ASSERT_TRUE(WriteFile(tree + "/a", 5));
  ASSERT_TRUE(MakeDir(tree + "/locked", 0));
  std::string link = tmp / "link";
  ASSERT_EQ(::symlink((tree + "/locked").c_str(), link.c_str()), 0);
  struct stat st;
  // A directory's own size depends on the file system, so it is read here, after the last entry is
  // added to tree, because new entries can change it.
  ASSERT_EQ(::stat(tree.c_str(), &st), 0);

  // Root's capabilities override mode 0, so without this guard locked would be readable and
  // neither error would occur.
  fstree::NoPermissionOverride guard;
  if (!guard.ok()) GTEST_SKIP() << "cannot drop the capabilities that let root read any directory";
  std::string body = handleOK(jsonList({tree, link}));
  // The 7 added to tree.size() is the length of "/locked", the rest of the path stored in the
  // link.
  EXPECT_EQ(withoutTimes(body),
            // The walk fails: the directory's own size, no counts.
            "[{\"path\":\"" + tree +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":" + std::to_string(st.st_size) +
                ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T}},"
                // The walk sees only the link; the count cannot open the target.
                "{\"path\":\"" + link +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":" + std::to_string(tree.size() + 7) +
                ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T}}]");
  std::vector<std::string> got = lines();
  // Fatal, because the checks below index up to got[3]. One error comes from tree and two from
  // link, in the order of the request.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1], "txn-1 command.cpp:N: ERROR  ErrProcessingTask gathering size for directory: " + tree +
                        ", with error: open " + tree + "/locked: Permission denied");
  EXPECT_EQ(got[2], "txn-1 command.cpp:N: ERROR  ErrFetchingData Error while opening the directory");
  EXPECT_EQ(got[3], "txn-1 command.cpp:N: ERROR  ErrFetchingData Error while getting file count; error: open " +
                        link + ": Permission denied");
}

TEST_F(CommandTreeTest, PathsThatCannotBeExamined) {
  std::string file = tmp / "file";
  ASSERT_TRUE(WriteFile(file, 1));
  // None of these may fail the request as a whole; each gets its own entry with exists false. The
  // name of 5000 characters is beyond Linux's limits of 255 bytes for a name and 4096 for a path.
  std::vector<std::string> paths = {
      "",
      file + "/below",
      tmp / std::string(5000, 'x'),
      tmp / "bad\xff\xfe",
      std::string("C:\\Windows\\<&>\"name\"\xe2\x80\xa8"),
  };
  std::string body = handleOK(jsonList(paths));
  EXPECT_EQ(body, "[{\"path\":\"\",\"exists\":false,\"platform\":\"windows\"},"
                  "{\"path\":\"" + file + "/below\",\"exists\":false,\"platform\":\"windows\"},"
                  "{\"path\":\"" + (tmp / std::string(5000, 'x')) + "\",\"exists\":false,\"platform\":\"windows\"},"
                  "{\"path\":\"" + tmp.path() + "/bad\xEF\xBF\xBD\xEF\xBF\xBD\",\"exists\":false,"
                  "\"platform\":\"windows\"},"
                  "{\"path\":\"C:\\\\Windows\\\\\\u003c\\u0026\\u003e\\\"name\\\"\\u2028\",\"exists\":false,"
                  "\"platform\":\"windows\"}]");
  // A NUL inside a path must not name the part before it.
  body = handleOK("[\"" + file + "\\u0000/x\"]");
  // file itself exists, so a lookup that stopped at the NUL, as C string calls do, would answer
  // exists true.
  EXPECT_EQ(body, "[{\"path\":\"" + file + "\\u0000/x\",\"exists\":false,\"platform\":\"windows\"}]");
}

}  // namespace

namespace {

TEST_F(CommandTreeTest, LargeRequests) {
  // 100,000 paths: one entry each, in order.
  std::string file = tmp / "f";
  ASSERT_TRUE(WriteFile(file, 2));
  std::vector<std::string> paths;
  for (int i = 0; i < 100000; ++i) paths.push_back(i % 2 ? file : tmp / ("m" + std::to_string(i)));
  std::string body = handleOK(jsonList(paths));
  std::size_t entries = 0;
  for (std::size_t at = body.find("{\"path\":"); at != std::string::npos; at = body.find("{\"path\":", at + 1)) ++entries;
  EXPECT_EQ(entries, 100000u);
  EXPECT_NE(body.find("{\"path\":\"" + tmp.path() + "/m99998\",\"exists\":false"), std::string::npos);

  // One path of 1 MiB full of would-be references, Base64-encoded.
  std::string big;
  while (big.size() < (1u << 20)) big += "%%a$-100%\\";
  body = handleOK(base::Base64Encode(jsonList({big})));
  EXPECT_EQ(body.size(), big.size() + big.size() / 10 + sizeof "[{\"path\":\"\",\"exists\":false,\"platform\":\"windows\"}]" - 1);
}

}  // namespace
#endif

// The signature member through the inspection command over the in-memory
// file system: where it sits, which files get one, an unreadable file
// logged, and nothing opened with signatures off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pe_builder.h"
#include "unit/inspect/command_fixture.h"
#include "unit/inspect/fake_file_system.h"

namespace {

using commandtest::jsonList;

class SignatureTest : public commandtest::FakeCommandFixture {
 protected:

  // Swaps in a new configuration rather than changing the old one, so a size limit set for one
  // case is gone in the next. A hashes value of 0 asks for no digest.
  void ask(bool signatures, os::DigestSet hashes = 0) {
    auto cfg = std::make_shared<config::FileSystemPluginConfig>();
    cfg->AgentPath.Data = "/filesystem";
    cfg->SignaturesOn = signatures;
    cfg->HashAlgorithms = hashes;
    cmd->cfg = cfg;
  }
};

// A whole image with a version resource and no signature, so its verdict is "unsigned" and not an
// error.
std::string unsignedImage() {
  const pebuild::Bytes b = pebuild::ImageWithBlock(pebuild::UsualBlock(u"1.0", u"1.0"));
  return std::string(b.begin(), b.end());
}

TEST_F(SignatureTest, AfterTheVersionMembersBeforeTheHashes) {
  ask(true, os::DigestBit(os::DigestAlgorithm::kMd5));
  file("/fake/a.exe", unsignedImage());
  file("/fake/a.txt", "abc");
  fakeFiles().Dir("/fake/dir", 1, 0, 0);
  // The entry exists with a size of 10, but opening it fails: its attributes are still reported
  // and the signature reads "unreadable".
  fakeFiles().File("/fake/locked.exe", 10).openError = base::NewError("open /fake/locked.exe: sharing violation");
  const std::string body = withoutTimes(handleOK(jsonList({"/fake/a.exe", "/fake/a.txt", "/fake/dir", "/fake/locked.exe"})));
  EXPECT_NE(body.find("\"lastAccessed\":T,\"signature\":{\"status\":\"unsigned\"},\"md5\":\""), std::string::npos)
      << body;
  EXPECT_NE(body.find("\"lastAccessed\":T,\"signature\":{\"status\":\"unreadable\"},\"hashStatus\":"), std::string::npos)
      << body;
  // None for the text file or the folder.
  std::size_t members = 0;
  // Steps one past each hit so that the same one is not found again; a.exe and locked.exe make the
  // two.
  for (std::size_t at = body.find("\"signature\""); at != std::string::npos; at = body.find("\"signature\"", at + 1)) {
    ++members;
  }
  EXPECT_EQ(members, 2u);
  EXPECT_EQ(count("open /fake/dir"), 0);
  bool logged = false;
  for (const std::string& l : lines()) {
    logged |= l == "txn-1 command.cpp:N: WARN   checking signature: /fake/locked.exe, with error: "
                   "open /fake/locked.exe: sharing violation";
  }
  EXPECT_TRUE(logged);
}

// The signature is read with the hashes, in the same open, and is of the
// state the entry reports: a file that moves reads changed, as its hashes do.
TEST_F(SignatureTest, ReadWithTheHashesOfTheStateTheEntryReports) {
  struct Case {
    const char* name;
    bool hashes;
    std::int64_t maxBytes;
    // Changes the node before the request is made; null leaves the file as it was written.
    void (*damage)(fake::Node&);
    const char* want;
  };
  // A limit of 16 bytes is below the image's size, so its digest is refused while the signature is
  // still read; 1 << 20 bytes leaves room for both.
  const Case cases[] = {
      {"with hashes", true, 1 << 20, nullptr, "\"signature\":{\"status\":\"unsigned\"},\"md5\":\""},
      {"alone", false, 1 << 20, nullptr, "\"signature\":{\"status\":\"unsigned\"}}"},
      {"too large to hash", true, 16, nullptr, "\"signature\":{\"status\":\"unsigned\"},\"hashStatus\":\"tooLarge\"}"},
      {"touched while read", true, 1 << 20, [](fake::Node& n) { n.touchedWhileRead = true; },
       "\"signature\":{\"status\":\"changed\"},\"hashStatus\":\"changed\"}"},
      {"touched while read, alone", false, 1 << 20, [](fake::Node& n) { n.touchedWhileRead = true; },
       "\"signature\":{\"status\":\"changed\"}}"},
      {"grown while read, too large to hash", true, 16, [](fake::Node& n) { n.grownBy = 10; },
       "\"signature\":{\"status\":\"changed\"},\"hashStatus\":\"tooLarge\"}"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ask(true, c.hashes ? os::DigestBit(os::DigestAlgorithm::kMd5) : 0);
    // Must follow ask, which replaces the object. Casting const away is defined here because ask
    // created the configuration as a non-const object.
    std::const_pointer_cast<config::FileSystemPluginConfig>(cmd->cfg)->HashMaxBytesValue = c.maxBytes;
    // A path of its own for each case keeps the open and read counts below from adding up across
    // cases.
    const std::string path = "/fake/case" + std::to_string(i++) + ".exe";
    fake::Node& n = file(path, unsignedImage());
    if (c.damage) c.damage(n);
    const std::string body = handleOK(jsonList({path}));
    EXPECT_NE(body.find(c.want), std::string::npos) << body;
    EXPECT_EQ(count("open " + path), 1);
    EXPECT_EQ(count("read " + path), 1);
  }
}

// Checked on the hashing threads, with and without hashes: each entry gets
// its own file's verdict, in request order.
TEST_F(SignatureTest, OnTheHashingThreadsInRequestOrder) {
  cmd->hashThreads = 4;
  std::string truncated = unsignedImage();
  // At 100 bytes the file still ends in .exe but gets no signature member at all, which the empty
  // string in want stands for.
  truncated.resize(100);
  std::vector<std::string> paths;
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    const std::string path = "/fake/f" + std::to_string(i) + ".exe";
    paths.push_back(path);
    if (i % 3 == 0) {
      file(path, unsignedImage());
      want.push_back("{\"status\":\"unsigned\"}");
    } else if (i % 3 == 1) {
      file(path, truncated);
      want.push_back("");
    } else {
      fakeFiles().File(path, 10).openError = base::NewError("open " + path + ": sharing violation");
      want.push_back("{\"status\":\"unreadable\"}");
    }
  }
  for (os::DigestSet hashes : {os::DigestSet{0}, os::DigestBit(os::DigestAlgorithm::kSha1)}) {
    SCOPED_TRACE(hashes);
    ask(true, hashes);
    const std::string body = handleOK(jsonList(paths));
    std::size_t at = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      // Searching on from the last entry proves the order, since an entry placed earlier would not
      // be found.
      at = body.find("{\"path\":\"" + paths[i] + "\"", at);
      ASSERT_NE(at, std::string::npos) << body;
      // For the last entry next is npos, and substr cuts the oversized count down to the end of
      // the body.
      const std::size_t next = body.find("{\"path\":", at + 1);
      const std::string entry = body.substr(at, next - at);
      const std::size_t sig = entry.find("\"signature\":");
      // 12 is the length of "signature": with its quotes and colon. The slice runs through the
      // first closing brace, giving for example {"status":"unsigned"}.
      EXPECT_EQ(sig == std::string::npos ? "" : entry.substr(sig + 12, entry.find('}', sig) + 1 - sig - 12), want[i])
          << entry;
    }
  }
}

TEST_F(SignatureTest, OffNothingIsOpened) {
  file("/fake/a.exe", unsignedImage());
  const std::string paths = jsonList({"/fake/a.exe"});
  // The hashes stay at their default of 0, so no digest needs the contents either.
  ask(false);
  const std::string off = handleOK(paths);
  EXPECT_EQ(count("open /fake/a.exe"), 0);
  EXPECT_EQ(off.find("signature"), std::string::npos);
}

}  // namespace

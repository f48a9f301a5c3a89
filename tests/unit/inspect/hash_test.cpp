// Content hashes through the inspection command over the in-memory file
// system: the members and their order, every status (the Windows ones
// included), request order kept across threads, a file reached twice read
// once, and nothing opened when hashes are not asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/digest.h"
#include "unit/inspect/command_fixture.h"
#include "unit/inspect/fake_file_system.h"

namespace {

using commandtest::jsonList;
using os::ContentError;
using os::ContentFailure;
using os::DigestAlgorithm;
using os::DigestBit;

// Each algorithm is one bit and a set is their bitwise OR, so the order written here carries no
// meaning. The order of the members in the reply is fixed apart from it: sha256, sha1, md5.
constexpr os::DigestSet kAll = DigestBit(DigestAlgorithm::kSha256) | DigestBit(DigestAlgorithm::kSha1) |
                                     DigestBit(DigestAlgorithm::kMd5);
// SHA-256 of the three bytes "abc", written out so that the expected value does not depend on
// os::NewDigester.
const char* const kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class HashTest : public commandtest::FakeCommandFixture {
 protected:

  // Builds a new configuration instead of editing the one in place, so nothing set earlier
  // survives the call and every setting not named here is back at its default. It must run before
  // handleOK. Left alone, the cap is 1 << 30 = 1073741824 bytes and two threads hash.
  void ask(os::DigestSet set, std::int64_t maxBytes = std::int64_t{1} << 30, unsigned threads = 2) {
    auto cfg = std::make_shared<config::FileSystemPluginConfig>();
    cfg->AgentPath.Data = "/filesystem";
    cfg->HashAlgorithms = set;
    cfg->HashMaxBytesValue = maxBytes;
    cmd->cfg = cfg;
    cmd->hashThreads = threads;
  }
  // The WARN lines of the capture, after "txn-1 command.cpp:N: WARN   ".
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    const std::string head = "txn-1 command.cpp:N: WARN   ";
    for (const std::string& l : lines()) {
      // With position 0, rfind can match only at the start of the line, so a message that merely
      // quotes the head further in is not taken. Cutting the head off leaves just the text that
      // Case::warning spells out.
      if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size()));
    }
    return out;
  }
};

TEST_F(HashTest, MembersFollowTheOtherAttributesInAFixedOrder) {
  ask(kAll);
  file("/fake/abc.txt", "abc");
  // The three numbers come back as sizeInBytes 321, fileCount 3 and dirCount 2. /fake/none gets no
  // node at all, which is what makes its entry say exists false and carry no attributes.
  fakeFiles().Dir("/fake/dir", 321, 3, 2);
  EXPECT_EQ(withoutTimes(handleOK(jsonList({"/fake/abc.txt", "/fake/dir", "/fake/none"}))),
            "[{\"path\":\"/fake/abc.txt\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":3,"
            "\"created\":T,\"lastModified\":T,\"lastAccessed\":T,"
            "\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\","
            "\"sha1\":\"a9993e364706816aba3e25717850c26c9cd0d89d\",\"md5\":\"900150983cd24fb0d6963f7d28e17f72\"}},"
            "{\"path\":\"/fake/dir\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
            "\"sizeInBytes\":321,\"created\":T,\"lastModified\":T,\"lastAccessed\":T,\"fileCount\":3,\"dirCount\":2,"
            "\"hashStatus\":\"directory\"}},"
            "{\"path\":\"/fake/none\",\"exists\":false,\"platform\":\"windows\"}]");
  // Three algorithms were asked for and the file is still read once: one pass over the content
  // feeds them all.
  EXPECT_EQ(count("read /fake/abc.txt"), 1);
  // The directory status is settled without an open.
  EXPECT_EQ(count("open /fake/dir"), 0);

  // With one bit set, the members of the other algorithms are left out of the entry, not given as
  // empty strings.
  ask(DigestBit(DigestAlgorithm::kMd5));
  EXPECT_EQ(withoutTimes(handleOK(jsonList({"/fake/abc.txt"}))),
            "[{\"path\":\"/fake/abc.txt\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":3,"
            "\"created\":T,\"lastModified\":T,\"lastAccessed\":T,\"md5\":\"900150983cd24fb0d6963f7d28e17f72\"}}]");
}

TEST_F(HashTest, NotAskedForNothingIsOpenedAndTheReplyIsUnchanged) {
  file("/fake/abc.txt", "abc");
  fakeFiles().Dir("/fake/dir", 321, 3, 2);
  const std::string paths = jsonList({"/fake/abc.txt", "/fake/dir"});
  const std::string before = handleOK(paths);  // the fixture's configuration: no hash settings at all
  // An empty set turns hashing off even though a cap is given. The bodies are compared raw, times
  // included, so a single added or moved member would show.
  ask(0, 5);
  EXPECT_EQ(handleOK(paths), before);
  EXPECT_EQ(withoutTimes(before),
            "[{\"path\":\"/fake/abc.txt\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":3,"
            "\"created\":T,\"lastModified\":T,\"lastAccessed\":T}},{\"path\":\"/fake/dir\",\"exists\":true,"
            "\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,\"sizeInBytes\":321,\"created\":T,"
            "\"lastModified\":T,\"lastAccessed\":T,\"fileCount\":3,\"dirCount\":2}}]");
  // The calls are not cleared between the two requests, so this zero covers both configurations.
  EXPECT_EQ(count("open /fake/abc.txt"), 0);
}

TEST_F(HashTest, EveryStatus) {
  // Each case starts from a healthy three-byte file "abc" and setUp spoils one thing about it. The
  // members are plain function pointers, so the lambdas can capture nothing and have to spell the
  // path out instead of using p.
  struct Case {
    const char* name;
    void (*setUp)(fake::Node&);
    const char* status;  // the hashStatus member; empty: hashed
    // Counts the attempt, not its success: a case whose openError makes the open fail still has
    // true here. False means that the status alone decided.
    bool opened;
    // Locked, unreadable and vanished log their error. The statuses notRegular, notLocal, tooLarge
    // and changed are told in the reply alone.
    const char* warning;  // the WARN line; empty: none
  };
  const std::string p = "/fake/f";
  // The placeholder case for recall on open sets a second attribute bit, 0x20, beside the one that
  // matters, so the attributes have to be tested bit by bit; comparing the whole value would miss
  // it.
  const Case cases[] = {
      {"hashed", [](fake::Node&) {}, "", true, ""},
      {"FIFO, socket or device (POSIX status)", [](fake::Node& n) { n.status.special = true; }, "notRegular", false,
       ""},
      {"device (Windows attribute)", [](fake::Node& n) { n.status.attributes = 0x40; }, "notRegular", false, ""},
      {"offline file", [](fake::Node& n) { n.status.attributes = 0x1000; }, "notLocal", false, ""},
      {"placeholder recalled on data access", [](fake::Node& n) { n.status.attributes = 0x400000; }, "notLocal",
       false, ""},
      {"placeholder recalled on open", [](fake::Node& n) { n.status.attributes = 0x40000 | 0x20; }, "notLocal", false,
       ""},
      {"above the cap by its status", [](fake::Node& n) { n.status.size = 11; }, "tooLarge", false, ""},
      {"above the cap once open (the status was old)",
       [](fake::Node& n) {
         // The status claims 3 bytes, below the cap of 10, while the content has 12. The first
         // check lets the file through, so the size has to be checked again once it is open.
         n.status.size = 3;
         n.content = "0123456789ab";
       },
       "tooLarge", true, ""},
      {"a pipe by the time it is opened",
       [](fake::Node& n) { n.openError = ContentError(ContentFailure::NotRegular, "open /fake/f: not a regular file"); },
       "notRegular", true, ""},
      {"sharing violation",
       [](fake::Node& n) {
         // The kind chooses the status and the text goes into the log unchanged. The same
         // openError member with the kind Other gives unreadable in a later case.
         n.openError = ContentError(ContentFailure::Locked,
                                    "CreateFile /fake/f: The process cannot access the file because it is being used "
                                    "by another process.");
       },
       "locked", true,
       "hashing file: /fake/f, with error: CreateFile /fake/f: The process cannot access the file because it is "
       "being used by another process."},
      {"lock violation half-way",
       [](fake::Node& n) {
         // Here the open succeeds and the read fails, so a digest already begun has to be dropped;
         // the status is the same as for a file locked at the open.
         n.readErrorAt = 2;
         n.readError = ContentError(ContentFailure::Locked, "ReadFile /fake/f: another process has locked a portion");
       },
       "locked", true, "hashing file: /fake/f, with error: ReadFile /fake/f: another process has locked a portion"},
      {"access denied",
       [](fake::Node& n) { n.openError = ContentError(ContentFailure::Other, "open /fake/f: Permission denied"); },
       "unreadable", true, "hashing file: /fake/f, with error: open /fake/f: Permission denied"},
      {"I/O error half-way",
       [](fake::Node& n) {
         n.readErrorAt = 1;
         // A plain error carries no ContentFailure kind. It ends as unreadable, just as the kind
         // Other does.
         n.readError = base::NewError("read /fake/f: Input/output error");
       },
       "unreadable", true, "hashing file: /fake/f, with error: read /fake/f: Input/output error"},
      {"removed before the open",
       [](fake::Node& n) { n.openError = ContentError(ContentFailure::Gone, "open /fake/f: No such file or directory"); },
       "vanished", true, "hashing file: /fake/f, with error: open /fake/f: No such file or directory"},
      {"grew while read", [](fake::Node& n) { n.grownBy = 5; }, "changed", true, ""},
      {"written while read (same size)", [](fake::Node& n) { n.touchedWhileRead = true; }, "changed", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeFiles().nodes.clear();
    fakeFiles().calls.clear();
    // A fresh writer for each case keeps the warnings of earlier cases out of the exact comparison
    // at the end of the loop.
    log = std::make_shared<base::StringWriter>();
    logging::Get()->SetWriter(log);
    // The cap of 10 lies between the 3 bytes of "abc" and the 11 and 12 of the two tooLarge cases.
    // The file that grows by 5 reaches 8, still below it, so that its outcome is changed and not
    // tooLarge.
    ask(kAll, 10);
    // The reference is to the node held by the fake file system, so what setUp does to it is what
    // the request will see.
    fake::Node& n = file(p, "abc");
    c.setUp(n);
    const std::string body = handleOK(jsonList({p}));
    if (*c.status == '\0') {
      EXPECT_NE(body.find(std::string("\"sha256\":\"") + kAbcSha256 + "\""), std::string::npos) << body;
      // Success is told by the absence of hashStatus; there is no status word for it.
      EXPECT_EQ(body.find("hashStatus"), std::string::npos) << body;
    } else {
      // A status and no digest, not even a partial one.
      EXPECT_NE(body.find(std::string(",\"hashStatus\":\"") + c.status + "\"}}]"), std::string::npos) << body;
      // Covers sha1 and sha256 at once. The search is case-sensitive, so the "shS" inside
      // hashStatus does not match.
      EXPECT_EQ(body.find("sha"), std::string::npos) << body;
      EXPECT_EQ(body.find("md5"), std::string::npos) << body;
    }
    // Exactly one also rules out a second try after an open that failed.
    EXPECT_EQ(count("open " + p), c.opened ? 1 : 0);
    std::vector<std::string> want;
    if (*c.warning != '\0') want.push_back(c.warning);
    // The whole list is compared, so a warning too many fails the case as surely as a missing one.
    EXPECT_EQ(warnings(), want);
  }
}

TEST_F(HashTest, EntriesKeepTheRequestOrderAcrossThreads) {
  // More files than the command holds ahead of the oldest one still being
  // hashed, so that it must also wait for one; each file's content is its
  // own number.
  constexpr int kFiles = 1300;
  // One thread and four must give the same reply. Nodes and calls are cleared each round so that
  // the read counts below start from zero.
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    fakeFiles().nodes.clear();
    fakeFiles().calls.clear();
    ask(DigestBit(DigestAlgorithm::kMd5), 1 << 20, threads);
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back("/fake/f" + std::to_string(i));
      // Every third file a larger one, so that threads finish out of order.
      file(paths.back(), i % 3 == 0 ? std::string(60000, static_cast<char>('a' + i % 26)) : std::to_string(i));
    }
    const std::string body = handleOK(jsonList(paths));
    // One digester serves all the files: Begin starts it afresh for each, and Finish ends that
    // file's digest.
    auto [d, err] = os::NewDigester(DigestBit(DigestAlgorithm::kMd5));
    ASSERT_FALSE(err);
    std::size_t at = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string& content = fakeFiles().nodes.at(paths[i]).content;
      ASSERT_FALSE(d->Begin());
      ASSERT_FALSE(d->Update({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
      auto [texts, ferr] = d->Finish();
      ASSERT_FALSE(ferr);
      // The closing quote matters: without it the entry for /fake/f1 would also be found at
      // /fake/f10.
      const std::string entry = "{\"path\":\"" + paths[i] + "\"";
      // The search starts at the previous file's digest, not at the start of the body. An entry
      // that came too early lies behind that point and is not found, which is how the order is
      // checked.
      const std::size_t e = body.find(entry, at);
      ASSERT_NE(e, std::string::npos) << paths[i];
      const std::size_t m = body.find("\"md5\":\"", e);
      ASSERT_NE(m, std::string::npos);
      // The 7 is the length of the text "md5":" with its quotes, and 32 hex digits are the 16
      // bytes of an MD5. The texts are placed by algorithm, not packed: MD5 is at index 2 although
      // it is the only one asked for, as SHA-256 is at 0 in sha256Of.
      EXPECT_EQ(body.substr(m + 7, 32), texts[2]) << paths[i];
      at = m;
      // Holds only while count compares whole calls, since "read /fake/f1" is also the beginning
      // of "read /fake/f10".
      EXPECT_EQ(count("read " + paths[i]), 1);
    }
  }
}

TEST_F(HashTest, AFileReachedTwiceIsReadOnce) {
  ask(DigestBit(DigestAlgorithm::kSha256), 1 << 20, 4);
  // Two names of one file (a hard link, or a link and its target), the same
  // name twice, and another file.
  file("/fake/a", "abc").fileId = 7;
  file("/fake/link-to-a", "abc").fileId = 7;
  file("/fake/b", "xyz").fileId = 8;
  const std::string body = handleOK(jsonList({"/fake/a", "/fake/link-to-a", "/fake/a", "/fake/b"}));
  const std::string hashed = std::string("\"sha256\":\"") + kAbcSha256 + "\"";
  std::size_t n = 0;
  for (std::size_t at = body.find(hashed); at != std::string::npos; at = body.find(hashed, at + 1)) ++n;
  // Four paths were asked for; three of them lead to the file with identity 7 and must each carry
  // its digest, though it is read once. The fourth, /fake/b, has other content.
  EXPECT_EQ(n, 3u) << body;
  // The two counts are added because either name may be the one that is read; only the total is
  // fixed.
  EXPECT_EQ(count("read /fake/a") + count("read /fake/link-to-a"), 1);
  EXPECT_EQ(count("read /fake/b"), 1);
}

TEST_F(HashTest, AFileFoundLockedStaysLockedForItsOtherNames) {
  ask(DigestBit(DigestAlgorithm::kSha256), 1 << 20, 1);
  file("/fake/a", "abc").fileId = 7;
  fake::Node& b = file("/fake/b", "abc");
  b.fileId = 7;
  b.readError = ContentError(ContentFailure::Locked, "ReadFile /fake/b: locked");
  // Both nodes get the same error, so the read fails whichever of the two names is tried. A total
  // of one read then shows that the failure was shared and not met a second time.
  fakeFiles().nodes.at("/fake/a").readError = b.readError;
  const std::string body = handleOK(jsonList({"/fake/a", "/fake/b"}));
  EXPECT_EQ(body.find("sha256"), std::string::npos) << body;
  EXPECT_EQ(count("read /fake/a") + count("read /fake/b"), 1);
  // Each name reports why, though the file was read once.
  EXPECT_EQ(warnings().size(), 2u);
}

// Each path's outcome in order: "sha256 <hex>" or its hashStatus.
std::vector<std::string> outcomes(const std::string& body) {
  std::vector<std::string> out;
  for (std::size_t at = body.find("{\"path\":"); at != std::string::npos; at = body.find("{\"path\":", at + 1)) {
    // The entry is cut where the next one begins, so that a path without a digest is not credited
    // with that of its neighbour.
    const std::size_t next = body.find("{\"path\":", at + 1);
    const std::string entry = body.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (std::size_t d = entry.find("\"sha256\":\""); d != std::string::npos) {
      // The 10 is the length of "sha256":" with its quotes, and 64 hex digits are the 32 bytes of
      // a SHA-256.
      out.push_back("sha256 " + entry.substr(d + 10, 64));
    } else if (std::size_t h = entry.find("\"hashStatus\":\""); h != std::string::npos) {
      // The 14 is the length of "hashStatus":" with its quotes. The word runs to the next quote,
      // so "hashStatus":"changed" gives changed.
      out.push_back(entry.substr(h + 14, entry.find('"', h + 14) - h - 14));
    } else {
      // An entry with neither member still adds an element, which keeps the list aligned with the
      // requested paths.
      out.push_back("none");
    }
  }
  return out;
}

std::string sha256Of(const std::string& content) {
  auto [d, err] = os::NewDigester(DigestBit(DigestAlgorithm::kSha256));
  // The steps run from left to right and stop at the first error. ASSERT macros need a function
  // that returns void, so a failure is returned as a word that equals no digest and the caller's
  // comparison fails.
  if (err || d->Begin() || d->Update({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()})) {
    return "failed";
  }
  auto [texts, ferr] = d->Finish();
  return ferr ? "failed" : "sha256 " + texts[0];
}

fake::Node& put(fake::FileSystem& fs, const std::string& path, std::string content) {
  // The size has to be taken before the next line moves the content away.
  fake::Node& n = fs.File(path, static_cast<std::int64_t>(content.size()));
  n.content = std::move(content);
  return n;
}

// Content written anew: a new size, modification and change time.
void rewrite(fake::Node& n, std::string content) {
  n.content = std::move(content);
  // Measured on the node, because the parameter has just been moved from.
  n.status.size = static_cast<std::int64_t>(n.content.size());
  n.status.modified.sec += 10;
  n.changedTime.sec += 10;
}

// A digest is of the content the entry's status describes, whatever the
// file went through between two steps of the request; else the entry says
// changed. The tree changes right after a status is taken: that of
// /fake/r, the third path (two files queued: the threads run), once the
// first file has been hashed and closed; or that of the only path.
TEST_F(HashTest, ADigestIsOfTheContentItsEntryDescribes) {
  // Equal in length and different in content, so a digest wrongly carried over from one to the
  // other shows in the result although the sizes agree.
  const std::string big(5000, 'x');
  const std::string other(5000, 'y');  // the same size as big
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    void (*setUp)(fake::FileSystem&);
    // Called after every status taken, with its path. The cases with four paths act on /fake/r
    // alone and return at once for the others.
    void (*change)(fake::FileSystem&, const std::string& statted);
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the same path twice, rewritten between",
       {"/fake/a", "/fake/q", "/fake/r", "/fake/a"},
       [](fake::FileSystem& fs) { put(fs, "/fake/a", "abc").fileId = 7; },
       [](fake::FileSystem& fs, const std::string& p) {
         if (p != "/fake/r") return;
         // Without this wait the rewrite could land while /fake/a is still being read, and its
         // first entry would say changed instead of giving the digest of "abc".
         ASSERT_TRUE(fs.WaitFor("close /fake/a"));
         fs.Change([](auto& nodes) { rewrite(nodes.at("/fake/a"), "abcdefgh"); });
       },
       {sha256Of("abc"), sha256Of("q"), sha256Of("r"), sha256Of("abcdefgh")}},
      {"a hard link to a file rewritten between",
       {"/fake/a", "/fake/q", "/fake/r", "/fake/link-to-a"},
       [](fake::FileSystem& fs) {
         put(fs, "/fake/a", "abc").fileId = 7;
         put(fs, "/fake/link-to-a", "abc").fileId = 7;
       },
       [](fake::FileSystem& fs, const std::string& p) {
         if (p != "/fake/r") return;
         ASSERT_TRUE(fs.WaitFor("close /fake/a"));
         fs.Change([](auto& nodes) {
           // The two names share an identity but are separate nodes with their own content, so a
           // write to the one file has to be played on both.
           rewrite(nodes.at("/fake/a"), "abcdefgh");
           rewrite(nodes.at("/fake/link-to-a"), "abcdefgh");
         });
       },
       {sha256Of("abc"), sha256Of("q"), sha256Of("r"), sha256Of("abcdefgh")}},
      {"removed, and a new file got its identity",
       {"/fake/big", "/fake/q", "/fake/r", "/fake/new"},
       [](fake::FileSystem& fs) { put(fs, "/fake/big", std::string(5000, 'x')).fileId = 9; },
       [](fake::FileSystem& fs, const std::string& p) {
         if (p != "/fake/r") return;
         ASSERT_TRUE(fs.WaitFor("close /fake/big"));
         fs.Change([](auto& nodes) {
           nodes.erase("/fake/big");
           // The index operator creates the node, as /fake/new does not exist until now. It is the
           // fourth path, so its status is taken after this and describes the new file: 18 bytes
           // against the old 5000, under the same identity 9.
           fake::Node& n = nodes["/fake/new"];
           n.fileId = 9;
           rewrite(n, "eighteen bytes new");
         });
       },
       {sha256Of(big), sha256Of("q"), sha256Of("r"), sha256Of("eighteen bytes new")}},
      {"removed, and a new file of the same size and modification time got its identity",
       {"/fake/big", "/fake/q", "/fake/r", "/fake/new"},
       [](fake::FileSystem& fs) { put(fs, "/fake/big", std::string(5000, 'x')).fileId = 9; },
       [](fake::FileSystem& fs, const std::string& p) {
         if (p != "/fake/r") return;
         ASSERT_TRUE(fs.WaitFor("close /fake/big"));
         fs.Change([](auto& nodes) {
           nodes.erase("/fake/big");
           fake::Node& n = nodes["/fake/new"];
           n.fileId = 9;
           n.content = std::string(5000, 'y');
           // Set by hand and not through rewrite, which would also move the modification time by
           // 10 seconds and give the replacement away.
           n.status.size = 5000;
           n.changedTime.sec = 1;  // only its change time tells it is another file
         });
       },
       {sha256Of(big), sha256Of("q"), sha256Of("r"), sha256Of(other)}},
      {"replaced by rename after its status",
       {"/fake/f"},
       [](fake::FileSystem& fs) { put(fs, "/fake/f", "old").fileId = 11; },
       [](fake::FileSystem& fs, const std::string&) {
         fs.Change([](auto& nodes) {
           // The status already describes the file with identity 11 when 12 takes its place. A
           // digest of the new content would not belong to that entry, so the entry must say
           // changed.
           fake::Node& n = nodes.at("/fake/f");
           n.fileId = 12;
           rewrite(n, "the new one");
         });
       },
       {"changed"}},
      {"replaced by rename after its status, same size and times",
       {"/fake/f"},
       [](fake::FileSystem& fs) { put(fs, "/fake/f", "old").fileId = 11; },
       [](fake::FileSystem& fs, const std::string&) {
         fs.Change([](auto& nodes) {
           fake::Node& n = nodes.at("/fake/f");
           n.fileId = 12;
           // "new" is as long as "old" and no time is touched, so the identity going from 11 to 12
           // is the only sign of the replacement.
           n.content = "new";
         });
       },
       {"changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeFiles().nodes.clear();
    fakeFiles().calls.clear();
    ask(DigestBit(DigestAlgorithm::kSha256), 1 << 20, 2);
    // /fake/q and /fake/r are there in every case, also in those that do not request them. Their
    // own identities keep them from being joined with each other or with the files under test.
    put(fakeFiles(), "/fake/q", "q").fileId = 20;
    put(fakeFiles(), "/fake/r", "r").fileId = 21;
    c.setUp(fakeFiles());
    fakeFiles().afterStat = [&](const std::string& p) { c.change(fakeFiles(), p); };
    EXPECT_EQ(outcomes(handleOK(jsonList(c.paths))), c.want);
    // The hook holds references to this round's case, so it is removed before the case goes out of
    // scope.
    fakeFiles().afterStat = nullptr;
  }
}

// Identities a file system gives when it has none are no identity: files
// that share one are each read.
TEST_F(HashTest, AnIdentityMeaningUnknownJoinsNoFiles) {
  const std::uint64_t kOnes = ~std::uint64_t{0};
  // The identity has two 64-bit halves. The low one is all ones in both rounds; the high one is
  // first zero, then all ones too.
  for (std::uint64_t high : {std::uint64_t{0}, kOnes}) {
    SCOPED_TRACE(high);
    fakeFiles().nodes.clear();
    fakeFiles().calls.clear();
    ask(DigestBit(DigestAlgorithm::kSha256), 1 << 20, 2);
    for (const char* p : {"/fake/a", "/fake/b"}) {
      // The contents differ by path, so if the two files were joined, one entry would show the
      // other's digest.
      fake::Node& n = file(p, std::string("content of ") + p);
      n.fileId = kOnes;
      n.fileIdHigh = high;
    }
    EXPECT_EQ(outcomes(handleOK(jsonList({"/fake/a", "/fake/b"}))),
              (std::vector<std::string>{sha256Of("content of /fake/a"), sha256Of("content of /fake/b")}));
    EXPECT_EQ(count("read /fake/a"), 1);
    EXPECT_EQ(count("read /fake/b"), 1);
  }
}

}  // namespace

// Requested paths with patterns, over the in-memory file system: the reply's
// members, the users' folders, the log records. Paths take the build's own
// form (C:\ and '\' on Windows).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/path.h"
#include "os/digest.h"
#include "os/path_failure.h"
#include "unit/inspect/command_fixture.h"
#include "unit/inspect/fake_file_system.h"

namespace {

using commandtest::jsonList;

// A '/'-path in the build's own form.
std::string N(const std::string& p) {
  // With '/'-paths the text is returned as it is. Otherwise /r/a.txt becomes C:\r\a.txt: the drive
  // goes in front and each slash is turned.
  if (!os::kWindowsPaths) return p;
  std::string out = "C:" + p;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}
// The same as a JSON string's content.
std::string J(const std::string& p) {
  std::string out;
  for (char c : N(p)) {
    // JSON writes a backslash as two, so C:\r is expected in the reply as C:\\r. With '/'-paths
    // nothing needs doubling and the result equals N(p).
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class Patterns : public commandtest::FakeCommandFixture {
 protected:
  fake::FileSystem& files() { return fakeFiles(); }
  // Starts from a copy of the current configuration, so settings such as the agent's path stay.
  // The two limits do not carry over: a call that leaves them out puts them back to 1000 matches
  // and 100000 folders.
  void configure(bool on, std::int64_t maxMatches = 1000, std::int64_t maxDirs = 100000) {
    auto cfg = std::make_shared<config::FileSystemPluginConfig>(*cmd->cfg);
    cfg->PatternsOn = on;
    cfg->PatternMaxMatchesValue = maxMatches;
    cfg->PatternMaxDirsValue = maxDirs;
    cmd->cfg = cfg;
  }
  void dir(const std::string& p) { files().Dir(N(p), 4096, 0, 0); }
  fake::Node& file(const std::string& p, std::int64_t size) { return files().File(N(p), size); }
  // The first log line that starts with text after its head, or "".
  std::string logLine(const std::string& start) {
    for (const std::string& l : lines()) {
      // The text may stand anywhere in the line, and the earliest line that has it is returned.
      // Callers therefore put the level and the pattern into the text to reach the right record.
      if (l.find(start) != std::string::npos) return l;
    }
    return "";
  }
  // The entry of a plain file as it looks after withoutTimes has put T for each time. The user
  // member appears only when a name is given, between platform and attributes. The platform reads
  // windows in every build, whatever form the paths take.
  static std::string fileEntry(const std::string& p, int size, const std::string& user = "") {
    return "{\"path\":\"" + J(p) + "\",\"exists\":true,\"platform\":\"windows\"" +
           (user.empty() ? "" : ",\"user\":\"" + user + "\"") + ",\"attributes\":{\"sizeInBytes\":" +
           std::to_string(size) + ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T}}";
  }
};

TEST_F(Patterns, OffAPathWithAWildcardIsAPlainPath) {
  dir("/r");
  file("/r/a.txt", 3);
  configure(false);
  // There is a file that the pattern would match, yet the entry says exists false: with patterns
  // off the star is an ordinary character of a name.
  EXPECT_EQ(handleOK(jsonList({N("/r/*.txt")})),
            "[{\"path\":\"" + J("/r/*.txt") + "\",\"exists\":false,\"platform\":\"windows\"}]");
  EXPECT_EQ(std::count_if(files().calls.begin(), files().calls.end(),
                          [](const std::string& c) { return c.starts_with("list"); }),
            0);
}

TEST_F(Patterns, MatchesAreEntriesOfTheirOwn) {
  dir("/r");
  file("/r/b.txt", 2);
  file("/r/a.txt", 1);
  file("/r/c.log", 9);
  file("/r/plain", 4);
  configure(true);
  const std::string body = withoutTimes(handleOK(jsonList({N("/r/*.txt"), N("/r/*.none"), N("/r/plain")})));
  // The matches come sorted by name, although b.txt was created before a.txt. A pattern that
  // matches nothing still carries an empty matches list and a count of 0, whereas the plain path
  // has its attributes directly and neither of those members.
  EXPECT_EQ(body, "[{\"path\":\"" + J("/r/*.txt") + "\",\"exists\":true,\"platform\":\"windows\",\"matches\":[" +
                      fileEntry("/r/a.txt", 1) + "," + fileEntry("/r/b.txt", 2) + "],\"matchCount\":2}," +
                      "{\"path\":\"" + J("/r/*.none") +
                      "\",\"exists\":false,\"platform\":\"windows\",\"matches\":[],\"matchCount\":0}," +
                      "{\"path\":\"" + J("/r/plain") + "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":" +
                      "{\"sizeInBytes\":4,\"created\":T,\"lastModified\":T,\"lastAccessed\":T}}]");
  const std::string info = logLine("INFO   pattern: " + N("/r/*.txt"));
  ASSERT_NE(info, "");
  // The text stops at "took " because the time that follows differs from run to run.
  EXPECT_NE(info.find(", profiles: 0, folders listed: 1, matches found: 2, listed: 2, status: complete, took "),
            std::string::npos)
      << info;
}

TEST_F(Patterns, LimitsAndFailuresAreSaid) {
  dir("/r");
  for (char c = 'a'; c <= 'e'; ++c) {
    dir(std::string("/r/") + c);
    file(std::string("/r/") + c + "/f", 1);
  }
  files().nodes[N("/r/b")].listError =
      base::NewKindError(os::PathFailure::AccessDenied, "open " + N("/r/b") + ": Permission denied");
  configure(true, 2);
  std::string body = withoutTimes(handleOK(jsonList({N("/r/*/f")})));
  // Five folders hold an f, but /r/b cannot be listed, so 4 matches are found: a, c, d and e. The
  // limit of 2 lets the first two into the reply, while matchCount keeps the full 4. The cut gives
  // truncated and the failed folder gives partial, each on its own.
  EXPECT_EQ(body, "[{\"path\":\"" + J("/r/*/f") + "\",\"exists\":true,\"platform\":\"windows\",\"matches\":[" +
                      fileEntry("/r/a/f", 1) + "," + fileEntry("/r/c/f", 1) +
                      "],\"matchCount\":4,\"truncated\":true,\"patternStatus\":\"partial\",\"unlistedDirs\":1}]");
  EXPECT_NE(logLine("WARN   pattern: " + N("/r/*/f") + ", folder not listed: open " + N("/r/b") +
                    ": Permission denied"),
            "");
  EXPECT_NE(logLine("WARN   pattern: " + N("/r/*/f") + ", 4 matches found, 2 listed (patternMaxMatches)"), "");

  // The three listings go to /r, /r/a and /r/b, so the one that fails uses up the budget as well;
  // otherwise /r/c/f would be found too.
  configure(true, 1000, 3);
  body = withoutTimes(handleOK(jsonList({N("/r/*/f")})));
  // Only /r/b counts as unlisted; the folders never reached, c, d and e, are not in that number.
  // The status budgetExceeded takes the place of partial, though a folder failed here too.
  EXPECT_EQ(body, "[{\"path\":\"" + J("/r/*/f") + "\",\"exists\":true,\"platform\":\"windows\",\"matches\":[" +
                      fileEntry("/r/a/f", 1) +
                      "],\"matchCount\":1,\"patternStatus\":\"budgetExceeded\",\"unlistedDirs\":1}]");
  EXPECT_NE(logLine("WARN   pattern: " + N("/r/*/f") + ", search stopped after 3 folders listed (patternMaxDirs)"),
            "");
}

TEST_F(Patterns, ABadPatternIsSaidAndTheRequestGoesOn) {
  file("/r/x", 1);
  configure(true);
  const std::string body = withoutTimes(handleOK(jsonList({N("/r/**/a/**"), N("/r/x")})));
  // A refused pattern has neither matches nor matchCount, unlike one that was searched and found
  // nothing. The path after it is answered as usual.
  EXPECT_EQ(body, "[{\"path\":\"" + J("/r/**/a/**") +
                      "\",\"exists\":false,\"platform\":\"windows\",\"patternStatus\":\"badPattern\"}," +
                      fileEntry("/r/x", 1) + "]");
  EXPECT_NE(logLine("WARN   pattern: " + N("/r/**/a/**") + ", not searched: at most one \"**\" in a path"), "");
}

TEST_F(Patterns, EveryUsersFolderOnceWithItsUser) {
  dir("/home");
  dir("/home/ann");
  file("/home/ann/.profile", 5);
  dir("/home/bob");
  file("/home/bob/.profile", 6);
  files().nodes[N("/home/bob")].fileId = 77;
  dir("/srv/bob");  // the same folder by its identity, under another name
  files().nodes[N("/srv/bob")].fileId = 77;
  file("/home/file", 1);  // a home that is no folder
  // Of the five profiles two are left: bob2 leads to the folder already taken for bob (identity
  // 77), gone has no node, and odd is a file. The match in the shared folder is reported for bob,
  // who comes first in the list.
  files().profiles = {{"ann", N("/home/ann")},  {"bob", N("/home/bob")},  {"bob2", N("/srv/bob")},
                      {"gone", N("/home/gone")}, {"odd", N("/home/file")}};
  configure(true);
  // The token is not passed through N, which would put a drive in front of it; only the separator
  // follows the build.
  const std::string token = os::kWindowsPaths ? "%%users.homedir%%\\.profile" : "%%users.homedir%%/.profile";
  const std::string jsonToken = os::kWindowsPaths ? "%%users.homedir%%\\\\.profile" : token;
  // The same token twice gives two full entries, while the list of profiles is read for the first
  // one only.
  const std::string body = withoutTimes(handleOK(jsonList({token, token})));
  const std::string one = "{\"path\":\"" + jsonToken + "\",\"exists\":true,\"platform\":\"windows\",\"matches\":[" +
                          fileEntry("/home/ann/.profile", 5, "ann") + "," + fileEntry("/home/bob/.profile", 6, "bob") +
                          "],\"matchCount\":2}";
  EXPECT_EQ(body, "[" + one + "," + one + "]");
  // Read once for the request.
  EXPECT_EQ(std::count(files().calls.begin(), files().calls.end(), "profiles"), 1);
  EXPECT_NE(logLine("profiles: 2, folders listed: 2, matches found: 2, listed: 2, status: complete"), "");

  // A new request reads the profiles again and now finds none. That has a status of its own,
  // noProfiles, so it can be told from users who merely lack the file.
  files().profiles.clear();
  EXPECT_EQ(handleOK(jsonList({token})), "[{\"path\":\"" + jsonToken +
                                             "\",\"exists\":false,\"platform\":\"windows\",\"matches\":[],"
                                             "\"matchCount\":0,\"patternStatus\":\"noProfiles\"}]");
}

// Matches are hashed as requested files are, in order, between the plain
// entries around them.
TEST_F(Patterns, MatchesCarryTheirHashes) {
  dir("/r");
  file("/r/a.txt", 3).content = "abc";
  // No bytes at all: the entry must still carry a digest, that of empty input, and not a status.
  file("/r/b.txt", 0);
  file("/r/plain", 3).content = "abc";
  auto cfg = std::make_shared<config::FileSystemPluginConfig>(*cmd->cfg);
  cfg->PatternsOn = true;
  cfg->HashAlgorithms = os::DigestBit(os::DigestAlgorithm::kMd5);
  cmd->cfg = cfg;
  const std::string md5abc = ",\"md5\":\"900150983cd24fb0d6963f7d28e17f72\"";
  const std::string md5empty = ",\"md5\":\"d41d8cd98f00b204e9800998ecf8427e\"";
  const std::string times = ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T";
  // The same plain file stands before and after the pattern, so the matches' digests have to come
  // out between two entries that are hashed as well, and in their place.
  const std::string body = withoutTimes(handleOK(jsonList({N("/r/plain"), N("/r/*.txt"), N("/r/plain")})));
  const std::string plain = "{\"path\":\"" + J("/r/plain") +
                            "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":3" +
                            times + md5abc + "}}";
  EXPECT_EQ(body, "[" + plain + ",{\"path\":\"" + J("/r/*.txt") +
                      "\",\"exists\":true,\"platform\":\"windows\",\"matches\":[{\"path\":\"" + J("/r/a.txt") +
                      "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":3" + times +
                      md5abc + "}},{\"path\":\"" + J("/r/b.txt") +
                      "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":0" + times +
                      md5empty + "}}],\"matchCount\":2}," + plain + "]");
}

// Patterns over the same folders: each folder listed once for the request,
// and each entry the same as when its pattern is asked alone.
TEST_F(Patterns, PatternsOverTheSameFoldersListEachOnce) {
  dir("/r");
  dir("/r/a");
  file("/r/a/x.txt", 1);
  file("/r/a/y.log", 2);
  dir("/r/b");
  file("/r/b/z.txt", 3);
  configure(true);
  // Takes the outer brackets off a reply, so that two replies of one entry each can be joined into
  // the list expected from the combined request.
  auto inner = [](const std::string& list) { return list.substr(1, list.size() - 2); };
  const std::string txt = withoutTimes(handleOK(jsonList({N("/r/**/*.txt")})));
  const std::string log = withoutTimes(handleOK(jsonList({N("/r/**/*.log")})));
  // The two single requests have listed the folders as well; without this their calls would be
  // added to the count below.
  files().calls.clear();
  const std::string both = withoutTimes(handleOK(jsonList({N("/r/**/*.txt"), N("/r/**/*.log")})));
  EXPECT_EQ(both, "[" + inner(txt) + "," + inner(log) + "]");
  // Had each pattern listed the folders for itself, there would be 6 calls.
  EXPECT_EQ(std::count_if(files().calls.begin(), files().calls.end(),
                          [](const std::string& c) { return c.starts_with("list"); }),
            3);  // r, a, b
  EXPECT_NE(logLine("INFO   pattern: " + N("/r/**/*.log") + ", profiles: 0, folders listed: 3, matches found: 1"),
            "");
}

}  // namespace

// The pattern search over the in-memory file system, on every build: what
// it enters, in which order it finds, and where it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inspect/pattern_search.h"
#include "os/path_failure.h"
#include "unit/inspect/fake_file_system.h"

namespace {

using inspect::PathSyntax;
using Examined = inspect::PatternSearch::Examined;

class PatternSearch : public ::testing::Test {
 protected:
  void dir(const std::string& p) { files.Dir(p, 0, 0, 0); }
  void file(const std::string& p) { files.File(p, 1); }

  // Runs the pattern, examining a match as the command does (a status).
  std::vector<std::string> run(const std::string& pattern, inspect::SearchLimits limits = {}) {
    auto parse = inspect::ParsePattern(pattern, PathSyntax::Posix);
    EXPECT_EQ(parse.kind, inspect::PatternParse::Pattern) << parse.reason;
    std::vector<std::string> found;
    inspect::PatternSearch search(
        files, PathSyntax::Posix, limits,
        [&](std::string_view dir, std::string_view name) {
          const std::string path = name.empty() ? std::string(dir) : inspect::JoinName(dir, name, PathSyntax::Posix);
          if (files.Stat(path).error()) return Examined::kGone;
          found.push_back(path);
          return Examined::kThere;
        },
        [&](const std::string& path, const base::Error&) { unlisted.push_back(path); });
    search.Run(parse.pattern.base, parse.pattern.steps);
    stats = search.Stats();
    return found;
  }
  bool listed(const std::string& p) const {
    return std::find(files.calls.begin(), files.calls.end(), "list below " + p) != files.calls.end() ||
           std::find(files.calls.begin(), files.calls.end(), "list " + p) != files.calls.end();
  }

  fake::FileSystem files;
  inspect::SearchStats stats;
  std::vector<std::string> unlisted;
};

using Paths = std::vector<std::string>;

TEST_F(PatternSearch, NamesSortedDepthFirstAndLinksNeverEntered) {
  dir("/r");
  dir("/r/b");
  file("/r/b/y.txt");
  dir("/r/a");
  file("/r/a/x.txt");
  dir("/r/a/sub");
  file("/r/a/sub/z.txt");
  file("/r/a/sub/z.log");
  // A junction back to an ancestor, a mount point and a folder of remote
  // content: each a directory by its status, none entered.
  files.Dir("/r/a/loop", 0, 0, 0).link = true;
  files.Dir("/r/a/mnt", 0, 0, 0).mountPoint = true;
  file("/r/a/mnt/m.txt");
  files.Dir("/r/a/cloud", 0, 0, 0).remote = true;
  file("/r/a/cloud/c.txt");
  file("/r/top.txt");

  EXPECT_EQ(run("/r/**/*.txt"), (Paths{"/r/a/sub/z.txt", "/r/a/x.txt", "/r/b/y.txt", "/r/top.txt"}));
  EXPECT_FALSE(listed("/r/a/loop"));
  EXPECT_FALSE(listed("/r/a/mnt"));
  EXPECT_FALSE(listed("/r/a/cloud"));
  EXPECT_EQ(stats.dirsListed, 4);  // r, a, sub, b
  EXPECT_EQ(stats.found, 4);

  // A link still matches as a last component; its own status decides.
  EXPECT_EQ(run("/r/a/*"), (Paths{"/r/a/cloud", "/r/a/loop", "/r/a/mnt", "/r/a/sub", "/r/a/x.txt"}));
}

TEST_F(PatternSearch, AnyDepthFromZeroLevelsToItsLimit) {
  dir("/r");
  file("/r/k");
  dir("/r/1");
  file("/r/1/k");
  dir("/r/1/2");
  file("/r/1/2/k");
  dir("/r/1/2/3");
  file("/r/1/2/3/k");

  EXPECT_EQ(run("/r/**/k"), (Paths{"/r/1/2/3/k", "/r/1/2/k", "/r/1/k", "/r/k"}));
  EXPECT_FALSE(stats.depthLimited);
  EXPECT_EQ(run("/r/**2/k"), (Paths{"/r/1/2/k", "/r/1/k", "/r/k"}));
  EXPECT_FALSE(stats.depthLimited);  // asked for
  EXPECT_EQ(run("/r/**/k", {1000, 100000, 1}), (Paths{"/r/1/k", "/r/k"}));
  EXPECT_TRUE(stats.depthLimited);   // the configured limit cut it
  EXPECT_EQ(run("/r/**5/k", {1000, 100000, 1}), (Paths{"/r/1/k", "/r/k"}));
  // "**" last: the folder and every folder below it.
  EXPECT_EQ(run("/r/1/**"), (Paths{"/r/1", "/r/1/2", "/r/1/2/3"}));
}

TEST_F(PatternSearch, MatchesPastTheLimitAreCountedNotExamined) {
  dir("/r");
  for (char c = 'a'; c <= 'e'; ++c) file(std::string("/r/") + c);
  EXPECT_EQ(run("/r/*", {3, 100000, 32}), (Paths{"/r/a", "/r/b", "/r/c"}));
  EXPECT_EQ(stats.found, 5);
  EXPECT_TRUE(stats.truncated);
  EXPECT_EQ(std::count_if(files.calls.begin(), files.calls.end(), [](const std::string& c) { return c.starts_with("stat"); }), 3);

  EXPECT_EQ(run("/r/*", {5, 100000, 32}).size(), 5u);
  EXPECT_FALSE(stats.truncated);  // exactly the limit
}

// Matches examined later (on other threads): the count is settled where it
// decides whether the next one is examined, so vanished ones leave room for
// others exactly as when each is examined at once, and at the end.
TEST_F(PatternSearch, QueuedMatchesAreSettledWhereTheLimitDependsOnThem) {
  dir("/r");
  for (char c = 'a'; c <= 'f'; ++c) file(std::string("/r/") + c);
  files.nodes["/r"].ghosts = {"b0", "c0"};  // listed, gone by their status
  struct Case {
    std::int64_t max;
    Paths examined;
    std::int64_t found;
    bool truncated;
  };
  const Case cases[] = {
      {3, {"/r/a", "/r/b", "/r/c"}, 7, true},  // the names past the limit counted as listed
      {6, {"/r/a", "/r/b", "/r/c", "/r/d", "/r/e", "/r/f"}, 6, false},
      {100, {"/r/a", "/r/b", "/r/c", "/r/d", "/r/e", "/r/f"}, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    Paths queued, examined;
    std::vector<std::int64_t> settledAt;
    inspect::PatternSearch search(
        files, PathSyntax::Posix, {c.max, 100000, 32},
        [&](std::string_view dir, std::string_view name) {
          queued.push_back(inspect::JoinName(dir, name, PathSyntax::Posix));
          return Examined::kQueued;
        },
        [&](const std::string&, const base::Error&) {},
        [&] {
          settledAt.push_back(static_cast<std::int64_t>(queued.size()));
          std::int64_t there = 0;
          for (const std::string& p : queued) {
            if (!files.Stat(p).error()) {
              examined.push_back(p);
              ++there;
            }
          }
          queued.clear();
          return there;
        });
    auto parse = inspect::ParsePattern("/r/*", PathSyntax::Posix);
    search.Run(parse.pattern.base, parse.pattern.steps);
    EXPECT_EQ(examined, c.examined);
    EXPECT_EQ(search.Stats().found, c.found);
    EXPECT_EQ(search.Stats().truncated, c.truncated);
    EXPECT_FALSE(settledAt.empty());
  }
}

TEST_F(PatternSearch, TheFolderBudgetStopsTheSearch) {
  dir("/r");
  for (char c = 'a'; c <= 'd'; ++c) {
    dir(std::string("/r/") + c);
    file(std::string("/r/") + c + "/f");
  }
  EXPECT_EQ(run("/r/*/f", {1000, 3, 32}), (Paths{"/r/a/f", "/r/b/f"}));
  EXPECT_TRUE(stats.budgetExceeded);
  EXPECT_EQ(stats.dirsListed, 3);
  EXPECT_FALSE(listed("/r/c"));

  EXPECT_EQ(run("/r/*/f", {1000, 5, 32}).size(), 4u);
  EXPECT_FALSE(stats.budgetExceeded);  // exactly the budget
}

TEST_F(PatternSearch, AFolderThatCannotBeListedLeavesTheRest) {
  dir("/r");
  dir("/r/a");
  file("/r/a/f");
  files.Dir("/r/b", 0, 0, 0).listError = base::NewKindError(os::PathFailure::AccessDenied, "open /r/b: Permission denied");
  dir("/r/c");
  file("/r/c/f");
  // Gone between its parent's listing and its own: no failure.
  files.Dir("/r/d", 0, 0, 0).listError = base::NewKindError(os::PathFailure::NotFound, "open /r/d: No such file");
  // Names listed whose entries are gone by their status.
  files.nodes["/r/c"].ghosts = {"f2", "g"};
  EXPECT_EQ(run("/r/*/f*"), (Paths{"/r/a/f", "/r/c/f"}));
  EXPECT_EQ(stats.unlisted, 1);
  EXPECT_EQ(unlisted, (Paths{"/r/b"}));
  EXPECT_EQ(stats.found, 2);
}

// A folder listed but not examined (its parent readable, not searchable)
// is no folder the search may skip: where it would have been entered it
// counts as not listed; where it only matches, it is examined as a match.
TEST_F(PatternSearch, AnEntryThatCouldNotBeExaminedCountsWhereItWasNeeded) {
  dir("/r");
  dir("/r/a");
  file("/r/a/f");
  files.Dir("/r/x", 0, 0, 0).examineError = base::NewKindError(os::PathFailure::AccessDenied, "lstat /r/x: denied");
  file("/r/x/f");
  EXPECT_EQ(run("/r/**/f"), (Paths{"/r/a/f"}));
  EXPECT_EQ(stats.unlisted, 1);
  EXPECT_EQ(unlisted, (Paths{"/r/x"}));
  EXPECT_FALSE(listed("/r/x"));
  unlisted.clear();
  EXPECT_EQ(run("/r/*/f"), (Paths{"/r/a/f"}));
  EXPECT_EQ(unlisted, (Paths{"/r/x"}));
  // Not needed below: not counted.
  unlisted.clear();
  EXPECT_EQ(run("/r/a/*"), (Paths{"/r/a/f"}));
  EXPECT_EQ(run("/r/*"), (Paths{"/r/a", "/r/x"}));
  EXPECT_EQ(stats.unlisted, 0);
  EXPECT_TRUE(unlisted.empty());
}

TEST_F(PatternSearch, TheStartFolderMayNotBeThere) {
  EXPECT_EQ(run("/nothing/*"), Paths{});
  EXPECT_EQ(stats.unlisted, 0);  // not there is an answer, not a failure
  files.Dir("/locked", 0, 0, 0).listError = base::NewKindError(os::PathFailure::AccessDenied, "denied");
  EXPECT_EQ(run("/locked/*"), Paths{});
  EXPECT_EQ(stats.unlisted, 1);
}

}  // namespace

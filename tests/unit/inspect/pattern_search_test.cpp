// The pattern search over the in-memory file system, on every build: what
// it enters, in which order it finds, and where it stops; each case alone
// and with folders listed ahead on a crew of threads, the same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "inspect/pattern_search.h"
#include "inspect/thread_crew.h"
#include "os/path_failure.h"
#include "unit/inspect/fake_file_system.h"

namespace {

using inspect::PathSyntax;
using Examined = inspect::PatternSearch::Examined;

class PatternSearch : public ::testing::TestWithParam<unsigned> {
 protected:
  // The crew of the case's threads, none for 0.
  inspect::ThreadCrew* crew() {
    if (GetParam() == 0) return nullptr;
    if (!crew_) crew_ = std::make_unique<inspect::ThreadCrew>(GetParam());
    return crew_.get();
  }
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
        [&](const std::string& path, const base::Error&) { unlisted.push_back(path); }, {}, crew());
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

 private:
  std::unique_ptr<inspect::ThreadCrew> crew_;
};

using Paths = std::vector<std::string>;

TEST_P(PatternSearch, NamesSortedDepthFirstAndLinksNeverEntered) {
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

// Where every component left to match has no wildcard, the folder is not
// listed: its names are looked up (a folder of many files costs nothing).
TEST_P(PatternSearch, ComponentsWithoutAWildcardAreLookedUpByName) {
  dir("/r");
  dir("/r/a");
  for (int i = 0; i < 50; ++i) file("/r/a/n" + std::to_string(i));
  dir("/r/a/.ssh");
  file("/r/a/.ssh/keys");
  file("/r/a/.ssh/other");
  dir("/r/b");
  file("/r/b/.ssh");  // a file where a folder is needed
  files.Dir("/r/c", 0, 0, 0).listError = base::NewKindError(os::PathFailure::AccessDenied, "open /r/c: denied");
  EXPECT_EQ(run("/r/*/.ssh/keys"), (Paths{"/r/a/.ssh/keys"}));
  EXPECT_TRUE(listed("/r"));
  for (const char* d : {"/r/a", "/r/b", "/r/a/.ssh"}) EXPECT_FALSE(listed(d)) << d;
  EXPECT_NE(std::find(files.calls.begin(), files.calls.end(), "look below /r/a: .ssh"), files.calls.end());
  EXPECT_NE(std::find(files.calls.begin(), files.calls.end(), "look below /r/a/.ssh: keys"), files.calls.end());
  EXPECT_EQ(unlisted, (Paths{"/r/c"}));
  EXPECT_EQ(stats.dirsListed, 5);  // r, a, b, c, a/.ssh: searched, as a listing would be counted
  // A wildcard or "**" still to match at a folder: listed.
  EXPECT_EQ(run("/r/a/**/keys"), (Paths{"/r/a/.ssh/keys"}));
  EXPECT_TRUE(listed("/r/a"));
  // Names that may be listed but not looked up (a folder readable, not
  // searchable): listed, found as a listing finds them.
  files.nodes["/r/a/.ssh"].lookError = base::NewKindError(os::PathFailure::AccessDenied, "lstat: denied");
  unlisted.clear();
  EXPECT_EQ(run("/r/*/.ssh/keys"), (Paths{"/r/a/.ssh/keys"}));
  EXPECT_TRUE(listed("/r/a/.ssh"));
  EXPECT_EQ(unlisted, (Paths{"/r/c"}));
}

// A search left by an exception (out of memory where a match is handed on)
// takes its crew back before any folder goes: no thread touches the search
// after, and the crew serves the next one.
TEST_P(PatternSearch, AnExceptionTakesTheCrewBackFirst) {
  dir("/t");
  for (int i = 0; i < 6; ++i) {
    const std::string d = "/t/d" + std::to_string(i);
    dir(d);
    for (int j = 0; j < 6; ++j) dir(d + "/e" + std::to_string(j));
  }
  files.listTime = std::chrono::microseconds(200);
  auto parse = inspect::ParsePattern("/t/**", PathSyntax::Posix);
  for (const char* thrower : {"/t/d0/e3", "/t/d2", "/t/d5/e5"}) {
    SCOPED_TRACE(thrower);
    inspect::PatternSearch search(
        files, PathSyntax::Posix, {},
        [&](std::string_view dir, std::string_view name) {
          if (name.empty() && dir == thrower) throw std::bad_alloc();
          return Examined::kThere;
        },
        [](const std::string&, const base::Error&) {}, {}, crew());
    EXPECT_THROW(search.Run(parse.pattern.base, parse.pattern.steps), std::bad_alloc);
  }
  files.listTime = std::chrono::microseconds(0);
  EXPECT_EQ(run("/t/d1/*"), (Paths{"/t/d1/e0", "/t/d1/e1", "/t/d1/e2", "/t/d1/e3", "/t/d1/e4", "/t/d1/e5"}));
}

TEST_P(PatternSearch, AnyDepthFromZeroLevelsToItsLimit) {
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
  EXPECT_TRUE(stats.depthLimited);  // its own 5 cut to the configured 1
  EXPECT_EQ(run("/r/**1/k", {1000, 100000, 1}), (Paths{"/r/1/k", "/r/k"}));
  EXPECT_FALSE(stats.depthLimited);
  // "**" last: the folder and every folder below it.
  EXPECT_EQ(run("/r/1/**"), (Paths{"/r/1", "/r/1/2", "/r/1/2/3"}));
}

TEST_P(PatternSearch, MatchesPastTheLimitAreCountedNotExamined) {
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
TEST_P(PatternSearch, QueuedMatchesAreSettledWhereTheLimitDependsOnThem) {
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
        },
        crew());
    auto parse = inspect::ParsePattern("/r/*", PathSyntax::Posix);
    search.Run(parse.pattern.base, parse.pattern.steps);
    EXPECT_EQ(examined, c.examined);
    EXPECT_EQ(search.Stats().found, c.found);
    EXPECT_EQ(search.Stats().truncated, c.truncated);
    EXPECT_FALSE(settledAt.empty());
  }
}

TEST_P(PatternSearch, TheFolderBudgetStopsTheSearch) {
  dir("/r");
  for (char c = 'a'; c <= 'd'; ++c) {
    dir(std::string("/r/") + c);
    file(std::string("/r/") + c + "/f");
  }
  EXPECT_EQ(run("/r/*/f", {1000, 3, 32}), (Paths{"/r/a/f", "/r/b/f"}));
  EXPECT_TRUE(stats.budgetExceeded);
  EXPECT_EQ(stats.dirsListed, 3);
  // Alone it lists no folder past the budget (a crew may list ahead).
  if (GetParam() == 0) {
    EXPECT_FALSE(listed("/r/c"));
  }

  EXPECT_EQ(run("/r/*/f", {1000, 5, 32}).size(), 4u);
  EXPECT_FALSE(stats.budgetExceeded);  // exactly the budget
}

TEST_P(PatternSearch, AFolderThatCannotBeListedLeavesTheRest) {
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
TEST_P(PatternSearch, AnEntryThatCouldNotBeExaminedCountsWhereItWasNeeded) {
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

TEST_P(PatternSearch, TheStartFolderMayNotBeThere) {
  EXPECT_EQ(run("/nothing/*"), Paths{});
  EXPECT_EQ(stats.unlisted, 0);  // not there is an answer, not a failure
  files.Dir("/locked", 0, 0, 0).listError = base::NewKindError(os::PathFailure::AccessDenied, "denied");
  EXPECT_EQ(run("/locked/*"), Paths{});
  EXPECT_EQ(stats.unlisted, 1);
}

// Folders listed ahead change nothing the search reports, wherever it stops:
// a generated tree with folders that cannot be listed, entries that could
// not be examined, links and vanished names, searched under folder and
// match limits that cut it at many points, alone and with crews, several
// times over (the crew's timing differs from run to run).
TEST(PatternSearchAhead, FindsWhatTheSearchAloneFindsWhereverItStops) {
  fake::FileSystem files;
  std::mt19937 random(7);  // the same tree on every run
  auto next = [&random] { return static_cast<unsigned>(random() % 100); };
  std::vector<std::string> level{"/t"};
  files.Dir("/t", 0, 0, 0);
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<std::string> below;
    for (const std::string& d : level) {
      const unsigned subdirs = depth == 0 ? 5 : next() % 5;
      for (unsigned i = 0; i < subdirs; ++i) {
        const std::string p = d + "/d" + std::to_string(i);
        fake::Node& n = files.Dir(p, 0, 0, 0);
        const unsigned roll = depth == 0 ? 99 : next();
        if (roll < 4) {
          n.listError = base::NewKindError(os::PathFailure::AccessDenied, "open " + p + ": denied");
        } else if (roll < 7) {
          n.examineError = base::NewKindError(os::PathFailure::AccessDenied, "lstat " + p + ": denied");
        } else if (roll < 9) {
          n.link = true;
        }
        below.push_back(p);
      }
      for (unsigned i = 0, n = next() % 5; i < n; ++i) files.File(d + "/f" + std::to_string(i) + ".x", 1);
      if (next() < 10) files.nodes[d].ghosts = {"g.x"};
    }
    level = std::move(below);
  }
  files.listTime = std::chrono::microseconds(50);

  struct Outcome {
    Paths found, unlisted;
    inspect::SearchStats stats;
    bool operator==(const Outcome& o) const {
      return found == o.found && unlisted == o.unlisted && stats.dirsListed == o.stats.dirsListed &&
             stats.found == o.stats.found && stats.unlisted == o.stats.unlisted &&
             stats.budgetExceeded == o.stats.budgetExceeded && stats.depthLimited == o.stats.depthLimited &&
             stats.truncated == o.stats.truncated;
    }
  };
  auto search = [&](const std::string& pattern, inspect::SearchLimits limits, inspect::ThreadCrew* crew) {
    Outcome o;
    auto parse = inspect::ParsePattern(pattern, PathSyntax::Posix);
    EXPECT_EQ(parse.kind, inspect::PatternParse::Pattern) << parse.reason;
    inspect::PatternSearch s(
        files, PathSyntax::Posix, limits,
        [&](std::string_view dir, std::string_view name) {
          const std::string path = name.empty() ? std::string(dir) : inspect::JoinName(dir, name, PathSyntax::Posix);
          if (files.Stat(path).error()) return Examined::kGone;
          o.found.push_back(path);
          return Examined::kThere;
        },
        [&](const std::string& path, const base::Error&) { o.unlisted.push_back(path); }, {}, crew);
    // Two starts, as a token's profiles give: the limits hold across both.
    files.calls.clear();
    s.Run(parse.pattern.base, parse.pattern.steps);
    s.Run(parse.pattern.base + "/d1", parse.pattern.steps);
    o.stats = s.Stats();
    // Listings ahead stop at the budget too: no more than twice it in all
    // (the search's own ones, and those ahead until then).
    const auto listings = std::count_if(files.calls.begin(), files.calls.end(),
                                        [](const std::string& c) { return c.starts_with("list"); });
    EXPECT_LE(listings, 2 * limits.maxDirs);
    return o;
  };

  inspect::ThreadCrew one(1), three(3), eight(8);
  const char* patterns[] = {"/t/**/*.x", "/t/*/d*/f*", "/t/**2/*", "/t/**", "/t/*/d1/**/f0.x"};
  const inspect::SearchLimits limits[] = {
      {1000, 1, 32}, {1000, 2, 32}, {1000, 9, 32}, {1000, 40, 32}, {1000, 100000, 32}, {3, 100000, 32},
      {1000, 100000, 2},
  };
  for (const char* pattern : patterns) {
    for (const inspect::SearchLimits& l : limits) {
      SCOPED_TRACE(testing::Message() << pattern << ", " << l.maxDirs << " folders, " << l.maxMatches
                                      << " matches, depth " << l.maxDepth);
      const Outcome alone = search(pattern, l, nullptr);
      EXPECT_GT(alone.stats.dirsListed, 0);
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(search(pattern, l, &one), alone);
        EXPECT_EQ(search(pattern, l, &three), alone);
        EXPECT_EQ(search(pattern, l, &eight), alone);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AloneAndWithACrew, PatternSearch, ::testing::Values(0u, 1u, 4u),
                         [](const auto& info) { return "crew" + std::to_string(info.param); });

}  // namespace

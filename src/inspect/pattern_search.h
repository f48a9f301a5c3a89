#pragma once
// The search of one pattern below the folder it starts from, through the
// file system seam: folders listed one at a time (the listing read whole,
// its handle closed, then its names sorted), depth first, never entering
// a link, junction, mount point or folder of remote content. Matches are
// handed on as they are found, so memory stays bounded by the depth of the
// search, whatever the size of the tree.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "inspect/pattern.h"
#include "os/file_system.h"

namespace inspect {

struct SearchLimits {
  std::int64_t maxMatches = 1000;  // matches handed on; the rest are counted
  std::int64_t maxDirs = 100000;   // folders listed before the search stops
  std::int64_t maxDepth = 32;      // levels of a "**"
};

struct SearchStats {
  std::int64_t dirsListed = 0;
  std::int64_t found = 0;       // matches that exist, handed on or counted
  std::int64_t unlisted = 0;    // folders that could not be listed
  bool budgetExceeded = false;  // stopped at maxDirs
  bool depthLimited = false;    // a "**" met maxDepth with folders left below
  bool truncated = false;       // found went past maxMatches
};

class PatternSearch {
 public:
  // What became of a match handed on.
  enum class Examined {
    kGone,    // vanished before it could be examined: no match
    kThere,   // examined
    kQueued,  // to be examined; SettleFn tells
  };
  // A match: name in dir, or dir itself when name is empty (the path is
  // joined by whoever keeps it, into a buffer of its own).
  using MatchFn = std::function<Examined(std::string_view dir, std::string_view name)>;
  // A folder that could not be listed, with the error.
  using UnlistedFn = std::function<void(const std::string& path, const base::Error& err)>;
  // Waits until every queued match is examined; how many of them were
  // there. Asked whenever the count decides what comes next (the matches
  // limit) and at the end of each run.
  using SettleFn = std::function<std::int64_t()>;

  PatternSearch(os::FileSystem& fs, PathSyntax syntax, SearchLimits limits, MatchFn onMatch, UnlistedFn onUnlisted,
                SettleFn settle = {});

  // Searches the steps below start (which may be reached through a link);
  // with no steps, start itself is the match. Stats add up over runs, and
  // nothing more is searched once the folder budget is spent.
  void Run(const std::string& start, const std::vector<PatternStep>& steps);

  const SearchStats& Stats() const { return stats_; }

 private:
  struct state {
    std::size_t step;
    std::int64_t levels;  // folders a "**" step has gone down
  };
  struct frame {
    std::string dir;
    std::vector<state> states;
    std::vector<os::ListedEntry> entries;
    std::size_t next = 0;
  };

  void search(const std::string& start);
  void emit(const std::string& dir, std::string_view name);
  void settle();
  // Opens a frame for dir with its states; false when there is nothing to
  // list there (or the listing failed, or the budget is spent).
  bool open(std::string dir, std::vector<state> states, bool below, frame& out);
  std::int64_t levelsOf(const PatternStep& s) const;

  os::FileSystem& fs_;
  PathSyntax syntax_;
  SearchLimits limits_;
  MatchFn onMatch_;
  UnlistedFn onUnlisted_;
  SettleFn settle_;
  std::int64_t queued_ = 0;  // handed on, not yet settled
  const std::vector<PatternStep>* steps_ = nullptr;
  SearchStats stats_;
  std::u32string name_;  // reused for each listed name
};

}  // namespace inspect

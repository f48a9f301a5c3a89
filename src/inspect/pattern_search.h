#pragma once
// The search of one pattern below the folder it starts from, through the
// file system seam: folders listed one at a time (the listing read whole,
// its handle closed, then its names sorted), depth first, never entering
// a link, junction, mount point or folder of remote content. Matches are
// handed on as they are found, so memory stays bounded by the depth of the
// search, whatever the size of the tree.
//
// With a crew of threads, folders are listed ahead of the search, close to
// its order (the next one due is left to the search), at most kAheadMax of
// them waiting: what the search finds and where it stops is the same as
// without, only sooner. Listings ahead stop once the folder budget's worth
// were made, the search's own counted: a search stopped by the budget made
// at most twice it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "inspect/listing_cache.h"
#include "inspect/pattern.h"
#include "inspect/thread_crew.h"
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

  // crew: threads to list folders ahead on (none: all on the caller's),
  // lent for each run. listings: folders listed through it, kept for other
  // searches of the request (none: each listed here).
  PatternSearch(os::FileSystem& fs, PathSyntax syntax, SearchLimits limits, MatchFn onMatch, UnlistedFn onUnlisted,
                SettleFn settle = {}, ThreadCrew* crew = nullptr, ListingCache* listings = nullptr);
  ~PatternSearch();
  PatternSearch(const PatternSearch&) = delete;
  PatternSearch& operator=(const PatternSearch&) = delete;

  // Searches the steps below start (which may be reached through a link);
  // with no steps, start itself is the match. Stats add up over runs, and
  // nothing more is searched once the folder budget is spent.
  void Run(const std::string& start, const std::vector<PatternStep>& steps);

  const SearchStats& Stats() const { return stats_; }

 private:
  static constexpr std::int64_t kAheadMax = 256;  // folders listed ahead, waiting
  struct state {
    std::size_t step;
    std::int64_t levels;  // folders a "**" step has gone down
  };
  struct folder;
  // What the search does at one listed entry; entries that match nothing
  // have none.
  struct action {
    std::string_view name;  // in its folder's listing
    bool match = false;         // the entry matches the last step
    bool depthLimited = false;  // a "**" stopped at its depth here
    base::Error unexamined = nullptr;  // needed below, but not examined
    std::unique_ptr<folder> enter;  // the folder to search below it
  };
  struct folder {
    std::string dir;
    bool below = false;
    bool itself = false;  // a state ends here: the folder itself matches
    std::vector<state> states;  // those that go on below; none: not listed
    std::vector<std::uint32_t> order;  // entry indices from the start: the search's order
    // Set by whoever lists it (the search or a crew thread).
    enum phases { kUnlisted, kTaken, kListed };
    std::atomic<int> phase{kUnlisted};  // kListed read without the lock
    base::Error err = nullptr;
    // The listing: the search's own, or one kept for the request.
    std::vector<os::ListedEntry> own;
    ListingCache::Entries kept;
    std::vector<action> actions;
    std::exception_ptr failure{};
  };
  struct byOrder {
    bool operator()(const folder* a, const folder* b) const { return a->order < b->order; }
  };

  void search(const std::string& start);
  void emit(const std::string& dir, std::string_view name);
  void settle();
  // A folder to search with the states that reached it (the zero-level
  // ones of a "**" added).
  std::unique_ptr<folder> newFolder(std::string dir, std::vector<state> states, bool below,
                                    std::vector<std::uint32_t> order) const;
  // Enters f: the match of the folder itself, the budget, the listing (made
  // ahead or now); false when there is nothing to go through.
  bool enter(folder& f);
  // Lists f and decides what each entry asks for (any thread).
  void list(folder& f, std::u32string& name) const;
  // Hands f's folders to list to the crew (mu_ held).
  void offer(folder& f);
  void helpLoop() noexcept;  // on a crew thread
  void endLoan() noexcept;
  std::int64_t levelsOf(const PatternStep& s) const;

  os::FileSystem& fs_;
  PathSyntax syntax_;
  SearchLimits limits_;
  MatchFn onMatch_;
  UnlistedFn onUnlisted_;
  SettleFn settle_;
  ThreadCrew* crew_;
  ListingCache* cache_;  // listings kept for the request, or none
  std::int64_t queued_ = 0;  // handed on, not yet settled
  const std::vector<PatternStep>* steps_ = nullptr;
  SearchStats stats_;
  std::u32string name_;  // reused for each listed name

  // Shared with the crew, under mu_.
  std::mutex mu_;
  std::condition_variable work_;    // a folder to list, room ahead, or the end
  std::condition_variable listed_;  // the folder awaited was listed
  std::set<folder*, byOrder> unlisted_;  // waiting to be taken, first in order first
  const folder* awaited_ = nullptr;
  std::atomic<std::int64_t> ahead_{0};  // taken by the crew, not yet entered
  std::int64_t listings_ = 0;  // taken by anyone this run: the crew stops at the budget
  std::int64_t budget_ = 0;    // folders this run may list
  bool lent_ = false;
  bool ending_ = false;
};

}  // namespace inspect

#include "inspect/pattern_search.h"

#include <algorithm>
#include <utility>

#include "os/path_failure.h"

namespace inspect {
namespace {

// Adds a state, or keeps the one of the same step that has gone down the
// fewest folders (it leaves the most room).
template <typename State>
void addState(std::vector<State>& states, State s) {
  for (State& have : states) {
    if (have.step == s.step) {
      have.levels = std::min(have.levels, s.levels);
      return;
    }
  }
  states.push_back(s);
}

}  // namespace

PatternSearch::PatternSearch(os::FileSystem& fs, PathSyntax syntax, SearchLimits limits, MatchFn onMatch,
                             UnlistedFn onUnlisted, SettleFn settle, ThreadCrew* crew, ListingCache* listings)
    : fs_(fs),
      syntax_(syntax),
      limits_(limits),
      onMatch_(std::move(onMatch)),
      onUnlisted_(std::move(onUnlisted)),
      settle_(std::move(settle)),
      crew_(crew != nullptr && crew->Size() > 0 ? crew : nullptr),
      cache_(listings) {}

PatternSearch::~PatternSearch() { endLoan(); }

std::int64_t PatternSearch::levelsOf(const PatternStep& s) const {
  return s.maxLevels > 0 ? std::min(s.maxLevels, limits_.maxDepth) : limits_.maxDepth;
}

void PatternSearch::settle() {
  if (queued_ == 0) return;
  stats_.found += settle_();
  queued_ = 0;
}

void PatternSearch::emit(const std::string& dir, std::string_view name) {
  // Whether this one is examined depends on how many of those queued were
  // there (some may have vanished): asked only when it could matter.
  if (stats_.found + queued_ >= limits_.maxMatches) settle();
  if (stats_.found >= limits_.maxMatches) {
    // Listed, so there: counted without being examined.
    ++stats_.found;
    stats_.truncated = true;
    return;
  }
  switch (onMatch_(dir, name)) {
    case Examined::kGone:
      break;
    case Examined::kThere:
      ++stats_.found;
      break;
    case Examined::kQueued:
      ++queued_;
      break;
  }
}

std::unique_ptr<PatternSearch::folder> PatternSearch::newFolder(std::string dir, std::vector<state> states,
                                                                bool below, std::vector<std::uint32_t> order) const {
  const std::vector<PatternStep>& steps = *steps_;
  auto f = std::make_unique<folder>();
  // A "**" also stands for no folder at all: the step after it applies here.
  for (std::size_t i = 0, n = states.size(); i < n; ++i) {
    if (states[i].step < steps.size() && steps[states[i].step].anyDepth) {
      addState(states, state{states[i].step + 1, 0});
    }
  }
  f->itself = std::any_of(states.begin(), states.end(), [&](const state& s) { return s.step == steps.size(); });
  std::erase_if(states, [&](const state& s) { return s.step == steps.size(); });
  f->dir = std::move(dir);
  f->below = below;
  f->states = std::move(states);
  f->order = std::move(order);
  return f;
}

void PatternSearch::list(folder& f, std::u32string& name) const {
  const std::vector<PatternStep>& steps = *steps_;
  // The actions refer to the listing's names: it stays with the folder.
  // Components without a wildcard are looked up by name, the folder not
  // listed: its other names cannot match.
  const bool byName = std::all_of(f.states.begin(), f.states.end(), [&](const state& s) {
    return !steps[s.step].wild && !steps[s.step].anyDepth;
  });
  if (cache_ != nullptr && !byName) {
    auto [kept, err] = cache_->List(fs_, f.dir, f.below);
    if (err) {
      f.err = std::move(err);
      return;
    }
    f.kept = std::move(kept);
  } else {
    std::vector<std::string> names;
    if (byName) {
      for (const state& s : f.states) {
        const std::string& text = steps[s.step].text;
        if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(text);
      }
    }
    auto got = byName ? fs_.LookUpNames(f.dir, names, f.below) : fs_.ListDir(f.dir, f.below);
    // A folder that may be listed but not searched (its names readable,
    // their status not): listed, so its names are found as they would be.
    if (byName && os::PathFailureOf(got.error()) == os::PathFailure::AccessDenied) {
      got = fs_.ListDir(f.dir, f.below);
    }
    auto [entries, err] = std::move(got);
    if (err) {
      f.err = std::move(err);
      return;
    }
    SortByName(entries);
    f.own = std::move(entries);
  }
  const std::vector<os::ListedEntry>& entries = f.kept ? *f.kept : f.own;
  std::vector<state> child;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const os::ListedEntry& e = entries[i];
    NameChars(e.name, syntax_, name);
    child.clear();
    bool match = false, depthLimited = false;
    // An entry that could not be examined is taken as a folder to enter
    // here, so that one the search needed is counted below.
    const bool enterable = e.enterable || e.unexamined;
    for (const state& s : f.states) {
      const PatternStep& step = steps[s.step];
      if (step.anyDepth) {
        if (!enterable) continue;
        if (s.levels < levelsOf(step)) {
          addState(child, state{s.step, s.levels + 1});
        } else if (step.maxLevels == 0 || step.maxLevels > limits_.maxDepth) {
          // The configured depth cut it, not its own N: said in the log.
          depthLimited = true;
        }
      } else if (MatchChars(step.chars, name)) {
        if (s.step + 1 == steps.size()) {
          match = true;
        } else if (enterable) {
          addState(child, state{s.step + 1, 0});
        }
      }
    }
    if (!match && !depthLimited && child.empty()) continue;
    action a;
    a.match = match;
    a.depthLimited = depthLimited;
    if (!child.empty()) {
      if (e.unexamined) {
        // Needed, and not known to be a folder it may enter: not searched,
        // and the answer says so.
        a.unexamined = e.unexamined;
      } else {
        std::vector<std::uint32_t> order = f.order;
        order.push_back(static_cast<std::uint32_t>(i));
        a.enter = newFolder(JoinName(f.dir, e.name, syntax_), child, /*below=*/true, std::move(order));
      }
    }
    a.name = e.name;
    f.actions.push_back(std::move(a));
  }
}

void PatternSearch::offer(folder& f) {
  unsigned offered = 0;
  for (action& a : f.actions) {
    if (a.enter && !a.enter->states.empty()) {
      unlisted_.insert(a.enter.get());
      ++offered;
    }
  }
  if (!lent_ && unlisted_.size() >= 2) {
    // Worth threads only with folders to spare beside the next one.
    ending_ = false;
    lent_ = crew_->Lend([this] { helpLoop(); });
    if (lent_) work_.notify_all();
    return;
  }
  // One thread woken for each: woken all, they would queue on the lock.
  if (lent_) {
    for (unsigned i = 0; i < std::min(offered, crew_->Size()); ++i) work_.notify_one();
  }
}

void PatternSearch::helpLoop() noexcept {
  std::u32string name;
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    work_.wait(lk, [&] {
      return ending_ || (unlisted_.size() >= 2 && ahead_ < kAheadMax && listings_ < budget_);
    });
    if (ending_) return;
    // The first in order is left to the search, which comes to it next:
    // taken here, the search would wait for this thread instead of
    // listing it, and a crew of few threads would run one step behind.
    const auto it = std::next(unlisted_.begin());
    folder& f = **it;
    unlisted_.erase(it);
    f.phase = folder::kTaken;
    ++listings_;
    ++ahead_;
    lk.unlock();
    try {
      list(f, name);
    } catch (...) {
      f.failure = std::current_exception();  // thrown again where it is entered
    }
    lk.lock();
    try {
      // Ending: the search may not come to f's folders, and the loan's end
      // has cleared what was offered.
      if (!f.failure && !ending_) offer(f);
    } catch (...) {
      // Those not offered are listed by the search when it comes to them.
    }
    // After the offer: the search may take f's folders as soon as it sees it.
    f.phase.store(folder::kListed, std::memory_order_release);
    if (awaited_ == &f) listed_.notify_one();
  }
}

void PatternSearch::endLoan() noexcept {
  if (!crew_) return;
  bool wasLent;
  {
    std::lock_guard<std::mutex> lk(mu_);
    wasLent = lent_;
    ending_ = true;
    unlisted_.clear();
  }
  if (wasLent) {
    work_.notify_all();
    crew_->Reclaim();
  }
  // Nothing offered stays: its folders may go once this returns.
  std::lock_guard<std::mutex> lk(mu_);
  lent_ = false;
  unlisted_.clear();
}

bool PatternSearch::enter(folder& f) {
  if (f.itself) emit(f.dir, {});
  if (f.states.empty()) return false;
  if (stats_.dirsListed >= limits_.maxDirs) {
    stats_.budgetExceeded = true;
    // f may be being listed ahead, and goes when this returns.
    endLoan();
    return false;
  }
  ++stats_.dirsListed;
  if (!crew_) {
    list(f, name_);
  } else if (f.phase.load(std::memory_order_acquire) == folder::kListed) {
    // Listed ahead, the usual case: no lock to wait on, the crew's threads
    // hold it often. They are woken in a batch once half the room is free.
    if (ahead_.fetch_sub(1) == kAheadMax / 2 + 1) {
      { std::lock_guard<std::mutex> lk(mu_); }
      work_.notify_all();
    }
  } else {
    std::unique_lock<std::mutex> lk(mu_);
    if (f.phase == folder::kUnlisted) {
      // Not taken yet: listed here, as the next one due.
      unlisted_.erase(&f);
      f.phase = folder::kTaken;
      ++listings_;
      lk.unlock();
      list(f, name_);
      lk.lock();
      offer(f);
      f.phase = folder::kListed;
    } else {
      awaited_ = &f;
      listed_.wait(lk, [&] { return f.phase == folder::kListed; });
      awaited_ = nullptr;
      if (ahead_.fetch_sub(1) == kAheadMax / 2 + 1) work_.notify_all();
    }
  }
  if (f.failure) std::rethrow_exception(f.failure);
  if (f.err) {
    // Not there (gone since its parent was listed, or a start folder that
    // does not exist): nothing to find, and nothing left unseen.
    if (os::PathFailureOf(f.err) == os::PathFailure::NotFound) return false;
    ++stats_.unlisted;
    onUnlisted_(f.dir, f.err);
    return false;
  }
  return true;
}

void PatternSearch::Run(const std::string& start, const std::vector<PatternStep>& steps) {
  if (stats_.budgetExceeded) return;
  steps_ = &steps;
  // No crew thread runs between runs.
  listings_ = 0;
  ahead_ = 0;
  budget_ = limits_.maxDirs - stats_.dirsListed;
  search(start);
  settle();
}

void PatternSearch::search(const std::string& start) {
  struct frame {
    std::unique_ptr<folder> f;
    std::size_t next = 0;
  };
  std::vector<frame> stack;
  // The folder being entered, held here until it is on the stack: a crew
  // thread may be listing it or its sub-folders when entering it throws.
  std::unique_ptr<folder> entering;
  // The crew is taken back before the folders it lists go, whichever way
  // this is left.
  struct loan {
    PatternSearch* search;
    ~loan() { search->endLoan(); }
  } back{this};
  auto push = [&] {
    stack.emplace_back();  // may throw: entering keeps the folder meanwhile
    stack.back().f = std::move(entering);
  };
  entering = newFolder(start, {state{0, 0}}, /*below=*/false, {});
  if (!enter(*entering)) return;
  push();
  while (!stack.empty() && !stats_.budgetExceeded) {
    frame& fr = stack.back();
    if (fr.next == fr.f->actions.size()) {
      stack.pop_back();
      continue;
    }
    action& a = fr.f->actions[fr.next++];
    if (a.depthLimited) stats_.depthLimited = true;
    if (a.match) emit(fr.f->dir, a.name);
    if (a.unexamined) {
      ++stats_.unlisted;
      onUnlisted_(JoinName(fr.f->dir, a.name, syntax_), a.unexamined);
      continue;
    }
    if (!a.enter) continue;
    // fr may move when the stack grows: the folder is taken out before.
    entering = std::move(a.enter);
    if (enter(*entering)) {
      push();
    } else {
      entering.reset();  // nothing of it is in a crew thread's hands
    }
  }
}

}  // namespace inspect

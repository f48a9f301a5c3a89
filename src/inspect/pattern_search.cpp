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
                             UnlistedFn onUnlisted, SettleFn settle)
    : fs_(fs),
      syntax_(syntax),
      limits_(limits),
      onMatch_(std::move(onMatch)),
      onUnlisted_(std::move(onUnlisted)),
      settle_(std::move(settle)) {}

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

bool PatternSearch::open(std::string dir, std::vector<state> states, bool below, frame& out) {
  const std::vector<PatternStep>& steps = *steps_;
  // A "**" also stands for no folder at all: the step after it applies here.
  for (std::size_t i = 0, n = states.size(); i < n; ++i) {
    if (states[i].step < steps.size() && steps[states[i].step].anyDepth) {
      addState(states, state{states[i].step + 1, 0});
    }
  }
  bool more = false;
  for (const state& s : states) {
    if (s.step == steps.size()) {
      emit(dir, {});
    } else {
      more = true;
    }
  }
  if (!more) return false;
  if (stats_.dirsListed >= limits_.maxDirs) {
    stats_.budgetExceeded = true;
    return false;
  }
  ++stats_.dirsListed;
  auto [entries, err] = fs_.ListDir(dir, below);
  if (err) {
    // Not there (gone since its parent was listed, or a start folder that
    // does not exist): nothing to find, and nothing left unseen.
    if (os::PathFailureOf(err) == os::PathFailure::NotFound) return false;
    ++stats_.unlisted;
    onUnlisted_(dir, err);
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const os::ListedEntry& a, const os::ListedEntry& b) { return a.name < b.name; });
  std::erase_if(states, [&](const state& s) { return s.step == steps.size(); });
  out.dir = std::move(dir);
  out.states = std::move(states);
  out.entries = std::move(entries);
  out.next = 0;
  return true;
}

void PatternSearch::Run(const std::string& start, const std::vector<PatternStep>& steps) {
  if (stats_.budgetExceeded) return;
  steps_ = &steps;
  search(start);
  settle();
}

void PatternSearch::search(const std::string& start) {
  const std::vector<PatternStep>& steps = *steps_;
  std::vector<frame> stack;
  {
    frame top;
    if (!open(start, {state{0, 0}}, /*below=*/false, top)) return;
    stack.push_back(std::move(top));
  }
  while (!stack.empty() && !stats_.budgetExceeded) {
    frame& f = stack.back();
    if (f.next == f.entries.size()) {
      stack.pop_back();
      continue;
    }
    const os::ListedEntry& e = f.entries[f.next++];
    NameChars(e.name, syntax_, name_);
    std::vector<state> child;
    bool emitted = false;
    for (const state& s : f.states) {
      const PatternStep& step = steps[s.step];
      // An entry that could not be examined is taken as a folder to enter
      // here, so that one the search needed is counted below.
      const bool enterable = e.enterable || e.unexamined;
      if (step.anyDepth) {
        if (!enterable) continue;
        if (s.levels < levelsOf(step)) {
          addState(child, state{s.step, s.levels + 1});
        } else if (step.maxLevels == 0) {
          stats_.depthLimited = true;
        }
      } else if (MatchChars(step.chars, name_)) {
        if (s.step + 1 == steps.size()) {
          if (!emitted) emit(f.dir, e.name);
          emitted = true;
        } else if (enterable) {
          addState(child, state{s.step + 1, 0});
        }
      }
    }
    if (child.empty()) continue;
    if (e.unexamined) {
      // Needed, and not known to be a folder it may enter: not searched,
      // and the answer says so.
      ++stats_.unlisted;
      onUnlisted_(JoinName(f.dir, e.name, syntax_), e.unexamined);
      continue;
    }
    frame next;
    // f may move when the stack grows: its folder is read before.
    std::string dir = JoinName(f.dir, e.name, syntax_);
    if (open(std::move(dir), std::move(child), /*below=*/true, next)) stack.push_back(std::move(next));
  }
}

}  // namespace inspect

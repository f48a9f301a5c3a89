#pragma once
// Waiting until a point in time: the one loop behind every wait of the
// request's time limit, whatever the wait itself is (a poll of a descriptor,
// a condition variable).
#include <algorithm>
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

namespace base {

using SteadyClock = std::chrono::steady_clock;

// The longest single wait. Some clock conversions overflow near
// time_point::max() (a timespec, a condition variable's absolute time), so a
// far deadline is waited for in steps of at most this.
inline constexpr std::chrono::hours kLongestWait{1};

// The point `limit` after `start`. A limit at or below zero is already past;
// one beyond the clock's range is time_point::max() rather than an overflow.
inline SteadyClock::time_point DeadlineAfter(SteadyClock::time_point start, std::chrono::nanoseconds limit) {
  if (limit >= SteadyClock::time_point::max() - start) return SteadyClock::time_point::max();
  return start + std::chrono::duration_cast<SteadyClock::duration>(limit);
}

// The time left until `deadline` as of `now`, at most kLongestWait; nullopt
// once the deadline has come.
inline std::optional<SteadyClock::duration> TimeLeft(SteadyClock::time_point deadline,
                                                     SteadyClock::time_point now) {
  if (now >= deadline) return std::nullopt;
  return std::min<SteadyClock::duration>(deadline - now, kLongestWait);
}

// Calls step(left) with the time left (at most kLongestWait) until it gives
// an answer (a non-empty optional) or the deadline has come; returns that
// answer, or nullopt for the deadline. The clock, not the step, decides
// whether time is left: a step that ends early (a signal, a spurious wake-up,
// a bounded step of a far deadline) is simply taken again. A deadline that
// has already come calls no step at all.
template <class Step>
auto WaitBy(SteadyClock::time_point deadline, Step&& step)
    -> std::invoke_result_t<Step&, SteadyClock::duration> {
  for (;;) {
    const std::optional<SteadyClock::duration> left = TimeLeft(deadline, SteadyClock::now());
    if (!left) return std::nullopt;
    if (auto answer = step(*left)) return answer;
  }
}

}  // namespace base

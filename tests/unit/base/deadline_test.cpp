/*
 * Checks how a time limit becomes a deadline, how much of it is left, and how a wait is repeated
 * until a step answers or time runs out. The first two take their time points as arguments and are
 * tested to the nanosecond; WaitBy reads the running clock, so its tests use deadlines that are
 * past, unreachable or a few milliseconds away.
 */
#include "base/deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

namespace {

using base::SteadyClock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(DeadlineAfter, CountsFromTheStartAndSaturatesAtTheClocksEnd) {
  const SteadyClock::time_point start = SteadyClock::now();
  const SteadyClock::time_point max = SteadyClock::time_point::max();
  // The longest limit that still fits is max - start. One nanosecond less must come out exact, and
  // anything longer stops at max instead of wrapping into the past.
  const struct {
    nanoseconds limit;
    SteadyClock::time_point want;
  } cases[] = {
      {nanoseconds(0), start},
      {-milliseconds(250), start - milliseconds(250)},
      {milliseconds(5000), start + milliseconds(5000)},
      {max - start - nanoseconds(1), max - nanoseconds(1)},
      {max - start, max},
      {nanoseconds(std::numeric_limits<nanoseconds::rep>::max()), max},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::DeadlineAfter(start, c.limit), c.want) << c.limit.count();
  }
}

TEST(TimeLeft, IsBoundedAndEndsAtTheDeadline) {
  const SteadyClock::time_point now = SteadyClock::now();
  // A deadline equal to now has already passed: the answer is no value, not a zero duration.
  EXPECT_EQ(base::TimeLeft(now, now), std::nullopt);
  EXPECT_EQ(base::TimeLeft(now - nanoseconds(1), now), std::nullopt);
  EXPECT_EQ(base::TimeLeft(now + nanoseconds(1), now), nanoseconds(1));
  EXPECT_EQ(base::TimeLeft(now + base::kLongestWait, now), base::kLongestWait);
  EXPECT_EQ(base::TimeLeft(now + base::kLongestWait + nanoseconds(1), now), base::kLongestWait);
  EXPECT_EQ(base::TimeLeft(SteadyClock::time_point::max(), now), base::kLongestWait);
}

TEST(WaitBy, PassedDeadlineTakesNoStep) {
  int steps = 0;
  const std::optional<int> r = base::WaitBy(SteadyClock::now() - nanoseconds(1), [&](SteadyClock::duration) {
    ++steps;
    return std::optional<int>(1);
  });
  EXPECT_EQ(r, std::nullopt);
  EXPECT_EQ(steps, 0);
}

TEST(WaitBy, StepsEndingEarlyAreTakenAgainUntilOneAnswers) {
  // A far deadline: every step is given the bounded wait, none longer.
  int steps = 0;
  const std::optional<int> r =
      base::WaitBy(SteadyClock::time_point::max(), [&](SteadyClock::duration left) -> std::optional<int> {
        // The cap applies to each step, not to the wait as a whole.
        EXPECT_EQ(left, base::kLongestWait);
        if (++steps < 3) return std::nullopt;
        return 42;
      });
  EXPECT_EQ(r, 42);
  EXPECT_EQ(steps, 3);
}

TEST(WaitBy, StepsThatNeverAnswerEndAtTheDeadlineNeverBefore) {
  const SteadyClock::time_point deadline = SteadyClock::now() + milliseconds(30);
  int steps = 0;
  const std::optional<int> r = base::WaitBy(deadline, [&](SteadyClock::duration left) -> std::optional<int> {
    // A step is never called with nothing left.
    EXPECT_GT(left, SteadyClock::duration::zero());
    EXPECT_LE(left, milliseconds(30));
    ++steps;
    return std::nullopt;  // returns at once, as a spurious wake-up does
  });
  EXPECT_EQ(r, std::nullopt);
  EXPECT_GE(SteadyClock::now(), deadline);
  // Relies on WaitBy reading the clock within 30 ms of the deadline being set; otherwise no step
  // would run.
  EXPECT_GT(steps, 0);
}

}  // namespace

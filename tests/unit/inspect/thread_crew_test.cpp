// A crew runs each task lent once on every thread, and gives the threads
// back only once none runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "inspect/thread_crew.h"

namespace {

TEST(ThreadCrew, EveryThreadRunsEachLoanOnceAndIsBackAtReclaim) {
  inspect::ThreadCrew crew(3);
  ASSERT_EQ(crew.Size(), 3u);
  for (int loan = 1; loan <= 3; ++loan) {
    SCOPED_TRACE(loan);
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> finished{0};
    ASSERT_TRUE(crew.Lend([&] {
      {
        std::lock_guard<std::mutex> lk(mu);
        ++arrived;
      }
      cv.notify_all();
      // Still running when Reclaim is called: it must wait for this.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished.fetch_add(1);
    }));
    {
      std::unique_lock<std::mutex> lk(mu);
      cv.wait(lk, [&] { return arrived == 3; });
    }
    crew.Reclaim();
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(arrived, 3);  // once each, not again
  }
}

TEST(ThreadCrew, ReclaimedBeforeAThreadStartedItTheTaskIsNotRunThere) {
  inspect::ThreadCrew crew(2);
  std::atomic<int> runs{0};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(crew.Lend([&] { runs.fetch_add(1); }));
    crew.Reclaim();
    // Whatever started has ended: no run comes after Reclaim.
    const int seen = runs.load();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_EQ(runs.load(), seen);
    EXPECT_LE(seen, 2 * (i + 1));
  }
}

}  // namespace

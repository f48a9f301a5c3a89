// Matches examined on threads and taken in the order they were queued,
// with no more than the window held at once, whatever the threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "inspect/match_examiner.h"

namespace {

using inspect::ExaminedMatch;
using inspect::MatchExaminer;

TEST(MatchExaminer, OutcomesInOrderAndNoMoreThanTheWindowHeld) {
  struct Case {
    unsigned threads;
    std::size_t window;
    int matches;
  };
  const Case cases[] = {
      {1, 16, 500},   // no threads: each taken at once
      {4, 1, 300},    // a window of one: one at a time
      {4, 7, 2000},   // the ring wraps many times
      {0, 4096, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, window " << c.window);
    std::atomic<long> submitted{0}, examined{0};
    long taken = 0;
    long mostHeld = 0;
    std::vector<std::string> order;
    {
      MatchExaminer ex(
          inspect::PathSyntax::Posix,
          [&](ExaminedMatch& m) {
            // Every third one is slow, so that later ones finish first.
            if (m.path.back() == '0') std::this_thread::yield();
            m.gone = m.path.back() == '7';
            m.exists = !m.gone;
            m.json = "[" + m.path + "|" + m.user + "]";
            ++examined;
          },
          [&](ExaminedMatch& m) {
            ++taken;
            mostHeld = std::max(mostHeld, submitted.load() - taken + 1);
            if (!m.gone) order.push_back(m.json);
          },
          c.threads, c.window);
      for (int i = 0; i < c.matches; ++i) {
        ++submitted;
        ex.Submit("d", std::to_string(i), "u");  // joined as d/<i>
      }
      ex.Drain();
      EXPECT_EQ(taken, c.matches);
    }
    EXPECT_EQ(examined.load(), c.matches);
    EXPECT_LE(mostHeld, static_cast<long>(c.window) + 1);
    std::vector<std::string> want;
    for (int i = 0; i < c.matches; ++i) {
      const std::string p = std::to_string(i);
      if (p.back() != '7') want.push_back("[d/" + p + "|u]");
    }
    EXPECT_EQ(order, want);
  }
}

// What a thread's examination throws (out of memory) comes out where the
// outcome is taken, on the calling thread; the examiner still ends cleanly.
TEST(MatchExaminer, AFailureOnAThreadIsThrownWhereItIsTaken) {
  std::vector<std::string> taken;
  bool thrown = false;
  try {
    MatchExaminer ex(
        inspect::PathSyntax::Posix,
        [](ExaminedMatch& m) {
          if (m.path == "5") throw std::bad_alloc();
        },
        [&](ExaminedMatch& m) { taken.push_back(m.path); }, 3, 64);
    for (int i = 0; i < 100; ++i) ex.Submit(std::to_string(i), "", "");
    ex.Drain();
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(taken, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

}  // namespace

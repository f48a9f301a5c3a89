// Matches examined on threads and taken in the order they were queued,
// with no more than the window held at once, whatever the threads do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "inspect/match_examiner.h"

namespace {

using inspect::MatchExaminer;

TEST(MatchExaminer, OutcomesInOrderAndNoMoreThanTheWindowHeld) {
  struct Case {
    unsigned threads;
    std::size_t window;
    int matches;
    bool someGone;  // every tenth vanished before it could be examined
  };
  const Case cases[] = {
      {1, 16, 500, true},  // no threads: each taken at once
      {4, 1, 300, false},  // the smallest ring: two runs
      {4, 200, 2000, false},  // the ring wraps many times
      {4, 200, 2000, true},
      {0, 4096, 20000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, window " << c.window);
    std::atomic<long> submitted{0}, examined{0};
    long taken = 0;  // matches taken that were there
    long mostHeld = 0;
    std::string out;
    bool existing = false;
    {
      MatchExaminer ex(
          inspect::PathSyntax::Posix,
          [&](const std::string& path, const std::string& user, std::string& json) {
            // Some are slow, so that later ones finish first.
            if (path.back() == '0') std::this_thread::yield();
            ++examined;
            if (c.someGone && path.back() == '7') return MatchExaminer::Outcome{true, false};
            json += "[" + path + "|" + user + "]";
            return MatchExaminer::Outcome{false, path.back() != '3'};
          },
          [&](const std::string& json, std::int64_t there, bool anyExists) {
            taken += there;
            mostHeld = std::max(mostHeld, submitted.load() - taken);
            if (there != 0) {
              if (!out.empty()) out += ',';
              out += json;
            }
            existing = existing || anyExists;
          },
          c.threads, c.window);
      for (int i = 0; i < c.matches; ++i) {
        ++submitted;
        ex.Submit("d", std::to_string(i), "u");  // joined as d/<i>
      }
      ex.Drain();
    }
    EXPECT_EQ(examined.load(), c.matches);
    // Held: queued and not yet taken, never past the window (at least two
    // runs of 64) and the run being filled.
    if (!c.someGone) {
      EXPECT_LE(mostHeld, static_cast<long>(std::max<std::size_t>(c.window, 128)) + 64);
    }
    std::string want;
    long there = 0;
    for (int i = 0; i < c.matches; ++i) {
      const std::string p = std::to_string(i);
      if (c.someGone && p.back() == '7') continue;
      if (!want.empty()) want += ',';
      want += "[d/" + p + "|u]";
      ++there;
    }
    EXPECT_EQ(taken, there);
    EXPECT_EQ(out, want);
    EXPECT_TRUE(existing);
  }
}

// What a thread's examination throws (out of memory) comes out where the
// outcome is taken, on the calling thread; the examiner still ends cleanly.
TEST(MatchExaminer, AFailureOnAThreadIsThrownWhereItIsTaken) {
  std::string out;
  bool thrown = false;
  try {
    MatchExaminer ex(
        inspect::PathSyntax::Posix,
        [](const std::string& path, const std::string&, std::string& json) {
          if (path == "d/500") throw std::bad_alloc();
          json += path;
          return MatchExaminer::Outcome{false, true};
        },
        [&](const std::string& json, std::int64_t, bool) { out += json; }, 3, 256);
    for (int i = 0; i < 1000; ++i) ex.Submit("d", std::to_string(i), "");
    ex.Drain();
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  // Runs of 64 matches: those before the run that failed are taken whole.
  EXPECT_EQ(out.rfind("d/447"), out.size() - 5);
}

}  // namespace

// A search left early: what was not started is dropped, nothing calls back
// once Quiesce returns, and the examiner serves the next search whole.
TEST(MatchExaminer, QuiescedItCallsBackNoMoreAndServesTheNextSearch) {
  std::atomic<bool> after{false};
  std::atomic<long> lateCalls{0};
  MatchExaminer ex(
      inspect::PathSyntax::Posix,
      [&](const std::string& path, const std::string&, std::string& json) {
        if (after) ++lateCalls;
        std::this_thread::yield();
        json += path;
        return MatchExaminer::Outcome{false, true};
      },
      [&](const std::string&, std::int64_t, bool) {
        if (after) ++lateCalls;
      },
      4, 4096);
  for (int i = 0; i < 3000; ++i) ex.Submit("a", std::to_string(i), "");
  ex.Quiesce();
  after = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(lateCalls.load(), 0);

  std::string out;
  ex.Use(
      [](const std::string& path, const std::string&, std::string& json) {
        json += path;
        return MatchExaminer::Outcome{false, true};
      },
      [&](const std::string& json, std::int64_t, bool) {
        if (!out.empty()) out += ',';
        out += json;
      });
  for (int i = 0; i < 200; ++i) ex.Submit("b", std::to_string(i), "");
  ex.Drain();
  std::string want;
  for (int i = 0; i < 200; ++i) want += (i ? ",b/" : "b/") + std::to_string(i);
  EXPECT_EQ(out, want);
}

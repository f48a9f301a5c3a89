#pragma once
// The matches of a pattern examined on worker threads while the search goes
// on listing, their outcomes taken in the order they were found. Like the
// content hashes: threads start only once a second match is queued, and at
// most a window of matches is held (a ring of slots reused, with their
// buffers), so memory stays bounded by the window whatever the number of
// matches.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/pattern.h"

namespace inspect {

// One match: its path and user in, its reply text out.
struct ExaminedMatch {
  std::string path;
  std::string user;
  bool gone = false;    // vanished before it could be examined: no match
  bool exists = false;  // examined (not only listed)
  std::string json{};   // the match's entry, when not gone
};

class MatchExaminer {
 public:
  // Fills a match's outcome (json empty on entry); called on any thread,
  // several at once.
  using Examine = std::function<void(ExaminedMatch&)>;
  // Takes an outcome, in the order of Submit, one at a time, on the calling
  // thread or on one of the examiner's (whichever finds it next in order).
  using Take = std::function<void(ExaminedMatch&)>;

  // threads: examined at once (0: one per core, at most kThreadsMax; 1: on
  // the calling thread).
  MatchExaminer(PathSyntax syntax, Examine examine, Take take, unsigned threads, std::size_t window);
  // Takes nothing more; waits until no thread touches this examiner.
  ~MatchExaminer();
  MatchExaminer(const MatchExaminer&) = delete;
  MatchExaminer& operator=(const MatchExaminer&) = delete;

  // Queues the match name in dir (dir itself when name is empty); outcomes
  // already done are taken, and the oldest is waited for while the window
  // is full.
  void Submit(std::string_view dir, std::string_view name, const std::string& user);
  // Takes every outcome still held.
  void Drain();

 private:
  static constexpr unsigned kThreadsMax = 8;
  static constexpr std::size_t kWakeBatch = 64;  // queued matches per thread woken
  static constexpr std::size_t kClaimed = 16;    // matches a thread takes at once
  struct slot {
    ExaminedMatch match;
    std::exception_ptr failure{};  // what examining it threw, thrown again where it is taken
    bool done = false;             // guarded by mu_
  };
  void startThreads();
  void workLoop() noexcept;
  void run(slot& s) noexcept;
  slot& at(std::uint64_t ticket) { return ring_[static_cast<std::size_t>(ticket % ring_.size())]; }
  // Takes the outcomes done at the front, in order (mu_ held, released
  // while taking).
  void takeDone(std::unique_lock<std::mutex>& lk);
  // The caller's step while it waits for room or for the end: takes what
  // is done, else examines a match nobody started, else waits.
  void waitFront(std::unique_lock<std::mutex>& lk);

  PathSyntax syntax_;
  Examine examine_;
  Take take_;
  unsigned threads_;
  bool started_ = false;  // the caller's thread only

  std::mutex mu_;
  std::condition_variable work_;  // a slot was queued, or stop
  std::condition_variable done_;  // the front slot was finished
  // Tickets [front_, back_) are held, in order, in ring_; [next_, back_)
  // wait for a thread. Only the caller fills a slot (at back_, before it is
  // queued); a thread owns the slots it claimed until they are done, and
  // the taker the done ones it takes.
  std::vector<slot> ring_;
  std::uint64_t front_ = 0, next_ = 0, back_ = 0;
  unsigned idle_ = 0;     // threads waiting for work
  bool waiting_ = false;  // the caller waits for the front
  bool taking_ = false;   // a thread is taking outcomes
  std::exception_ptr takeFailure_{};  // what taking threw on a thread
  bool stop_ = false;
  struct exitGate {
    std::mutex mu;
    std::condition_variable left;
    unsigned count = 0;
  };
  std::shared_ptr<exitGate> gate_ = std::make_shared<exitGate>();
  unsigned startedThreads_ = 0;
};

}  // namespace inspect

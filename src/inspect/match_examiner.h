#pragma once
// The matches of a pattern examined on worker threads while the search goes
// on listing, their outcomes taken in the order they were found. Like the
// content hashes: threads start only once a second match is queued, and at
// most a window of matches is held (a ring of runs, each up to kRun matches
// of one folder, reused with their buffers), so memory stays bounded by the
// window whatever the number of matches. Matches go in by runs so that the
// searching thread, which every match passes through, does little per match.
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

#include "inspect/detached_threads.h"
#include "inspect/pattern.h"

namespace inspect {

class MatchExaminer {
 public:
  // What examining a match found.
  struct Outcome {
    bool gone = false;    // vanished before it could be examined: no match
    bool exists = false;  // examined (not only listed)
  };
  // Examines path, appending its entry to json unless it is gone; called
  // on any thread, several at once.
  using Examine = std::function<Outcome(const std::string& path, const std::string& user, std::string& json)>;
  // Takes the outcome of a run of matches, in the order of Submit: their
  // entries comma-separated (empty when none was there), how many were
  // there, whether one exists. One at a time, on the calling thread or on
  // one of the examiner's (whichever finds it next in order).
  using Take = std::function<void(const std::string& json, std::int64_t there, bool anyExists)>;

  // threads: examined at once (0: one per core, at most kThreadsMax; 1: on
  // the calling thread). window: matches held at most (rounded to whole
  // runs, two at least), beside the run being filled.
  MatchExaminer(PathSyntax syntax, Examine examine, Take take, unsigned threads, std::size_t window);
  // Takes nothing more; waits until no thread touches this examiner.
  ~MatchExaminer();
  MatchExaminer(const MatchExaminer&) = delete;
  MatchExaminer& operator=(const MatchExaminer&) = delete;

  // The threads an examiner made with threads starts (none for 1).
  static unsigned ThreadsFor(unsigned threads);

  // Sets what examines and takes the matches from now on; only while
  // nothing is queued (new, drained or quiesced).
  void Use(Examine examine, Take take);
  // Drops the matches not yet started and waits for those being examined
  // or taken: after it no thread calls the callbacks until Use. For a
  // search left early (what the callbacks refer to is about to go).
  void Quiesce() noexcept;

  // Queues the match name in dir (dir itself when name is empty), waiting
  // for room while the window is full.
  void Submit(std::string_view dir, std::string_view name, const std::string& user);
  // Examines and takes every match queued.
  void Drain();

 private:
  static constexpr unsigned kThreadsMax = 12;
  static constexpr std::size_t kRun = 64;  // matches of one folder handed on together
  struct run {
    std::string dir, user;
    std::vector<std::string> names;  // kRun buffers, the first count in use
    std::size_t count = 0;
    std::string json;  // the outcome
    std::int64_t there = 0;
    bool anyExists = false;
    std::exception_ptr failure{};  // what examining it threw, thrown again where it is taken
    bool done = false;             // guarded by mu_
  };
  void startThreads();
  void workLoop() noexcept;
  // Examines a run (with the thread's own path buffer).
  void examineRun(run& r, std::string& path) noexcept;
  run& at(std::uint64_t ticket) { return ring_[static_cast<std::size_t>(ticket % ring_.size())]; }
  // Queues the run being filled.
  void publish();
  // Takes the runs done at the front, in order (mu_ held, released while
  // taking).
  void takeDone(std::unique_lock<std::mutex>& lk);
  // The caller's step while it waits for room or for the end: takes what
  // is done, else examines a run nobody started, else waits.
  void waitFront(std::unique_lock<std::mutex>& lk);

  PathSyntax syntax_;
  Examine examine_;
  Take take_;
  unsigned threads_;
  bool started_ = false;  // the caller's thread only
  bool filling_ = false;  // the run at back_ is being filled (the caller's)
  std::string path_;      // the caller's path buffer

  std::mutex mu_;
  std::condition_variable work_;  // a run was queued, or stop
  std::condition_variable done_;  // a run was finished or taken while the caller waits
  // Tickets [front_, back_) are queued, in order, in ring_; [next_, back_)
  // wait for a thread. Only the caller fills a run (at back_, before it is
  // queued); a thread owns the runs it claimed until they are done, and
  // the taker the done ones it takes.
  std::vector<run> ring_;
  std::uint64_t front_ = 0, next_ = 0, back_ = 0;
  unsigned idle_ = 0;     // threads waiting for work
  bool waiting_ = false;  // the caller waits
  bool taking_ = false;   // a thread is taking outcomes
  bool stop_ = false;
  std::exception_ptr takeFailure_{};  // what taking threw on a thread
  DetachedThreads threads_started_;  // counted out, not joined
};

}  // namespace inspect

#pragma once
// Content hashes and code signatures of the files of one request: every
// digest asked for, and the image hash of the signature, in one read of
// each file, files read on as many threads as there are cores,
// a file reached twice in the same state (same identity, size and times)
// read once. A digest is of the content its entry's status describes;
// where a file gets no hash, a status says why; never a value that only
// looks real.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "inspect/detached_threads.h"
#include "os/digest.h"
#include "os/file_system.h"
#include "os/content.h"
#include "os/file_status.h"
#include "os/signature.h"

namespace inspect {

// Why a file has no hash.
enum class HashStatus {
  kHashed,      // no status: the digests are there
  kDirectory,   // a directory has no content of its own
  kNotRegular,  // a FIFO, socket or device: never opened
  kTooLarge,    // above the configured size cap
  kUnreadable,  // open or read failed (the reason is logged)
  kLocked,      // another program holds it (Windows sharing or lock violation)
  kNotLocal,    // its data is in a remote store (cloud placeholder, offline file): never opened
  kChanged,     // size or modification time moved during the read
  kVanished,    // removed between its status and its read
};

// The status as the reply spells it ("tooLarge"); empty for kHashed.
std::string_view HashStatusName(HashStatus status);

struct HashSettings {
  os::DigestSet algorithms = 0;
  std::int64_t maxBytes = 0;
  // The roots a signature's trust is checked against (outlives the
  // hasher); none: trust is not checked.
  const std::vector<std::string>* trustRoots = nullptr;
};

// What a file is read for.
struct HashAsked {
  bool hashes = true;      // the content digests
  bool signature = false;  // the code signature
};

// The outcome for one file.
struct FileHash {
  HashStatus status = HashStatus::kHashed;
  os::DigestTexts digests;  // with kHashed only
  base::Error error;         // why it is kUnreadable (or kLocked, kVanished)
  // With the signature asked: its facts, of the content the entry's status
  // describes, or kChanged (kUnreadable with error when it was not read).
  std::optional<os::SignatureFacts> signature;
};

// The status a file gets from its status alone, without opening it; none
// when it must be read.
std::optional<HashStatus> HashStatusWithoutReading(const os::FileStatus& status, std::int64_t maxBytes);

// Reads files and hashes them on worker threads while the caller goes on
// examining the next paths. One per request: it remembers every file it
// has read, by identity and state, for the rest of the request.
class ContentHasher {
 public:
  // threads: how many files are read at once (0: one per core). Threads
  // start once a second file is queued or a large one.
  ContentHasher(os::FileSystem& fs, HashSettings settings, unsigned threads);
  // Stops and joins the threads; files not yet taken are abandoned.
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  // Queues a file to hash, with the status its entry reports: the digest
  // is of that state or the outcome is kChanged. Outcomes are taken in the
  // order the files were queued.
  void Submit(std::string path, const os::FileStatus& status, HashAsked asked = {});
  // Whether the outcome of the oldest ticket not yet taken is ready.
  bool FrontReady();
  // The outcome of the oldest ticket not yet taken, waiting for it (and
  // hashing queued files on the calling thread meanwhile).
  FileHash TakeFront();

 private:
  struct worker;
  struct identity {
    std::uint64_t volume, high, low;
    bool operator==(const identity&) const = default;
  };
  struct identityHash {
    std::size_t operator()(const identity& id) const noexcept;
  };
  // A file's one outcome, shared by every ticket that reached it.
  struct outcome {
    FileHash hash;
    bool done = false;  // guarded by mu_
  };
  // The outcome of the last read of an identity, and the state it was read in.
  struct reading {
    std::shared_ptr<outcome> result;
    HashAsked asked;
    std::int64_t size = 0;
    os::TimePoint modified, created, changed;
  };
  struct slot {
    std::string path;
    os::FileStatus status;            // as the entry reports it
    HashAsked asked;
    std::shared_ptr<outcome> result;  // this ticket's own, or the one of the file it reached again
  };

  void startThreads();
  void workLoop() noexcept;
  // Hashes one queued slot; called without mu_ held.
  void process(worker& w, slot& s) noexcept;
  // The slot's own outcome, or none and the outcome of the same file
  // reached before in alias.
  FileHash hashOne(worker& w, slot& s, std::shared_ptr<outcome>& alias);
  FileHash read(worker& w, os::FileContent& content, const os::ContentState& start, HashAsked asked);

  os::FileSystem& fs_;
  HashSettings settings_;
  unsigned threads_;
  // Made before any thread starts: a failure inside a thread must not need
  // memory to be reported.
  base::Error outOfMemory_;
  base::Error unexpected_;
  std::unique_ptr<worker> own_;  // the calling thread's, for TakeFront

  bool started_ = false;          // the threads (the caller's thread only)
  std::mutex mu_;
  std::condition_variable work_;  // a slot was queued, or stop
  std::condition_variable done_;  // a slot was finished
  std::deque<slot> slots_;           // tickets [front_, front_ + size) in order
  std::uint64_t front_ = 0;          // the oldest ticket not taken
  std::uint64_t next_ = 0;           // the next ticket to hand to a thread
  bool stop_ = false;
  DetachedThreads threads_started_;  // counted out, not joined
  std::unordered_map<identity, reading, identityHash> seen_;
};

}  // namespace inspect

#pragma once
// Content hashes of the files of one request: every digest asked for in
// one read of each file, files read on as many threads as there are cores,
// a file reached twice (same volume and file identity) read once. Where a
// file gets no hash, a status says why; never a value that only looks real.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "os/digest.h"
#include "os/file_system.h"
#include "os/os.h"

namespace handler {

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
  platform::DigestSet algorithms = 0;
  std::int64_t maxBytes = 0;
};

// The outcome for one file.
struct FileHash {
  HashStatus status = HashStatus::kHashed;
  platform::DigestTexts digests;  // with kHashed only
  exception::Error error;         // why it is kUnreadable (or kLocked, kVanished)
};

// The status a file gets from its status alone, without opening it; none
// when it must be read.
std::optional<HashStatus> HashStatusWithoutReading(const platform::FileStatus& status, std::int64_t maxBytes);

// Reads files and hashes them. One per request: it remembers every file it
// has read, by identity, for the rest of the request.
class ContentHasher {
 public:
  // threads: how many files are read at once (at least 1).
  ContentHasher(platform::FileSystem& fs, HashSettings settings, unsigned threads);

  struct Job {
    std::string path;
    FileHash result;  // set by Run
  };
  // Hashes every job's file; returns when all are done.
  void Run(std::vector<Job>& jobs);

 private:
  struct worker;
  struct identity {
    std::uint64_t volume, high, low;
    bool operator==(const identity&) const = default;
  };
  struct identityHash {
    std::size_t operator()(const identity& id) const noexcept;
  };
  // A file's one outcome, shared by every job that reached it. Written by
  // the job that claimed it, read by the others once Run returns.
  using shared = std::shared_ptr<FileHash>;

  void hashOne(worker& w, Job& job, shared& alias);
  FileHash read(worker& w, platform::FileContent& content, const platform::ContentState& start);

  platform::FileSystem& fs_;
  HashSettings settings_;
  unsigned threads_;
  std::mutex mu_;
  std::unordered_map<identity, shared, identityHash> seen_;  // guarded by mu_
};

}  // namespace handler

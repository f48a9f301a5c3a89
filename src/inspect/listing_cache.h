#pragma once
// Folder listings kept for the rest of a request, so that patterns that
// search the same folders list each of them once. Bounded: once kBytesMax
// of entries are kept, folders not kept are listed each time they are
// searched. A kept listing is the folder as it was when first listed; the
// matches found in it are examined afresh. Any thread, several at once.
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "os/file_status.h"
#include "os/file_system.h"

namespace inspect {

// A listing in the order a search goes through it: names by their bytes.
void SortByName(std::vector<os::ListedEntry>& entries);

class ListingCache {
 public:
  static constexpr std::size_t kBytesMax = 16u << 20;
  using Entries = std::shared_ptr<const std::vector<os::ListedEntry>>;

  explicit ListingCache(std::size_t bytesMax = kBytesMax) : bytesMax_(bytesMax) {}

  // The folder's entries sorted by name: those kept, or listed through fs
  // now (and kept while there is room). A failed listing is not kept.
  base::Result<Entries> List(os::FileSystem& fs, const std::string& dir, bool below);

  std::size_t Kept() const;  // folders kept
  std::size_t Hits() const;  // listings answered from those kept

 private:
  // Folders spread over shards by their key's hash, each with its lock:
  // the threads listing ahead of a search take one at each folder.
  static constexpr std::size_t kShards = 16;
  struct shard {
    std::mutex mu;
    std::unordered_map<std::string, Entries> kept;  // by below flag and path
    std::size_t hits = 0;
  };
  std::size_t bytesMax_;
  mutable std::array<shard, kShards> shards_;
  std::atomic<std::size_t> bytes_{0};
};

}  // namespace inspect

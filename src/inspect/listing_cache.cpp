#include "inspect/listing_cache.h"

#include <algorithm>
#include <utility>

namespace inspect {
namespace {

// What an entry holds beside its name, about: the string, the flags, the
// error, the vector's slot and the map's node spread over its entries.
constexpr std::size_t kEntryBytes = 64;

}  // namespace

void SortByName(std::vector<os::ListedEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const os::ListedEntry& a, const os::ListedEntry& b) { return a.name < b.name; });
}

base::Result<ListingCache::Entries> ListingCache::List(os::FileSystem& fs, const std::string& dir, bool below) {
  std::string key;
  key.reserve(dir.size() + 1);
  key += below ? '1' : '0';
  key += dir;
  shard& sh = shards_[std::hash<std::string>{}(key) % kShards];
  {
    std::lock_guard<std::mutex> lk(sh.mu);
    if (auto it = sh.kept.find(key); it != sh.kept.end()) {
      ++sh.hits;
      return it->second;
    }
  }
  auto [entries, err] = fs.ListDir(dir, below);
  if (err) return err;
  SortByName(entries);
  std::size_t bytes = key.size() + kEntryBytes;
  for (const os::ListedEntry& e : entries) bytes += e.name.size() + kEntryBytes;
  auto shared = std::make_shared<const std::vector<os::ListedEntry>>(std::move(entries));
  // Room taken before the folder is kept, so that threads at once never
  // keep more than the bound between them.
  bool kept = false;
  if (bytes_.fetch_add(bytes) + bytes <= bytesMax_) {
    std::lock_guard<std::mutex> lk(sh.mu);
    kept = sh.kept.emplace(std::move(key), shared).second;  // not if listed twice at once
  }
  if (!kept) bytes_.fetch_sub(bytes);
  return Entries(std::move(shared));
}

std::size_t ListingCache::Kept() const {
  std::size_t n = 0;
  for (shard& sh : shards_) {
    std::lock_guard<std::mutex> lk(sh.mu);
    n += sh.kept.size();
  }
  return n;
}

std::size_t ListingCache::Hits() const {
  std::size_t n = 0;
  for (shard& sh : shards_) {
    std::lock_guard<std::mutex> lk(sh.mu);
    n += sh.hits;
  }
  return n;
}

}  // namespace inspect

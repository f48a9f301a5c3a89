// Listings kept for a request: each folder listed once while there is
// room, sorted, the start's own listing apart from one made below a search.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inspect/listing_cache.h"
#include "os/path_failure.h"
#include "unit/inspect/fake_file_system.h"

namespace {

std::vector<std::string> names(const inspect::ListingCache::Entries& e) {
  std::vector<std::string> out;
  for (const os::ListedEntry& x : *e) out.push_back(x.name);
  return out;
}

long listings(const fake::FileSystem& files) {
  return static_cast<long>(std::count_if(files.calls.begin(), files.calls.end(),
                                         [](const std::string& c) { return c.starts_with("list"); }));
}

TEST(ListingCache, EachFolderListedOnceWhileThereIsRoom) {
  fake::FileSystem files;
  files.Dir("/r", 0, 0, 0);
  files.File("/r/b", 1);
  files.File("/r/a", 1);
  files.Dir("/r/c", 0, 0, 0);
  files.File("/r/c/x", 1);
  files.Dir("/locked", 0, 0, 0).listError = base::NewKindError(os::PathFailure::AccessDenied, "denied");

  inspect::ListingCache cache;
  auto [first, err] = cache.List(files, "/r", false);
  ASSERT_FALSE(err);
  EXPECT_EQ(names(first), (std::vector<std::string>{"a", "b", "c"}));  // sorted
  auto [again, err2] = cache.List(files, "/r", false);
  ASSERT_FALSE(err2);
  EXPECT_EQ(again.get(), first.get());
  EXPECT_EQ(listings(files), 1);
  // Listed below a search's start (no link followed in its place): apart.
  (void)cache.List(files, "/r", true);
  EXPECT_EQ(listings(files), 2);
  // A failure is not kept: listed again, failing again.
  EXPECT_TRUE(cache.List(files, "/locked", false).error());
  EXPECT_TRUE(cache.List(files, "/locked", false).error());
  EXPECT_EQ(listings(files), 4);
  EXPECT_EQ(cache.Kept(), 2u);
  EXPECT_EQ(cache.Hits(), 1u);

  // Past the bound nothing more is kept, and each listing is still whole.
  files.calls.clear();
  inspect::ListingCache small(150);  // room for /r/c's one entry, not /r's three
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(names(small.List(files, "/r", false).value()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(names(small.List(files, "/r/c", true).value()), (std::vector<std::string>{"x"}));
  }
  EXPECT_EQ(small.Kept(), 1u);
  EXPECT_EQ(listings(files), 3);
}

}  // namespace

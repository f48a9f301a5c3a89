/*
 * Drives RotatingFile against real files in a temporary folder and checks the result by listing
 * names and reading contents back. Most cases build their options with smallFile, which ties the
 * log to a fakeClock standing at kBaseMs, so the stamps in backup names can be written out in the
 * expectations. Tidying runs beside the writer, so a case calls WaitForTidy before it looks at the
 * folder; a listing taken earlier could still change. The last case leaves the fake clock out and
 * checks the records themselves instead of exact names.
 */
#include "logging/rotating_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using logging::RotatingFile;
using logging::RotatingFileOptions;
using logtest::readFile;
using logtest::tempDir;
using logtest::writeFile;
using Clock = std::chrono::system_clock;

// 2019-03-05T14:07:09.123Z
constexpr std::int64_t kBaseMs = 1551794829123;

// A clock that stands still until moved.
struct fakeClock {
  // Shared with each function that fn() hands out: the lambda copies the pointer, so it sees later
  // moves of the clock and stays valid after the fakeClock is gone. Atomic because the reader may
  // be on another thread than the one moving it.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(kBaseMs);
  std::function<Clock::time_point()> fn() const {
    auto p = ms;
    return [p] { return Clock::time_point(std::chrono::milliseconds(p->load())); };
  }
  void advance(std::int64_t by) { *ms += by; }
};

RotatingFileOptions smallFile(const tempDir& dir, const fakeClock& clock, std::int64_t maxBytes) {
  RotatingFileOptions o;
  o.fileName = dir.str("app.log");
  o.maxSize = maxBytes;
  // With a unit of 1, maxSize counts bytes, so a limit of 8 refuses a 9-byte write.
  o.sizeUnit = 1;
  // Zero switches the limits by count and by age off. Cases that test a limit turn on that one
  // alone, so a missing backup has a single possible cause.
  o.maxBackups = 0;
  o.maxAgeDays = 0;
  o.compress = false;
  o.clock = clock.fn();
  return o;
}

// Bare names in a set, since directory iteration has no fixed order. Stray files show up too, so
// an equality check also proves that nothing unexpected was left behind.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string gunzip(const std::string& data) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer. Data in
  // plain zlib format would fail here.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out;
  char buf[4096];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    // Z_OK means there may be more to come. Input cut short ends the loop with Z_BUF_ERROR, which
    // the check for Z_STREAM_END then reports.
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

TEST(RotatingFile, RotatesBeforeAWriteThatWouldNotFit) {
  tempDir dir;
  fakeClock clock;
  RotatingFile f(smallFile(dir, clock, 10));
  ASSERT_EQ(f.Write("12345678\n"), nullptr);
  ASSERT_EQ(f.Write("a"), nullptr);  // exactly full: no rotation yet
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"app.log"}));
  // The file holds 9 + 1 = 10 bytes, and 4 more would make 14, so the full file is set aside first
  // and this record starts a new one.
  ASSERT_EQ(f.Write("abc\n"), nullptr);
  f.WaitForTidy();
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"app.log", "app-2019-03-05T14-07-09.123.log"}));
  EXPECT_EQ(readFile(dir.path() / "app-2019-03-05T14-07-09.123.log"), "12345678\na");
  EXPECT_EQ(readFile(dir.path() / "app.log"), "abc\n");

  // Further rotations in the same millisecond take the next free stamps
  // rather than overwriting earlier backups.
  ASSERT_EQ(f.Write("0123456789"), nullptr);
  // The write before already pushed "abc\n" out, as 4 + 10 is over the limit. Now 10 + 1 is too,
  // so two rotations follow each other while the clock still reads .123.
  ASSERT_EQ(f.Write("z"), nullptr);
  f.WaitForTidy();
  EXPECT_EQ(readFile(dir.path() / "app-2019-03-05T14-07-09.123.log"), "12345678\na");
  EXPECT_EQ(readFile(dir.path() / "app-2019-03-05T14-07-09.124.log"), "abc\n");
  EXPECT_EQ(readFile(dir.path() / "app-2019-03-05T14-07-09.125.log"), "0123456789");
  EXPECT_EQ(readFile(dir.path() / "app.log"), "z");
}

TEST(RotatingFile, RefusesAWriteLargerThanTheMaximum) {
  tempDir dir;
  fakeClock clock;
  RotatingFile f(smallFile(dir, clock, 8));
  ASSERT_EQ(f.Write("keep\n"), nullptr);
  // Nine bytes cannot fit even an empty file. The refusal has to come before any rotation: 5 + 9
  // is over the limit as well, yet no backup may appear and "keep\n" must stay in place.
  base::Error err = f.Write("123456789");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "write length 9 exceeds maximum file size 8");
  f.WaitForTidy();
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"app.log"}));
  EXPECT_EQ(readFile(dir.path() / "app.log"), "keep\n");
}

TEST(RotatingFile, AppendsToAnExistingFileAndCreatesFolders) {
  tempDir dir;
  fakeClock clock;
  writeFile(dir.path() / "app.log", "old\n");
  {
    RotatingFile f(smallFile(dir, clock, 100));
    ASSERT_EQ(f.Write("new\n"), nullptr);
    // Closing is not the end: the next write opens the file again.
    ASSERT_EQ(f.Close(), nullptr);
    ASSERT_EQ(f.Write("again\n"), nullptr);
    f.WaitForTidy();
  }
  EXPECT_EQ(readFile(dir.path() / "app.log"), "old\nnew\nagain\n");

  RotatingFileOptions o = smallFile(dir, clock, 100);
  o.fileName = dir.str("a/b/c.log");
  RotatingFile nested(o);
  ASSERT_EQ(nested.Write("x"), nullptr);
  nested.WaitForTidy();
  EXPECT_EQ(readFile(dir.path() / "a" / "b" / "c.log"), "x");

  // An existing file too full for the first write is rotated at open.
  writeFile(dir.path() / "full.log", "0123456789");
  o.fileName = dir.str("full.log");
  // 10 bytes are there and 3 are to come: 13 is over 12, although the old file alone is within the
  // limit.
  o.maxSize = 12;
  RotatingFile full(o);
  ASSERT_EQ(full.Write("abc"), nullptr);
  full.WaitForTidy();
  EXPECT_EQ(readFile(dir.path() / "full.log"), "abc");
  EXPECT_EQ(readFile(dir.path() / "full-2019-03-05T14-07-09.123.log"), "0123456789");
}

TEST(RotatingFile, TidyKeepsTheNewestBackupsByCount) {
  tempDir dir;
  fakeClock clock;
  // Backups left by earlier runs; a backup and its compressed copy count as one.
  writeFile(dir.path() / "app-2019-03-01T00-00-00.000.log", "1");
  writeFile(dir.path() / "app-2019-03-02T00-00-00.000.log.gz", "2");
  writeFile(dir.path() / "app-2019-03-03T00-00-00.000.log", "3");
  writeFile(dir.path() / "app-2019-03-03T00-00-00.000.log.gz", "3z");
  writeFile(dir.path() / "app-2019-03-04T00-00-00.000.log", "4");
  // Not backups of this log: never touched.
  writeFile(dir.path() / "app-other.log", "o");
  // February has no 30th, so the stamp is no date and the file does not count as a backup, however
  // well the shape of its name fits.
  writeFile(dir.path() / "app-2019-02-30T00-00-00.000.log", "bad date");
  writeFile(dir.path() / "other-2019-03-01T00-00-00.000.log", "o");
  writeFile(dir.path() / "app-2019-03-01T00-00-00.000.txt", "o");
  RotatingFileOptions o = smallFile(dir, clock, 100);
  // The two newest stamps are March 4 and March 3, the latter with both its files. March 2 and
  // March 1 go, compressed or not.
  o.maxBackups = 2;
  RotatingFile f(o);
  ASSERT_EQ(f.Write("x"), nullptr);  // first open tidies
  f.WaitForTidy();
  EXPECT_EQ(names(dir.path()),
            (std::set<std::string>{"app.log", "app-2019-03-04T00-00-00.000.log", "app-2019-03-03T00-00-00.000.log",
                                   "app-2019-03-03T00-00-00.000.log.gz", "app-other.log",
                                   "app-2019-02-30T00-00-00.000.log", "other-2019-03-01T00-00-00.000.log",
                                   "app-2019-03-01T00-00-00.000.txt"}));
}

TEST(RotatingFile, TidyDeletesBackupsOlderThanMaxAge) {
  tempDir dir;
  fakeClock clock;
  // Now is 2019-03-05T14:07:09.123; one day back is the limit.
  writeFile(dir.path() / "app-2019-03-04T14-07-09.122.log", "too old");
  writeFile(dir.path() / "app-2019-03-01T00-00-00.000.log.gz", "too old");
  // Exactly one day old is still kept; the .122 file, one millisecond older, is not.
  writeFile(dir.path() / "app-2019-03-04T14-07-09.123.log", "just young enough");
  writeFile(dir.path() / "app-2019-03-05T14-00-00.000.log", "young");
  RotatingFileOptions o = smallFile(dir, clock, 100);
  o.maxAgeDays = 1;
  RotatingFile f(o);
  ASSERT_EQ(f.Write("x"), nullptr);
  f.WaitForTidy();
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"app.log", "app-2019-03-04T14-07-09.123.log",
                                                      "app-2019-03-05T14-00-00.000.log"}));
}

TEST(RotatingFile, TidyCompressesBackupsWithGzip) {
  tempDir dir;
  fakeClock clock;
  RotatingFileOptions o = smallFile(dir, clock, 64);
  o.compress = true;
  RotatingFile f(o);
  std::string first(60, 'a');
  // 60 + 4 bytes fill the file to its limit of 64, so the next write rotates it out and the backup
  // holds exactly this string.
  first += "end\n";
  ASSERT_EQ(f.Write(first), nullptr);
  ASSERT_EQ(f.Write("second\n"), nullptr);
  f.WaitForTidy();
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"app.log", "app-2019-03-05T14-07-09.123.log.gz"}));
  EXPECT_EQ(gunzip(readFile(dir.path() / "app-2019-03-05T14-07-09.123.log.gz")), first);
  EXPECT_EQ(readFile(dir.path() / "app.log"), "second\n");

  // A backup whose compressed copy already exists (an earlier tidy stopped
  // before deleting it) is deleted, the copy kept.
  writeFile(dir.path() / "app-2019-03-01T00-00-00.000.log", "plain");
  writeFile(dir.path() / "app-2019-03-01T00-00-00.000.log.gz", "earlier copy");
  // Rotates whatever the size, here with 7 of 64 bytes used. The clock still reads .123, and that
  // stamp counts as taken though just its .gz is left, so the new backup becomes .124.
  ASSERT_EQ(f.Rotate(), nullptr);
  f.WaitForTidy();
  EXPECT_EQ(names(dir.path()),
            (std::set<std::string>{"app.log", "app-2019-03-05T14-07-09.123.log.gz",
                                   "app-2019-03-05T14-07-09.124.log.gz", "app-2019-03-01T00-00-00.000.log.gz"}));
  EXPECT_EQ(readFile(dir.path() / "app-2019-03-01T00-00-00.000.log.gz"), "earlier copy");
  EXPECT_EQ(gunzip(readFile(dir.path() / "app-2019-03-05T14-07-09.124.log.gz")), "second\n");
}

TEST(RotatingFile, BackupNames) {
  const Clock::time_point t{std::chrono::milliseconds(kBaseMs)};
  EXPECT_EQ(logging::BackupName("app.log", t), "app-2019-03-05T14-07-09.123.log");
  EXPECT_EQ(logging::BackupName("noext", t), "noext-2019-03-05T14-07-09.123");
  // 123 + 877 ms carries into the next second, giving 10.000. The stamp goes before the last
  // extension alone, so "a.b" stays whole.
  EXPECT_EQ(logging::BackupName("a.b.tar", t + std::chrono::milliseconds(877)), "a.b-2019-03-05T14-07-10.000.tar");
  EXPECT_EQ(logging::BackupName((fs::path("d") / "x.log").string(), t),
            (fs::path("d") / "x-2019-03-05T14-07-09.123.log").string());
}

TEST(RotatingFile, ConcurrentWritersLoseAndMixNothing) {
  tempDir dir;
  RotatingFileOptions o;
  o.fileName = dir.str("app.log");
  o.maxSize = 500;
  o.sizeUnit = 1;
  o.maxBackups = 0;
  o.maxAgeDays = 0;
  o.compress = true;  // tidies run alongside the writers
  RotatingFile f(o);
  constexpr int kThreads = 8, kRecords = 400;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        // The number of dots depends on the thread, so records differ in length and a piece of one
        // inside another cannot pass the comparison below. The longest, from thread 7, has 43
        // bytes, far below the limit of 500.
        std::string rec = "T" + std::to_string(t) + "-" + std::to_string(i) + "-" + std::string(t * 5, '.') + "\n";
        if (f.Write(rec) != nullptr) ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Needed after the joins: the last rotations may still have a backup waiting to be compressed,
  // which the loop below would report.
  f.WaitForTidy();
  EXPECT_EQ(failures.load(), 0);

  std::set<std::string> seen;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    std::string text = readFile(e.path());
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
      text = gunzip(text);
    } else {
      EXPECT_TRUE(name == "app.log") << "left uncompressed: " << name;
    }
    // The limit applies to the text before compression, hence the check after gunzip.
    EXPECT_LE(text.size(), 500u) << name;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      // Each file must end with a complete record, as a rotation may fall between two writes but
      // not inside one.
      ASSERT_NE(nl, std::string::npos) << "torn record in " << name;
      std::string line = text.substr(pos, nl - pos);
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "T%d-%d-", &t, &i), 2) << line;
      // Rebuilds the whole record from the two numbers read, so damage after them is caught too.
      EXPECT_EQ(line, "T" + std::to_string(t) + "-" + std::to_string(i) + "-" + std::string(t * 5, '.'));
      EXPECT_TRUE(seen.insert(line).second) << "duplicate " << line;
      pos = nl + 1;
    }
  }
  // 8 * 400 = 3200 different records: the insert above catches repeats, this count catches losses.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace

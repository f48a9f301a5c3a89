/*
 * Writes log data to a size-limited file and turns full files into time-stamped backups, which a
 * detached task compresses and deletes by count and age. Write opens the file on first use and
 * rotates when the data would not fit; a rotation closes the stream, renames the file to its
 * BackupName and opens an empty one. Writers are serialised by mu_, which the open and rotate
 * helpers expect to be held already. The tidy task works on a copy of the options and the shared
 * tidyState, not on the RotatingFile, so it may outlive the object.
 */
#include "logging/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "logging/record.h"
#include "base/format.h"
#include "base/jsontext.h"
#include "os/process.h"

namespace logging {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using base::NewError;

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::size_t kStampLen = 23;  // 2006-01-02T15-04-05.000

// Texts are UTF-8; paths convert explicitly so that Windows gets UTF-16.
fs::path toPath(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string fromPath(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// For "logs/app.log" the parts are "logs", "app-" and ".log"; a backup is named prefix, stamp,
// ext. The live file itself does not match the prefix, because its base name is followed by a dot
// or nothing.
struct nameParts {
  fs::path dir;        // the folder of the log file ("." when none)
  std::string prefix;  // the file name without extension, then "-"
  std::string ext;     // the extension with its dot, or empty
};

nameParts splitName(const std::string& fileName) {
  fs::path p = toPath(fileName);
  nameParts np;
  np.dir = p.parent_path();
  if (np.dir.empty()) np.dir = ".";
  std::string base = fromPath(p.filename());
  std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) np.ext = base.substr(dot);
  np.prefix = base.substr(0, base.size() - np.ext.size()) + "-";
  return np;
}

std::int64_t toMs(Clock::time_point t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The stamp is in UTC and uses '-' between the time fields, since Windows allows no ':' in file
// names. The field order and the zero padding must stay in step with parseStamp.
void appendStamp(std::string& out, std::int64_t ms) {
  // Rounds down, so that msOfDay is not negative before 1970: ms -1 gives day -1 and msOfDay
  // 86399999.
  std::int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
  std::int64_t msOfDay = ms - days * kMsPerDay;
  std::int64_t y;
  unsigned m, d;
  base::CivilFromDays(days, y, m, d);
  record::AppendPadded(out, static_cast<std::uint64_t>(y < 0 ? 0 : y), 4);
  out += '-';
  record::AppendPadded(out, m, 2);
  out += '-';
  record::AppendPadded(out, d, 2);
  out += 'T';
  record::AppendPadded(out, static_cast<std::uint64_t>(msOfDay / 3600000), 2);
  out += '-';
  record::AppendPadded(out, static_cast<std::uint64_t>(msOfDay / 60000 % 60), 2);
  out += '-';
  record::AppendPadded(out, static_cast<std::uint64_t>(msOfDay / 1000 % 60), 2);
  out += '.';
  record::AppendPadded(out, static_cast<std::uint64_t>(msOfDay % 1000), 3);
}

// Reads n decimal digits at pos. The caller must have checked the length, as the indices are not
// tested here.
bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& v) {
  v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// Reads a stamp written by appendStamp; anything else is not a backup.
bool parseStamp(std::string_view s, std::int64_t& ms) {
  // The fixed positions read below are valid only once the length is known to be right.
  if (s.size() != kStampLen) return false;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != '-' || s[16] != '-' || s[19] != '.') return false;
  unsigned y, mo, d, h, mi, sec, milli;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, sec) || !digits(s, 20, 3, milli))
    return false;
  // February has 29 days here; the leap year test below turns the 29th down in other years.
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  std::int64_t days = base::DaysFromCivil(y, mo, d);
  ms = days * kMsPerDay + ((static_cast<std::int64_t>(h) * 60 + mi) * 60 + sec) * 1000 + milli;
  return true;
}

// Compresses src into dst with gzip by way of a temporary file, so that dst
// is either absent or complete whenever the process stops; then deletes src.
void compressFile(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  if (fs::exists(dst, ec)) {
    // An earlier run compressed it and stopped before deleting the source.
    fs::remove(src, ec);
    return;
  }
  fs::path tmp = dst;
  tmp += ".tmp";
  std::ifstream in(src, std::ios::binary);
  if (!in) return;
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) return;
  z_stream zs{};
  // 15 + 16 asks zlib for the largest window and a gzip header and trailer instead of the zlib
  // ones.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    out.close();
    fs::remove(tmp, ec);
    return;
  }
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<char> ibuf(kChunk), obuf(kChunk);
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    in.read(ibuf.data(), static_cast<std::streamsize>(kChunk));
    if (in.bad()) {
      ok = false;
      break;
    }
    // A file of exactly 65536 bytes does not reach its end in the first read; the second read
    // returns 0 bytes and finishes the stream.
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(ibuf.data());
    zs.avail_in = static_cast<uInt>(in.gcount());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(obuf.data());
      zs.avail_out = static_cast<uInt>(kChunk);
      // Only Z_STREAM_ERROR counts as failure: Z_BUF_ERROR merely means that no progress was
      // possible in this call. A completely filled output buffer means more may be waiting, so the
      // loop calls again.
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      out.write(obuf.data(), static_cast<std::streamsize>(kChunk - zs.avail_out));
      if (!out) ok = false;
    } while (ok && zs.avail_out == 0);
  }
  deflateEnd(&zs);
  out.close();
  in.close();
  // Checked after close, because the last buffered bytes may fail to reach the disk only then. The
  // source is still there, so a later tidy can try again.
  if (!ok || out.fail()) {
    fs::remove(tmp, ec);
    return;
  }
  fs::rename(tmp, dst, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return;
  }
  // Deleted last: a stop before this point leaves both files, and the exists check at the top
  // clears the source on the next tidy.
  fs::remove(src, ec);
}

struct backup {
  std::string name;
  std::int64_t ms;
  bool gz;
};

// Lists the backups, picks those to delete by count and then by age, deletes them, and compresses
// what is left.
void tidyOnce(const RotatingFileOptions& o) {
  nameParts np = splitName(o.fileName);
  std::error_code ec;
  std::vector<backup> files;
  fs::directory_iterator it(np.dir, ec);
  if (ec) return;
  const std::string gzExt = np.ext + ".gz";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    std::string name = fromPath(it->path().filename());
    // The prefix alone is not enough: "app-web-<stamp>.log" also starts with "app-", but its rest
    // is no bare stamp, so a tidy for "app.log" leaves it alone.
    if (name.size() < np.prefix.size() || name.compare(0, np.prefix.size(), np.prefix) != 0) continue;
    std::string_view rest = std::string_view(name).substr(np.prefix.size());
    std::int64_t ms;
    if (rest.size() >= gzExt.size() && rest.substr(rest.size() - gzExt.size()) == gzExt &&
        parseStamp(rest.substr(0, rest.size() - gzExt.size()), ms)) {
      files.push_back({name, ms, true});
    } else if (rest.size() >= np.ext.size() && rest.substr(rest.size() - np.ext.size()) == np.ext &&
               parseStamp(rest.substr(0, rest.size() - np.ext.size()), ms)) {
      files.push_back({name, ms, false});
    }
  }
  // Newest first, so that the count limit below keeps the latest. For equal stamps the ".gz" name
  // sorts before the plain one.
  std::sort(files.begin(), files.end(), [](const backup& a, const backup& b) {
    return a.ms != b.ms ? a.ms > b.ms : a.name > b.name;
  });

  // These point into files, which must not grow or be reordered from here on.
  std::vector<const backup*> remove, remaining;
  if (o.maxBackups > 0) {
    // A rotated file and its compressed copy count as one.
    std::set<std::string> preserved;
    for (const backup& f : files) {
      // With maxBackups 2 and three different stamps, the third and oldest raises the set to 3 and
      // is removed.
      preserved.insert(f.gz ? f.name.substr(0, f.name.size() - 3) : f.name);
      if (static_cast<std::int64_t>(preserved.size()) > o.maxBackups) {
        remove.push_back(&f);
      } else {
        remaining.push_back(&f);
      }
    }
  } else {
    for (const backup& f : files) remaining.push_back(&f);
  }
  // The upper bound keeps the multiplication by kMsPerDay from overflowing; a larger age sets no
  // age limit at all.
  if (o.maxAgeDays > 0 && o.maxAgeDays < std::numeric_limits<std::int64_t>::max() / kMsPerDay / 2) {
    const std::int64_t cutoff =
        toMs(o.clock ? o.clock() : Clock::now()) - o.maxAgeDays * kMsPerDay;
    std::vector<const backup*> young;
    for (const backup* f : remaining) {
      // A backup exactly as old as the limit is kept.
      if (f->ms < cutoff) {
        remove.push_back(f);
      } else {
        young.push_back(f);
      }
    }
    remaining.swap(young);
  }
  for (const backup* f : remove) fs::remove(np.dir / toPath(f->name), ec);
  // Compression follows deletion, so no time is spent on backups that are about to go.
  if (o.compress) {
    for (const backup* f : remaining) {
      if (f->gz) continue;
      compressFile(np.dir / toPath(f->name), np.dir / toPath(f->name + ".gz"));
    }
  }
}

}  // namespace

// Shared by the RotatingFile and its detached task. At most one task runs at a time; a request
// made meanwhile only sets pending. Both flags are guarded by mu.
struct RotatingFile::tidyState {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  bool pending = false;
};

namespace {
// Runs with st->mu released during the file work, so a writer asking for a tidy is not held up.
// The last test of pending and the clearing of running happen under one hold of the lock, so a
// request either gets another round or starts a new task.
void runTidies(const std::shared_ptr<RotatingFile::tidyState>& st, const RotatingFileOptions& o) {
  std::unique_lock<std::mutex> lock(st->mu);
  do {
    st->pending = false;
    lock.unlock();
    try {
      tidyOnce(o);
    } catch (...) {
      // Tidying is best effort; the next rotation tries again.
    }
    lock.lock();
  } while (st->pending);
  st->running = false;
  st->cv.notify_all();
}
}  // namespace

std::string BackupName(const std::string& fileName, Clock::time_point t) {
  nameParts np = splitName(fileName);
  std::string name = np.prefix;
  appendStamp(name, toMs(t));
  name += np.ext;
  // Taken from the path again rather than from np.dir, which would turn a bare "app.log" into a
  // backup under "./".
  fs::path parent = toPath(fileName).parent_path();
  return parent.empty() ? name : fromPath(parent / toPath(name));
}

RotatingFile::RotatingFile(RotatingFileOptions options)
    : opts_(std::move(options)), tidy_(std::make_shared<tidyState>()) {}

RotatingFile::~RotatingFile() { (void)Close(); }  // nobody is left to tell

std::int64_t RotatingFile::maxBytes() const {
  // Sizes and units of zero or less fall back to defaults: 20 units of 1048576 bytes give
  // 20971520. A product too large for 64 bits becomes the largest value instead.
  const std::int64_t unit = opts_.sizeUnit > 0 ? opts_.sizeUnit : 1048576;
  const std::int64_t size = opts_.maxSize > 0 ? opts_.maxSize : 20;
  if (size > std::numeric_limits<std::int64_t>::max() / unit) return std::numeric_limits<std::int64_t>::max();
  return size * unit;
}

void RotatingFile::scheduleTidy() {
  std::shared_ptr<tidyState> st = tidy_;
  {
    std::lock_guard<std::mutex> lock(st->mu);
    if (st->running) {
      st->pending = true;
      return;
    }
    st->running = true;
  }
  // Detached: a short-lived process must not wait for it at exit. The
  // task owns copies of everything it touches; compression goes through a
  // temporary file, so being cut off leaves no broken archive.
  if (os::StartDetached([st, o = opts_] { runTidies(st, o); })) {
    // The task did not start. Were running left set, later calls would only mark pending and
    // WaitForTidy would not return.
    std::lock_guard<std::mutex> lock(st->mu);
    st->running = false;
    st->pending = false;
    st->cv.notify_all();
  }
}

void RotatingFile::WaitForTidy() {
  std::unique_lock<std::mutex> lock(tidy_->mu);
  tidy_->cv.wait(lock, [&] { return !tidy_->running && !tidy_->pending; });
}

// Expects mu_ held and out_ closed. An existing log file is moved to a backup name first, since
// opening with trunc would empty it.
base::Error RotatingFile::openNew() {
  fs::path p = toPath(opts_.fileName);
  std::error_code ec;
  if (p.has_parent_path()) {
    fs::create_directories(p.parent_path(), ec);
    if (ec) return NewError("can't make directories for new logfile: " + ec.message());
  }
  if (fs::exists(p, ec)) {
    // Two rotations within one millisecond must not share a name, or the
    // second would overwrite the first.
    Clock::time_point t = opts_.clock ? opts_.clock() : Clock::now();
    std::string name;
    // If the name for .005 is taken, plain or compressed, .006 is tried next, and so on.
    for (int i = 0; i < 1000; ++i) {
      name = BackupName(opts_.fileName, t + std::chrono::milliseconds(i));
      std::error_code e1, e2;
      if (!fs::exists(toPath(name), e1) && !fs::exists(toPath(name + ".gz"), e2)) break;
    }
    fs::rename(p, toPath(name), ec);
    if (ec) return NewError("can't rename log file: " + ec.message());
  }
  out_.clear();
  out_.open(p, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!out_.is_open()) {
    out_.clear();
    return NewError("can't open new logfile: " + opts_.fileName);
  }
  size_ = 0;
  return nullptr;
}

// Used when no stream is open: at the first write, after Close and after a failed write. The tidy
// here also handles backups left by an earlier run, even if this process does not rotate.
base::Error RotatingFile::openExistingOrNew(std::size_t writeLen) {
  scheduleTidy();
  fs::path p = toPath(opts_.fileName);
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  // Not found is the one status error that means "make it"; any other is
  // reported (exists() is false for it too).
  if (st.type() == fs::file_type::not_found) return openNew();
  if (ec) return NewError("error getting log file info: " + ec.message());
  std::uintmax_t size = fs::file_size(p, ec);
  if (ec) return NewError("error getting log file info: " + ec.message());
  // With a limit of 20971520 and 20971500 bytes present, 20 more are appended and 21 cause a
  // rotation.
  if (static_cast<std::int64_t>(size) + static_cast<std::int64_t>(writeLen) > maxBytes()) return rotateLocked();
  out_.clear();
  out_.open(p, std::ios::binary | std::ios::out | std::ios::app);
  if (!out_.is_open()) {
    out_.clear();
    return NewError("can't open logfile: " + opts_.fileName);
  }
  size_ = static_cast<std::int64_t>(size);
  return nullptr;
}

base::Error RotatingFile::rotateLocked() {
  // The stream is closed before the rename, which Windows can refuse for an open file. If openNew
  // then fails, out_ stays closed and the next write tries to open again.
  if (out_.is_open()) out_.close();
  out_.clear();
  if (base::Error e = openNew()) return e;
  scheduleTidy();
  return nullptr;
}

base::Error RotatingFile::Write(std::string_view data) {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    const std::int64_t max = maxBytes();
    const auto n = static_cast<std::int64_t>(data.size());
    // Such data would not fit even an empty file, so it is turned down before any file is touched
    // or rotated.
    if (n > max) return NewError(base::Format("write length %d exceeds maximum file size %d", n, max));
    if (!out_.is_open()) {
      if (base::Error e = openExistingOrNew(data.size())) return e;
    } else if (size_ + n > max) {
      if (base::Error e = rotateLocked()) return e;
    }
    out_.write(data.data(), static_cast<std::streamsize>(n));
    // Flushed at each write, so that a failure is reported to the caller whose data it concerns
    // and no record waits in the stream's buffer.
    out_.flush();
    if (!out_) {
      // Start over from the file's real size at the next write.
      out_.close();
      out_.clear();
      return NewError("write " + opts_.fileName + ": failed");
    }
    size_ += n;
    return nullptr;
  } catch (const std::exception& e) {
    return NewError("write " + opts_.fileName + ": " + e.what());
  }
}

// Closing twice is harmless, and a later Write opens the file again. A tidy under way is not
// waited for.
base::Error RotatingFile::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!out_.is_open()) return nullptr;
  out_.close();
  bool failed = out_.fail();
  out_.clear();
  if (failed) return NewError("close " + opts_.fileName + ": failed");
  return nullptr;
}

// Rotates whatever the current size. When no log file exists yet, it just creates one.
base::Error RotatingFile::Rotate() {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    return rotateLocked();
  } catch (const std::exception& e) {
    return NewError("rotate " + opts_.fileName + ": " + e.what());
  }
}

}  // namespace logging

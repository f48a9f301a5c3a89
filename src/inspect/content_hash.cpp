#include "inspect/content_hash.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <utility>

#include "os/process.h"
#include "os/winfs.h"

namespace inspect {
namespace {

// Large sequential reads: the digest runs at gigabytes a second, so a read
// must be large for its system call to cost little; 256 KiB also stays in
// the processor's cache between the read and the digest.
constexpr std::size_t kReadSize = 256 * 1024;
// A file this large starts the threads even when it is the only one queued
// so far: it is worth hashing while the next paths are examined.
constexpr std::int64_t kThreadsForSize = 1 << 20;

HashStatus statusOfFailure(os::ContentFailure failure) {
  switch (failure) {
    case os::ContentFailure::Gone: return HashStatus::kVanished;
    case os::ContentFailure::Locked: return HashStatus::kLocked;
    case os::ContentFailure::NotRegular: return HashStatus::kNotRegular;
    case os::ContentFailure::NotLocal: return HashStatus::kNotLocal;
    case os::ContentFailure::None:
    case os::ContentFailure::Other: break;
  }
  return HashStatus::kUnreadable;
}

FileHash failed(const base::Error& err) {
  FileHash h;
  h.status = statusOfFailure(os::ContentFailureOf(err));
  h.error = err;
  return h;
}

FileHash withStatus(HashStatus status) {
  FileHash h;
  h.status = status;
  return h;
}

// Identities that file systems give when they have none: 0, and all ones in
// the 64-bit index or the 128-bit id (some network file systems give one
// of these to every file).
bool identified(std::uint64_t high, std::uint64_t low) {
  constexpr std::uint64_t kOnes = ~std::uint64_t{0};
  return !(high == 0 && (low == 0 || low == kOnes)) && !(high == kOnes && low == kOnes);
}

// The open handle shows the file the entry's status described, as it was:
// else the path now names another file, or the file moved since.
bool sameAsStatus(const os::FileStatus& status, const os::ContentState& now) {
  if (status.identified && now.known && identified(now.idHigh, now.idLow) &&
      (status.volume != now.volume || status.idHigh != now.idHigh || status.idLow != now.idLow)) {
    return false;
  }
  return status.size == now.size && status.modified == now.modified && status.created == now.created;
}

}  // namespace

std::string_view HashStatusName(HashStatus status) {
  switch (status) {
    case HashStatus::kHashed: return "";
    case HashStatus::kDirectory: return "directory";
    case HashStatus::kNotRegular: return "notRegular";
    case HashStatus::kTooLarge: return "tooLarge";
    case HashStatus::kUnreadable: return "unreadable";
    case HashStatus::kLocked: return "locked";
    case HashStatus::kNotLocal: return "notLocal";
    case HashStatus::kChanged: return "changed";
    case HashStatus::kVanished: return "vanished";
  }
  return "";
}

std::optional<HashStatus> HashStatusWithoutReading(const os::FileStatus& status, std::int64_t maxBytes) {
  if (status.isDir) return HashStatus::kDirectory;
  if (status.special) return HashStatus::kNotRegular;
  switch (os::winfs::ContentReadable(status.attributes)) {
    case os::ContentFailure::NotRegular: return HashStatus::kNotRegular;
    case os::ContentFailure::NotLocal: return HashStatus::kNotLocal;
    default: break;
  }
  if (status.size > maxBytes) return HashStatus::kTooLarge;
  return std::nullopt;
}

// What one thread needs: its digester and its read buffer, made on first
// use so that a thread that finds no work allocates nothing.
struct ContentHasher::worker {
  std::unique_ptr<os::Digester> digester;
  base::Error digesterError;
  // Not zero-filled: a small file never touches more than its size.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;
};

std::size_t ContentHasher::identityHash::operator()(const identity& id) const noexcept {
  std::uint64_t h = id.volume * 0x9E3779B97F4A7C15ULL;
  h ^= id.high + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h ^= id.low + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h);
}

ContentHasher::ContentHasher(os::FileSystem& fs, HashSettings settings, unsigned threads)
    : fs_(fs),
      settings_(settings),
      threads_(threads),
      outOfMemory_(base::NewError("out of memory")),
      unexpected_(base::NewError("unexpected failure while hashing")),
      own_(std::make_unique<worker>()) {}

ContentHasher::~ContentHasher() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  work_.notify_all();
  // Not joined: the threads are detached (os::StartDetached). Once all have
  // left workLoop none touches this hasher again.
  std::unique_lock<std::mutex> lk(gate_->mu);
  gate_->left.wait(lk, [&] { return gate_->count == started_threads_; });
}

void ContentHasher::startThreads() {
  unsigned n = threads_ != 0 ? threads_ : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t) {
    // No thread to be had: the caller hashes in TakeFront.
    base::Error err;
    try {
      err = os::StartDetached([this, gate = gate_] {
        workLoop();
        std::lock_guard<std::mutex> lk(gate->mu);
        ++gate->count;
        gate->left.notify_all();
      });
    } catch (...) {
      break;  // the task itself could not be made
    }
    if (err) break;
    ++started_threads_;
  }
}

void ContentHasher::Submit(std::string path, const os::FileStatus& status) {
  const std::int64_t size = status.size;
  slot s{std::move(path), status, std::make_shared<outcome>()};
  std::size_t queued;
  {
    std::lock_guard<std::mutex> lk(mu_);
    slots_.push_back(std::move(s));
    queued = static_cast<std::size_t>(front_ + slots_.size() - next_);
  }
  // Threads cost more than hashing one small file: a request naming one
  // gets its hash on the calling thread, in TakeFront.
  if (!started_ && (queued > 1 || size >= kThreadsForSize)) {
    started_ = true;
    startThreads();
  }
  work_.notify_one();
}

bool ContentHasher::FrontReady() {
  std::lock_guard<std::mutex> lk(mu_);
  return !slots_.empty() && slots_.front().result->done;
}

FileHash ContentHasher::TakeFront() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    if (slots_.empty()) return withStatus(HashStatus::kUnreadable);  // nothing submitted: a caller's slip
    if (slots_.front().result->done) {
      FileHash out = slots_.front().result->hash;
      slots_.pop_front();
      ++front_;
      return out;
    }
    // Rather than wait, hash a file nobody has started.
    if (next_ < front_ + slots_.size()) {
      slot& s = slots_[static_cast<std::size_t>(next_ - front_)];
      ++next_;
      lk.unlock();
      process(*own_, s);
      lk.lock();
      continue;
    }
    done_.wait(lk);
  }
}

void ContentHasher::workLoop() noexcept {
  worker w;
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    work_.wait(lk, [this] { return stop_ || next_ < front_ + slots_.size(); });
    if (stop_) return;
    slot& s = slots_[static_cast<std::size_t>(next_ - front_)];
    ++next_;
    lk.unlock();
    process(w, s);
    lk.lock();
  }
}

// The slot stays where it is while it is processed: slots are only added
// at the back, and only a finished one is taken from the front.
void ContentHasher::process(worker& w, slot& s) noexcept {
  std::shared_ptr<outcome> alias;
  FileHash h;
  try {
    h = hashOne(w, s, alias);
  } catch (const std::bad_alloc&) {
    h = FileHash{HashStatus::kUnreadable, {}, outOfMemory_};
  } catch (...) {
    h = FileHash{HashStatus::kUnreadable, {}, unexpected_};
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (alias) {
      s.result = std::move(alias);
    } else {
      s.result->hash = std::move(h);
      s.result->done = true;
    }
  }
  done_.notify_all();
}

FileHash ContentHasher::hashOne(worker& w, slot& s, std::shared_ptr<outcome>& alias) {
  auto [content, err] = fs_.OpenContent(s.path);
  if (err) return failed(err);
  auto [start, serr] = content->State();
  if (serr) return failed(serr);
  // The handle has the last word: the path may have changed since its status.
  if (!start.regular) return withStatus(HashStatus::kNotRegular);
  if (os::ContentFailure f = os::winfs::ContentReadable(start.attributes);
      f != os::ContentFailure::None) {
    return withStatus(statusOfFailure(f));
  }
  if (start.size > settings_.maxBytes) return withStatus(HashStatus::kTooLarge);
  if (!sameAsStatus(s.status, start)) return withStatus(HashStatus::kChanged);

  // The first ticket to reach a file in a state reads it; the others take
  // its outcome while identity, size and times all still match (a file
  // rewritten, or a new file with a reused identity, is read again).
  if (start.known && identified(start.idHigh, start.idLow)) {
    std::lock_guard<std::mutex> lk(mu_);
    reading& r = seen_[identity{start.volume, start.idHigh, start.idLow}];
    if (r.result && r.size == start.size && r.modified == start.modified && r.created == start.created &&
        r.changed == start.changed) {
      alias = r.result;
      return FileHash{};
    }
    r = reading{s.result, start.size, start.modified, start.created, start.changed};
  }
  return read(w, *content, start);
}

FileHash ContentHasher::read(worker& w, os::FileContent& content, const os::ContentState& start) {
  if (!w.digester && !w.digesterError) {
    auto [digester, err] = os::NewDigester(settings_.algorithms);
    w.digester = std::move(digester);
    w.digesterError = err;
  }
  if (w.digesterError) return failed(w.digesterError);
  // A byte more than the size, so that the end shows in the same read.
  const std::size_t want = start.size < static_cast<std::int64_t>(kReadSize)
                               ? (static_cast<std::size_t>(start.size) + 4096) & ~std::size_t{4095}
                               : kReadSize;
  if (w.capacity < want) {
    w.buffer.reset(new std::uint8_t[want]);
    w.capacity = want;
  }

  if (base::Error err = w.digester->Begin()) return failed(err);
  std::int64_t total = 0;
  for (;;) {
    auto [n, err] = content.Read({w.buffer.get(), w.capacity});
    if (err) return failed(err);
    if (n == 0) break;
    total += static_cast<std::int64_t>(n);
    // Grown since the open: whatever comes next describes no single state.
    if (total > start.size) return withStatus(HashStatus::kChanged);
    if (base::Error uerr = w.digester->Update({w.buffer.get(), n})) return failed(uerr);
  }
  auto [end, err] = content.State();
  if (err) return failed(err);
  if (total != start.size || end.size != start.size || end.modified != start.modified ||
      end.changed != start.changed) {
    return withStatus(HashStatus::kChanged);
  }
  auto [digests, ferr] = w.digester->Finish();
  if (ferr) return failed(ferr);
  FileHash h;
  h.digests = std::move(digests);
  return h;
}

}  // namespace inspect

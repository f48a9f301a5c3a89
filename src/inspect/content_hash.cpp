#include "inspect/content_hash.h"

#include <algorithm>
#include <atomic>
#include <new>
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

// Neither the digests nor the signature: the file could not be read.
FileHash failed(const base::Error& err, HashAsked asked) {
  FileHash h;
  h.status = statusOfFailure(os::ContentFailureOf(err));
  h.error = err;
  if (asked.signature) h.signature = os::SignatureWithStatus(os::SignatureStatus::kUnreadable, err);
  return h;
}

// The file was not read: moved since its status (kChanged), or not to be
// read (why says so for the signature).
FileHash withStatus(HashStatus status, HashAsked asked = {}, base::Error why = nullptr) {
  FileHash h;
  h.status = status;
  if (asked.signature) {
    h.signature = status == HashStatus::kChanged ? os::SignatureWithStatus(os::SignatureStatus::kChanged)
                                                 : os::SignatureWithStatus(os::SignatureStatus::kUnreadable, std::move(why));
  }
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
  std::unique_ptr<os::SignatureCheck> signature;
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
  threads_started_.WaitAllLeft();
}

void ContentHasher::startThreads() {
  unsigned n = threads_ != 0 ? threads_ : os::ProcessorsAvailable();
  // No thread to be had: the caller hashes in TakeFront.
  (void)threads_started_.Start(n, [this] { workLoop(); });
}

void ContentHasher::Submit(std::string path, const os::FileStatus& status, HashAsked asked) {
  const std::int64_t size = status.size;
  slot s{std::move(path), status, asked, std::make_shared<outcome>()};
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
    h = failed(outOfMemory_, s.asked);
  } catch (...) {
    h = failed(unexpected_, s.asked);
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
  HashAsked asked = s.asked;
  auto [content, err] = fs_.OpenContent(s.path);
  if (err) return failed(err, asked);
  auto [start, serr] = content->State();
  if (serr) return failed(serr, asked);
  // The handle has the last word: the path may have changed since its status.
  if (!start.regular) {
    return withStatus(HashStatus::kNotRegular, asked,
                      os::ContentError(os::ContentFailure::NotRegular, "open " + s.path + ": not a regular file"));
  }
  if (os::ContentFailure f = os::winfs::ContentReadable(start.attributes);
      f != os::ContentFailure::None) {
    return withStatus(statusOfFailure(f), asked,
                      os::ContentError(f, "open " + s.path + ": its data is not to be read here"));
  }
  // Too large to hash is no reason to leave the signature unchecked.
  const bool tooLarge = asked.hashes && start.size > settings_.maxBytes;
  if (tooLarge && !asked.signature) return withStatus(HashStatus::kTooLarge);
  if (!sameAsStatus(s.status, start)) return withStatus(HashStatus::kChanged, asked);

  // The first ticket to reach a file in a state reads it; the others take
  // its outcome while identity, size and times all still match (a file
  // rewritten, or a new file with a reused identity, is read again).
  if (start.known && identified(start.idHigh, start.idLow)) {
    std::lock_guard<std::mutex> lk(mu_);
    reading& r = seen_[identity{start.volume, start.idHigh, start.idLow}];
    if (r.result && r.asked.hashes == asked.hashes && r.asked.signature == asked.signature &&
        r.size == start.size && r.modified == start.modified && r.created == start.created &&
        r.changed == start.changed) {
      alias = r.result;
      return FileHash{};
    }
    r = reading{s.result, asked, start.size, start.modified, start.created, start.changed};
  }
  if (tooLarge) {
    FileHash h = read(w, *content, start, HashAsked{false, true});
    h.status = HashStatus::kTooLarge;
    h.error = nullptr;
    return h;
  }
  return read(w, *content, start, asked);
}

FileHash ContentHasher::read(worker& w, os::FileContent& content, const os::ContentState& start, HashAsked asked) {
  if (asked.hashes && !w.digester && !w.digesterError) {
    auto [digester, err] = os::NewDigester(settings_.algorithms);
    w.digester = std::move(digester);
    w.digesterError = err;
  }
  if (asked.hashes && w.digesterError) return failed(w.digesterError, asked);
  os::SignatureCheck* sig = nullptr;
  if (asked.signature) {
    static const std::vector<std::string> kNoRoots;
    if (!w.signature) w.signature = std::make_unique<os::SignatureCheck>(settings_.trustRoots ? *settings_.trustRoots : kNoRoots);
    sig = w.signature.get();
  }
  // A byte more than the size, so that the end shows in the same read.
  const std::size_t want = start.size < static_cast<std::int64_t>(kReadSize)
                               ? (static_cast<std::size_t>(start.size) + 4096) & ~std::size_t{4095}
                               : kReadSize;
  if (w.capacity < want) {
    w.buffer.reset(new std::uint8_t[want]);
    w.capacity = want;
  }

  if (asked.hashes) {
    if (base::Error err = w.digester->Begin()) return failed(err, asked);
  }
  const auto size = static_cast<std::uint64_t>(start.size);
  // The signature's headers come whole from the first read.
  const std::size_t head = sig ? static_cast<std::size_t>(std::min<std::uint64_t>(size, os::kSignatureHeadBytes)) : 0;
  bool headDone = sig == nullptr || head == 0;
  if (sig && head == 0) sig->Start(content, size, {});
  bool stoppedEarly = false;  // nothing more wanted: the rest is not read
  std::int64_t total = 0;
  for (;;) {
    std::size_t n = 0;
    do {
      auto [got, err] = content.Read({w.buffer.get() + n, w.capacity - n});
      if (err) return failed(err, asked);
      if (got == 0) break;
      n += got;
    } while (!headDone && n < head);
    if (n == 0) break;
    total += static_cast<std::int64_t>(n);
    // Grown since the open: whatever comes next describes no single state.
    if (total > start.size) return withStatus(HashStatus::kChanged, asked);
    const std::span<const std::uint8_t> bytes{w.buffer.get(), n};
    if (asked.hashes) {
      if (base::Error uerr = w.digester->Update(bytes)) return failed(uerr, asked);
    }
    if (!headDone) {
      if (n < head) return withStatus(HashStatus::kChanged, asked);  // shrank
      sig->Start(content, size, bytes.first(head));
      sig->Feed(head, bytes.subspan(head));
      headDone = true;
    } else if (sig) {
      sig->Feed(static_cast<std::uint64_t>(total) - n, bytes);
    }
    if (!asked.hashes && (sig == nullptr || !sig->WantsRest())) {
      stoppedEarly = true;
      break;
    }
  }
  auto [end, err] = content.State();
  if (err) return failed(err, asked);
  if ((!stoppedEarly && total != start.size) || end.size != start.size || end.modified != start.modified ||
      end.changed != start.changed) {
    return withStatus(HashStatus::kChanged, asked);
  }
  FileHash h;
  if (asked.hashes) {
    auto [digests, ferr] = w.digester->Finish();
    if (ferr) return failed(ferr, asked);
    h.digests = std::move(digests);
  }
  if (sig) h.signature = sig->Finish(content);
  return h;
}

}  // namespace inspect

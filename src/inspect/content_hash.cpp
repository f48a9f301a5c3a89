#include "inspect/content_hash.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <utility>

#include "os/winfs.h"

namespace handler {
namespace {

// Large sequential reads: the digest runs at gigabytes a second, so a read
// must be large for its system call to cost little; 256 KiB also stays in
// the processor's cache between the read and the digest.
constexpr std::size_t kReadSize = 256 * 1024;

HashStatus statusOfFailure(platform::ContentFailure failure) {
  switch (failure) {
    case platform::ContentFailure::Gone: return HashStatus::kVanished;
    case platform::ContentFailure::Locked: return HashStatus::kLocked;
    case platform::ContentFailure::NotRegular: return HashStatus::kNotRegular;
    case platform::ContentFailure::NotLocal: return HashStatus::kNotLocal;
    case platform::ContentFailure::None:
    case platform::ContentFailure::Other: break;
  }
  return HashStatus::kUnreadable;
}

FileHash failed(const exception::Error& err) {
  FileHash h;
  h.status = statusOfFailure(platform::ContentFailureOf(err));
  h.error = err;
  return h;
}

FileHash withStatus(HashStatus status) {
  FileHash h;
  h.status = status;
  return h;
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

std::optional<HashStatus> HashStatusWithoutReading(const platform::FileStatus& status, std::int64_t maxBytes) {
  if (status.isDir) return HashStatus::kDirectory;
  if (status.special) return HashStatus::kNotRegular;
  switch (platform::winfs::ContentReadable(status.attributes)) {
    case platform::ContentFailure::NotRegular: return HashStatus::kNotRegular;
    case platform::ContentFailure::NotLocal: return HashStatus::kNotLocal;
    default: break;
  }
  if (status.size > maxBytes) return HashStatus::kTooLarge;
  return std::nullopt;
}

// What one thread needs: its digester and its read buffer, made on first
// use so that a thread that finds no work allocates nothing.
struct ContentHasher::worker {
  std::unique_ptr<platform::Digester> digester;
  exception::Error digesterError;
  std::vector<std::uint8_t> buffer;
};

std::size_t ContentHasher::identityHash::operator()(const identity& id) const noexcept {
  std::uint64_t h = id.volume * 0x9E3779B97F4A7C15ULL;
  h ^= id.high + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h ^= id.low + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h);
}

ContentHasher::ContentHasher(platform::FileSystem& fs, HashSettings settings, unsigned threads)
    : fs_(fs), settings_(settings), threads_(std::max(1u, threads)) {}

void ContentHasher::Run(std::vector<Job>& jobs) {
  if (jobs.empty()) return;
  // Made before any thread starts: a failure inside a thread must not need
  // memory to be reported.
  const exception::Error outOfMemory = exception::NewError("out of memory");
  const exception::Error unexpected = exception::NewError("unexpected failure while hashing");
  std::vector<shared> aliases(jobs.size());
  std::atomic<std::size_t> next{0};

  auto work = [&]() noexcept {
    worker w;
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= jobs.size()) break;
      try {
        hashOne(w, jobs[i], aliases[i]);
      } catch (const std::bad_alloc&) {
        jobs[i].result.status = HashStatus::kUnreadable;
        jobs[i].result.error = outOfMemory;
      } catch (...) {
        jobs[i].result.status = HashStatus::kUnreadable;
        jobs[i].result.error = unexpected;
      }
    }
  };

  const std::size_t helpers = std::min<std::size_t>(threads_ - 1, jobs.size() - 1);
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    // No thread to be had: the ones running (this one at least) do the work.
    try {
      pool.emplace_back(work);
    } catch (...) {
      break;
    }
  }
  work();
  for (std::thread& t : pool) t.join();

  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (aliases[i]) jobs[i].result = *aliases[i];
  }
}

void ContentHasher::hashOne(worker& w, Job& job, shared& alias) {
  auto [content, err] = fs_.OpenContent(job.path);
  if (err) {
    job.result = failed(err);
    return;
  }
  auto [start, serr] = content->State();
  if (serr) {
    job.result = failed(serr);
    return;
  }
  // The handle has the last word: the path may have changed since its status.
  if (!start.regular) {
    job.result = withStatus(HashStatus::kNotRegular);
    return;
  }
  if (platform::ContentFailure f = platform::winfs::ContentReadable(start.attributes);
      f != platform::ContentFailure::None) {
    job.result = withStatus(statusOfFailure(f));
    return;
  }
  if (start.size > settings_.maxBytes) {
    job.result = withStatus(HashStatus::kTooLarge);
    return;
  }

  // The first job to reach a file reads it; the others take its outcome.
  shared mine;
  if (start.known) {
    mine = std::make_shared<FileHash>();
    std::lock_guard<std::mutex> lk(mu_);
    auto [it, inserted] = seen_.try_emplace(identity{start.volume, start.idHigh, start.idLow}, mine);
    if (!inserted) {
      alias = it->second;
      return;
    }
  }
  job.result = read(w, *content, start);
  if (mine) *mine = job.result;
}

FileHash ContentHasher::read(worker& w, platform::FileContent& content, const platform::ContentState& start) {
  if (!w.digester && !w.digesterError) {
    auto [digester, err] = platform::NewDigester(settings_.algorithms);
    w.digester = std::move(digester);
    w.digesterError = err;
  }
  if (w.digesterError) return failed(w.digesterError);
  if (w.buffer.empty()) w.buffer.resize(kReadSize);

  if (exception::Error err = w.digester->Begin()) return failed(err);
  std::int64_t total = 0;
  for (;;) {
    auto [n, err] = content.Read(w.buffer);
    if (err) return failed(err);
    if (n == 0) break;
    total += static_cast<std::int64_t>(n);
    // Grown since the open: whatever comes next describes no single state.
    if (total > start.size) return withStatus(HashStatus::kChanged);
    if (exception::Error uerr = w.digester->Update({w.buffer.data(), n})) return failed(uerr);
  }
  auto [end, err] = content.State();
  if (err) return failed(err);
  if (total != start.size || end.size != start.size || end.modified != start.modified) {
    return withStatus(HashStatus::kChanged);
  }
  auto [digests, ferr] = w.digester->Finish();
  if (ferr) return failed(ferr);
  FileHash h;
  h.digests = std::move(digests);
  return h;
}

}  // namespace handler

// File status, the size walk and the child count on POSIX (Linux).
//
// The size walk is the plugin's hot path: a request may name a tree of
// millions of files. It works on directory handles only (openat, getdents64,
// fstatat relative to the directory), so no path is resolved twice and no
// link is ever followed out of the tree.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/file_status.h"
#include "os/linux/dirent.h"
#include "os/path_failure.h"
#include "os/time.h"

namespace os {
namespace {

constexpr std::size_t kDirBufSize = 64 * 1024;
// Open directory handles one walker keeps at most. Deeper trees close the
// handles of their shallowest directories and reopen them through ".." on
// the way back, so a tree of any depth needs a bounded number of handles.
constexpr std::size_t kMaxOpenDirs = 48;
// A second walker is started only once the tree has shown this many
// directories: most requested directories are small, and a thread costs more
// than walking them.
constexpr std::size_t kSpawnAfterDirs = 8;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

Error sysError(std::string_view op, std::string_view path, int e) {
  std::string text;
  text.reserve(op.size() + path.size() + 32);
  text.append(op).append(" ").append(path).append(": ").append(std::strerror(e));
  return base::NewKindError(PathFailureOfErrno(e), std::move(text));
}

// An entry listed and then deleted (or replaced by a file, for a listed
// directory) before it was examined: no longer part of the tree.
bool vanished(int e) { return e == ENOENT || e == ENOTDIR; }

// The kernel takes NUL-terminated names: a path with a NUL inside cannot name
// a file (and must not be cut short to name another one).
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

TimePoint toTime(std::int64_t sec, std::int64_t nsec) {
  if (nsec < 0 || nsec >= 1000000000) nsec = 0;
  return TimePoint{sec, static_cast<std::uint32_t>(nsec)};
}

void addSize(std::int64_t& total, std::int64_t size) {
  if (size < 0) size = 0;
  if (__builtin_add_overflow(total, size, &total)) total = std::numeric_limits<std::int64_t>::max();
}

long getdents(int fd, char* buf, std::size_t size) {
  return ::syscall(SYS_getdents64, fd, buf, size);
}

using posix::DirEntry;
using posix::IsDotOrDotDot;
using posix::ParseDirent;

// ---------------------------------------------------------------------------
// The size walk.
//
// Design: each walker walks depth first with an explicit stack of frames, one
// per directory on the current path. A directory is listed completely when
// it is entered: non-directories are examined right away (fstatat, no link
// followed) and added; the names of its sub-directories go to a name arena
// (a stack of NUL-terminated names), and are entered one by one afterwards.
// Memory is therefore bounded by the sub-directory names of the directories
// on the current path, i.e. by depth and directory width, not by tree size.
// Entries that the listing marks DT_DIR need no stat call at all.
//
// Two walkers share the work: an idle walker asks for work and a busy one
// hands over one not yet entered sub-directory (as an open handle, so nothing
// is resolved by path again) from its shallowest frame, the biggest piece it
// has. An entry gone before it is examined is skipped; the first other error
// stops both, and the partial total and that error are returned.

struct Task {
  int fd = -1;
  std::string path;
  bool isRoot = false;  // the requested directory itself, not one found in it
};

struct Shared {
  std::atomic<bool> failed{false};
  std::atomic<int> waiting{0};  // walkers waiting for work
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Task> tasks;
  int active = 1;  // walkers not waiting
  bool done = false;
  Error err;
  // Going on past what cannot be read: counted, the first one kept.
  bool goOn = false;
  std::atomic<std::int64_t> unreadable{0};
  Error firstSkipped;

  void skipped(Error e) {
    unreadable.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mu);
    if (!firstSkipped) firstSkipped = std::move(e);
  }

  void fail(Error e) {
    std::lock_guard<std::mutex> lock(mu);
    if (!err) err = std::move(e);
    failed.store(true, std::memory_order_relaxed);
    cv.notify_all();
  }

  // Called by a walker that ran out of work. Returns false when the walk is
  // over (done or failed), otherwise hands out a task.
  bool next(Task& t) {
    std::unique_lock<std::mutex> lock(mu);
    --active;
    for (;;) {
      if (failed.load(std::memory_order_relaxed) || done) break;
      if (!tasks.empty()) {
        t = std::move(tasks.back());
        tasks.pop_back();
        ++active;
        return true;
      }
      if (active == 0) {
        done = true;
        cv.notify_all();
        break;
      }
      waiting.fetch_add(1, std::memory_order_relaxed);
      cv.wait(lock);
      waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    return false;
  }
};

class Walker {
 public:
  explicit Walker(Shared& sh) : sh_(sh), buf_(new char[kDirBufSize]) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  ~Walker() {
    joinHelper();
    closeAll();
  }

  // Walks tasks until the walk is over. The first task is given.
  void run(Task t, bool mayStartHelper) {
    for (;;) {
      taskIsRoot_ = t.isRoot;
      bool ok = walkTree(t.fd, std::move(t.path), mayStartHelper);
      if (!ok) {
        if (err_) sh_.fail(std::move(err_));
        std::lock_guard<std::mutex> lock(sh_.mu);
        --sh_.active;
        return;
      }
      if (!sh_.next(t)) return;
    }
  }

  std::int64_t total() const { return total_; }
  // Joins the helper walker, if one was started.
  void joinHelper() {
    if (helper_.joinable()) helper_.join();
  }
  std::int64_t helperTotal() const { return helperTotal_; }

 private:
  struct Frame {
    int fd = -1;
    dev_t dev = 0;  // identity, recorded when fd is closed, checked on reopening
    ino_t ino = 0;
    std::size_t nameOff = 0;  // own name in the parent's part of the arena
    std::size_t begin = 0;    // own sub-directory names: [begin, end), next to enter at next
    std::size_t next = 0;
    std::size_t end = 0;
  };

  Shared& sh_;
  std::unique_ptr<char[]> buf_;
  std::vector<Frame> stack_;
  std::string names_;
  std::string base_;
  std::size_t firstOpen_ = 0;  // frames [firstOpen_, top] hold open handles
  bool taskIsRoot_ = false;     // frame 0 is the requested directory
  std::size_t dirsSeen_ = 0;
  std::int64_t total_ = 0;
  Error err_;
  Error pending_;  // a hand-over that could not be opened, going on
  std::thread helper_;
  bool helperTried_ = false;
  std::int64_t helperTotal_ = 0;

  const char* nameAt(std::size_t off) const { return names_.data() + off; }

  // Path of the directory of frame idx, optionally joined with a child name.
  // Built only for error texts and handed-over tasks.
  std::string pathOf(std::size_t idx, std::string_view child = {}) const {
    // Appended in place: a copy per level would cost the square of the depth.
    std::string p = base_;
    const auto append = [&p](std::string_view name) {
      if (p.empty() || p.back() != '/') p += '/';
      p.append(name);
    };
    for (std::size_t i = 1; i <= idx; ++i) append(nameAt(stack_[i].nameOff));
    if (!child.empty()) append(child);
    return p;
  }

  bool failWith(std::string_view op, std::string path, int e) {
    err_ = sysError(op, path, e);
    return false;
  }
  // Going on: the entry or folder is counted as unreadable.
  void skip(std::string_view op, std::string path, int e) { sh_.skipped(sysError(op, path, e)); }

  void closeAll() {
    for (std::size_t i = firstOpen_; i < stack_.size(); ++i) {
      if (stack_[i].fd >= 0) ::close(stack_[i].fd);
      stack_[i].fd = -1;
    }
    stack_.clear();
    names_.clear();
    firstOpen_ = 0;
  }

  bool walkTree(int fd, std::string path, bool mayStartHelper) {
    base_ = std::move(path);
    stack_.clear();
    names_.clear();
    firstOpen_ = 0;
    stack_.push_back(Frame{fd, 0, 0, 0, 0, 0, 0});
    bool ok = list(0);
    while (ok) {
      if (sh_.failed.load(std::memory_order_relaxed)) {
        ok = false;
        break;
      }
      if (mayStartHelper && !helperTried_ && dirsSeen_ >= kSpawnAfterDirs && canHandOver()) startHelper();
      if (sh_.waiting.load(std::memory_order_relaxed) > 0 && canHandOver() && !handOver()) {
        ok = false;
        break;
      }
      if (pending_) sh_.skipped(std::exchange(pending_, nullptr));
      Frame& top = stack_.back();
      if (top.next == top.end) {
        if (stack_.size() == 1) break;
        ok = pop();
        continue;
      }
      std::size_t off = top.next;
      top.next += std::strlen(nameAt(off)) + 1;
      int cfd = ::openat(top.fd, nameAt(off), kDirFlags);
      if (cfd < 0) {
        if (vanished(errno)) continue;
        if (sh_.goOn) {
          skip("open", pathOf(stack_.size() - 1, nameAt(off)), errno);
          continue;
        }
        ok = failWith("open", pathOf(stack_.size() - 1, nameAt(off)), errno);
        break;
      }
      ok = push(cfd, off) && list(stack_.size() - 1);
    }
    closeAll();
    return ok;
  }

  bool push(int fd, std::size_t nameOff) {
    std::size_t at = names_.size();
    stack_.push_back(Frame{fd, 0, 0, nameOff, at, at, at});
    if (stack_.size() - firstOpen_ > kMaxOpenDirs) {
      Frame& lo = stack_[firstOpen_];
      struct stat st;
      if (::fstat(lo.fd, &st) != 0) return failWith("stat", pathOf(firstOpen_), errno);
      lo.dev = st.st_dev;
      lo.ino = st.st_ino;
      ::close(lo.fd);
      lo.fd = -1;
      ++firstOpen_;
    }
    return true;
  }

  // Leaves the top directory. A parent whose handle was closed is reopened
  // through ".." of the child; its identity must be the recorded one, or the
  // tree was moved under the walk.
  bool pop() {
    std::size_t idx = stack_.size() - 1;
    Frame& f = stack_[idx];
    Frame& p = stack_[idx - 1];
    if (p.fd < 0) {
      int pfd = ::openat(f.fd, "..", kDirFlags);
      if (pfd < 0) return failWith("open", pathOf(idx - 1), errno);
      struct stat st;
      if (::fstat(pfd, &st) != 0) {
        int e = errno;
        ::close(pfd);
        return failWith("stat", pathOf(idx - 1), e);
      }
      if (st.st_dev != p.dev || st.st_ino != p.ino) {
        ::close(pfd);
        return failWith("open", pathOf(idx - 1), ESTALE);
      }
      p.fd = pfd;
      firstOpen_ = idx - 1;
    }
    ::close(f.fd);
    names_.resize(f.begin);
    stack_.pop_back();
    return true;
  }

  // Lists the directory of frame idx: adds its non-directories, queues its
  // sub-directories.
  bool list(std::size_t idx) {
    ++dirsSeen_;
    int fd = stack_[idx].fd;
    char* buf = buf_.get();
    for (;;) {
      long n = getdents(fd, buf, kDirBufSize);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A directory removed since it was opened lists as "not found":
        // nothing is left in it. The requested directory itself is no entry
        // of the tree; its removal stays an error.
        if (errno == ENOENT && (idx > 0 || !taskIsRoot_)) break;
        // Going on, what was listed so far stays.
        if (sh_.goOn) {
          skip("readdirent", pathOf(idx), errno);
          break;
        }
        return failWith("readdirent", pathOf(idx), errno);
      }
      if (n == 0) break;
      std::size_t len = static_cast<std::size_t>(n);
      bool broken = false;
      for (std::size_t pos = 0; pos < len && !broken;) {
        DirEntry e;
        std::size_t rec = ParseDirent(buf, len, pos, e);
        if (rec == 0) {
          if (!sh_.goOn) return failWith("readdirent", pathOf(idx), EIO);
          skip("readdirent", pathOf(idx), EIO);
          broken = true;
          break;
        }
        pos += rec;
        if (IsDotOrDotDot(e)) continue;
        if (e.type == DT_DIR) {
          names_.append(e.name, e.nameLen + 1);
          continue;
        }
        // Everything else needs its own status: the size of a file, the
        // link's own size for a link, the real kind for DT_UNKNOWN.
        struct stat st;
        if (::fstatat(fd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (vanished(errno)) continue;
          if (sh_.goOn) {
            skip("lstat", pathOf(idx, std::string_view(e.name, e.nameLen)), errno);
            continue;
          }
          return failWith("lstat", pathOf(idx, std::string_view(e.name, e.nameLen)), errno);
        }
        if (S_ISDIR(st.st_mode)) {
          names_.append(e.name, e.nameLen + 1);
        } else {
          addSize(total_, st.st_size);
        }
      }
      if (broken) break;
      if (sh_.failed.load(std::memory_order_relaxed)) return false;
    }
    stack_[idx].end = names_.size();
    return true;
  }

  // The shallowest open frame with a sub-directory not yet entered, keeping
  // at least one piece of work for this walker.
  std::size_t handOverFrame() const {
    for (std::size_t i = firstOpen_; i < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      if (f.next == f.end) continue;
      if (i + 1 < stack_.size()) return i;
      // The top frame: give one away only if another remains.
      std::size_t first = std::strlen(nameAt(f.next)) + 1;
      return f.next + first < f.end ? i : npos;
    }
    return npos;
  }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  bool canHandOver() const { return handOverFrame() != npos; }

  bool handOver() {
    std::lock_guard<std::mutex> lock(sh_.mu);
    if (sh_.waiting.load(std::memory_order_relaxed) <= static_cast<int>(sh_.tasks.size())) return true;
    std::size_t i = handOverFrame();
    if (i == npos) return true;
    Frame& f = stack_[i];
    std::size_t off = f.next;
    f.next += std::strlen(nameAt(off)) + 1;
    int cfd = ::openat(f.fd, nameAt(off), kDirFlags);
    if (cfd < 0) {
      if (vanished(errno)) return true;
      if (sh_.goOn) {
        // Not under the lock: skipped() takes it.
        pending_ = sysError("open", pathOf(i, nameAt(off)), errno);
        return true;
      }
      // Reported through the normal path once the lock is released.
      err_ = sysError("open", pathOf(i, nameAt(off)), errno);
      return false;
    }
    sh_.tasks.push_back(Task{cfd, pathOf(i, nameAt(off))});
    sh_.cv.notify_one();
    return true;
  }

  void startHelper() {
    helperTried_ = true;
    {
      std::lock_guard<std::mutex> lock(sh_.mu);
      ++sh_.active;  // counted as busy until it first asks for work
    }
    try {
      helper_ = std::thread([this] {
        Walker w(sh_);
        Task t;
        if (sh_.next(t)) w.run(std::move(t), false);
        helperTotal_ = w.total();
      });
    } catch (...) {
      // No thread to be had: this walker does all the work.
      std::lock_guard<std::mutex> lock(sh_.mu);
      --sh_.active;
    }
  }
};

}  // namespace

// Creation time: statx reports the birth time where the file system records
// one (ext4, xfs, btrfs, tmpfs, ...). Where it does not (older file systems,
// NFS, some FUSE mounts), the status change time stands in: it is the
// earliest time the system still knows about the file's current state and,
// like a Windows creation time after a copy, may be later than the
// modification time.
base::Result<FileStatus> Stat(const std::string& path) {
  FileStatus out;
  if (hasNul(path)) return sysError("stat", path, EINVAL);
#ifdef STATX_BTIME
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    out.isDir = S_ISDIR(sx.stx_mode);
    out.special = !out.isDir && !S_ISREG(sx.stx_mode);
    out.size = static_cast<std::int64_t>(sx.stx_size);
    out.modified = toTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    out.accessed = toTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    out.identified = true;
    out.volume = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    out.idLow = sx.stx_ino;
    // A birth time of exactly 0 is what file systems populated without one
    // (image builders, some FUSE mounts) report: not a real creation time.
    const bool haveBirth = (sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
    if (haveBirth) {
      out.created = toTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    } else {
      out.created = toTime(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    }
    return out;
  }
  if (errno != ENOSYS) return sysError("stat", path, errno);
  // Kernels before 4.11 (or filters that refuse statx): plain stat.
#endif
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return sysError("stat", path, errno);
  out.isDir = S_ISDIR(st.st_mode);
  out.special = !out.isDir && !S_ISREG(st.st_mode);
  out.size = static_cast<std::int64_t>(st.st_size);
  out.modified = toTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  out.accessed = toTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  out.created = toTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  out.identified = true;
  out.volume = static_cast<std::uint64_t>(st.st_dev);
  out.idLow = static_cast<std::uint64_t>(st.st_ino);
  return out;
}

namespace {

base::Result<TreeSize> walk(const std::string& path, bool goOn) {
  if (hasNul(path)) return sysError("lstat", path, EINVAL);
  struct stat st;
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return sysError("lstat", path, errno);
  if (!S_ISDIR(st.st_mode)) {
    TreeSize size;
    addSize(size.bytes, st.st_size);
    return size;
  }
  int fd = ::open(path.c_str(), kDirFlags);
  if (fd < 0) {
    Error err = sysError("open", path, errno);
    if (goOn) return {TreeSize{0, 1}, err};
    return err;
  }

  Shared sh;
  sh.goOn = goOn;
  std::int64_t sum = 0;
  {
    Walker w(sh);
    // Asked once: the answer costs a file read.
    static const bool kMayShare = std::thread::hardware_concurrency() != 1;
    w.run(Task{fd, path, true}, kMayShare);
    w.joinHelper();
    addSize(sum, w.total());
    addSize(sum, w.helperTotal());
  }
  for (Task& t : sh.tasks) ::close(t.fd);
  if (sh.err) return {TreeSize{sum, sh.unreadable.load()}, sh.err};
  return {TreeSize{sum, sh.unreadable.load()}, sh.firstSkipped};
}

}  // namespace

base::Result<std::int64_t> DirSize(const std::string& path) {
  auto [size, err] = walk(path, false);
  return {size.bytes, err};
}

base::Result<TreeSize> DirSizeGoingOn(const std::string& path) { return walk(path, true); }

base::Result<ChildCounts> CountChildren(const std::string& path) {
  if (hasNul(path)) return CountError(CountFailure::Open, sysError("open", path, EINVAL));
  // The directory itself may be reached through a link; its entries are
  // taken as listed, never followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return CountError(CountFailure::Open, sysError("open", path, errno));
  std::unique_ptr<char[]> buf(new char[kDirBufSize]);
  std::int64_t nf = 0, nd = 0;
  Error err;
  for (;;) {
    long n = getdents(fd, buf.get(), kDirBufSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = sysError("readdirent", path, errno);
      break;
    }
    if (n == 0) break;
    std::size_t len = static_cast<std::size_t>(n);
    for (std::size_t pos = 0; pos < len && !err;) {
      DirEntry e;
      std::size_t rec = ParseDirent(buf.get(), len, pos, e);
      if (rec == 0) {
        err = sysError("readdirent", path, EIO);
        break;
      }
      pos += rec;
      if (IsDotOrDotDot(e)) continue;
      unsigned char type = e.type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (vanished(errno)) continue;
          err = sysError("lstat", posix::JoinPath(path, std::string_view(e.name, e.nameLen)), errno);
          break;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        ++nd;
      } else {
        ++nf;
      }
    }
    if (err) break;
  }
  ::close(fd);
  if (err) return CountError(CountFailure::Read, std::move(err));
  return ChildCounts{nf, nd};
}

}  // namespace os

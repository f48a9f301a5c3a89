// Reading a file's content on Linux, opened as posix::OpenRegular opens
// (no blocking, regular files only, the access time kept).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "os/linux/regular_file.h"
#include "os/content.h"
#include "os/time.h"

namespace os {
namespace {

// The text reads as op, path and the system's message: a failed open of /a/b with ENOENT gives
// "open /a/b: No such file or directory" and Gone. ENOTDIR counts as Gone too, because a parent
// that is no longer a directory leaves nothing at that path. The error number is passed by value,
// so later library calls cannot change it.
base::Error contentError(std::string_view op, const std::string& path, int e) {
  ContentFailure failure = (e == ENOENT || e == ENOTDIR) ? ContentFailure::Gone : ContentFailure::Other;
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(std::strerror(e));
  return ContentError(failure, std::move(text));
}

TimePoint timeOf(std::int64_t sec, std::int64_t nsec) {
  return TimePoint{sec, static_cast<std::uint32_t>(nsec)};
}

// Sole owner of the descriptor: fd_ stays -1 until OpenContent hands one over, and the destructor
// closes it. A copy would close the same number twice, hence the deleted copies.
class linuxContent final : public FileContent {
 public:
  explicit linuxContent(std::string path) : path_(std::move(path)) {}
  ~linuxContent() override {
    if (fd_ >= 0) ::close(fd_);
  }
  linuxContent(const linuxContent&) = delete;
  linuxContent& operator=(const linuxContent&) = delete;

  // The times as Stat takes them (the creation time a birth time where the
  // file system has one, else the change time), so that they compare.
  base::Result<ContentState> State() override {
    ContentState s;
    s.known = true;
#ifdef STATX_BTIME
    struct statx sx;
    // The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so a rename or
    // replacement at path_ does not change which file is described.
    if (::statx(fd_, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
      s.volume = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
      s.idLow = sx.stx_ino;
      s.regular = S_ISREG(sx.stx_mode);
      s.size = static_cast<std::int64_t>(sx.stx_size);
      s.modified = timeOf(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
      s.changed = timeOf(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
      const bool haveBirth =
          (sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
      s.created = haveBirth ? timeOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : s.changed;
      return s;
    }
    // Only a missing system call falls through to fstat. Other failures return a fresh
    // ContentState, since s is already marked known.
    if (errno != ENOSYS) return {ContentState{}, contentError("statx", path_, errno)};
#endif
    struct stat st;
    if (::fstat(fd_, &st) != 0) return {ContentState{}, contentError("fstat", path_, errno)};
    s.volume = static_cast<std::uint64_t>(st.st_dev);
    s.idLow = static_cast<std::uint64_t>(st.st_ino);
    s.regular = S_ISREG(st.st_mode);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.modified = timeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    s.changed = timeOf(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    s.created = s.changed;
    return s;
  }

  // Continues from the descriptor's own position and may return fewer bytes than asked; for a
  // non-empty buffer, 0 means the end of the file.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return {0, contentError("read", path_, errno)};
    }
  }

  // pread leaves the position used by Read alone. The loop makes a short count mean end of file:
  // with 100 bytes, offset 90 and a buffer of 20, the first call gives 10, the next gives 0, and
  // the result is 10.
  base::Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    std::size_t got = 0;
    while (got < buf.size()) {
      ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {0, contentError("read", path_, errno)};
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  // Qualified, because a plain name would befriend a function of the unnamed namespace instead.
  friend base::Result<std::unique_ptr<FileContent>> os::OpenContent(const std::string& path);
  int fd_ = -1;
  std::string path_;
};

}  // namespace

base::Result<std::unique_ptr<FileContent>> OpenContent(const std::string& path) {
  // System calls stop at the first NUL, so such a path could open a different file; it is reported
  // as Gone.
  if (path.find('\0') != std::string::npos) return {nullptr, contentError("open", path, ENOENT)};
  // Made first, so the handle has an owner from the moment it is open.
  auto content = std::make_unique<linuxContent>(path);
  posix::OpenedFile f = posix::OpenRegular(path);
  if (f.notRegular) {
    return {nullptr, ContentError(ContentFailure::NotRegular, "open " + path + ": not a regular file")};
  }
  if (f.fd < 0) return {nullptr, contentError("open", path, f.error)};
  content->fd_ = f.fd;
  // Reads go straight on; a wider read-ahead window suits them.
  (void)::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<FileContent>(std::move(content));
}

}  // namespace os

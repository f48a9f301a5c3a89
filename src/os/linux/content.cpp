// Reading a file's content on Linux, opened as posix::OpenRegular opens
// (no blocking, regular files only, the access time kept).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "os/linux/regular_file.h"
#include "os/content.h"
#include "os/time.h"

namespace os {
namespace {

base::Error contentError(std::string_view op, const std::string& path, int e) {
  ContentFailure failure = (e == ENOENT || e == ENOTDIR) ? ContentFailure::Gone : ContentFailure::Other;
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(std::strerror(e));
  return ContentError(failure, std::move(text));
}

class linuxContent final : public FileContent {
 public:
  explicit linuxContent(std::string path) : path_(std::move(path)) {}
  ~linuxContent() override {
    if (fd_ >= 0) ::close(fd_);
  }
  linuxContent(const linuxContent&) = delete;
  linuxContent& operator=(const linuxContent&) = delete;

  base::Result<ContentState> State() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return {ContentState{}, contentError("fstat", path_, errno)};
    ContentState s;
    s.known = true;
    s.volume = static_cast<std::uint64_t>(st.st_dev);
    s.idLow = static_cast<std::uint64_t>(st.st_ino);
    s.regular = S_ISREG(st.st_mode);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.modified = TimePoint{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    return s;
  }

  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return {0, contentError("read", path_, errno)};
    }
  }

 private:
  friend base::Result<std::unique_ptr<FileContent>> os::OpenContent(const std::string& path);
  int fd_ = -1;
  std::string path_;
};

}  // namespace

base::Result<std::unique_ptr<FileContent>> OpenContent(const std::string& path) {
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

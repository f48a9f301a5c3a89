// The version service over the file itself: the version resource is read
// from the PE image with pread, a few small reads per file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/version_resource.h"
#include "os/linux/regular_file.h"
#include "os/version.h"

namespace os {
namespace {

// Borrows the descriptor and never closes it, so a source is usable only while the regularFile
// that made it is alive. The callers below declare the file first and the source second, in one
// scope.
class fdSource final : public image::Source {
 public:
  fdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t off, std::uint8_t* out, std::size_t n) override {
    // pread may deliver fewer bytes than asked, so the loop moves all three values on: with n =
    // 100 and 60 bytes got, the next call asks for 40 at off + 60. True means all n bytes arrived;
    // n = 0 succeeds without a read.
    while (n > 0) {
      ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(off));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // error, or the file shrank
      out += got;
      n -= static_cast<std::size_t>(got);
      off += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// Opens only regular files (posix::OpenRegular).
class regularFile {
 public:
  explicit regularFile(const std::string& path) {
    posix::OpenedFile f = posix::OpenRegular(path);
    fd_ = f.fd;
    if (fd_ < 0) return;
    // A negative size would turn into a huge unsigned one in the cast below, so the file counts as
    // not opened.
    if (f.status.st_size < 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    size_ = static_cast<std::uint64_t>(f.status.st_size);
  }
  ~regularFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  regularFile(const regularFile&) = delete;
  regularFile& operator=(const regularFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  fdSource source() const { return fdSource(fd_, size_); }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace

std::uint32_t GetFileVersionInfoSize(const std::string& path) {
  regularFile f(path);
  if (!f.ok()) return 0;
  fdSource src = f.source();
  return image::VersionInfoSize(src);
}

bool GetFileVersionInfo(const std::string& path, std::span<std::uint8_t> buf) {
  regularFile f(path);
  if (!f.ok()) return false;
  fdSource src = f.source();
  return !image::VersionInfo(src, buf);
}

// On failure value and len keep what the caller had in them.
bool VerQueryValue(std::span<const std::uint8_t> block, std::u16string_view subBlock, const std::uint8_t*& value,
                   std::uint32_t& len) {
  base::Result<image::VersionValue> found = image::QueryValue(block, subBlock);
  if (!found.ok()) return false;
  value = found.value().data;
  len = found.value().length;
  return true;
}

}  // namespace os

#include "os/linux/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace os::posix {

OpenedFile OpenRegular(const std::string& path) {
  OpenedFile out;
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), kFlags);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  if (::fstat(fd, &out.status) != 0) {
    // Read before close, which may change errno.
    out.error = errno;
    ::close(fd);
    return out;
  }
  if (!S_ISREG(out.status.st_mode)) {
    out.notRegular = true;
    ::close(fd);
    return out;
  }
  out.fd = fd;
  return out;
}

}  // namespace os::posix

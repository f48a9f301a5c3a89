#pragma once
// Opening a regular file to read it, as every reader of file content here
// does: the open never blocks (a FIFO without a writer would wait for
// ever), the type is checked on the open descriptor (a path swapped after
// a check cannot slip through), and the file's last-access time is left
// alone where the system allows (O_NOATIME: the owner and privileged
// readers; anyone else is refused with EPERM and opens without it).
#include <sys/stat.h>

#include <string>

namespace os::posix {

struct OpenedFile {
  int fd = -1;              // >= 0: open, a regular file
  int error = 0;            // the open's errno when it failed
  bool notRegular = false;  // opened, but no regular file (then closed)
  struct stat status {};    // of the open descriptor
};

OpenedFile OpenRegular(const std::string& path);

}  // namespace os::posix

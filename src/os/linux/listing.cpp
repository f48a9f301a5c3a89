// Folder listings for pattern searches, and the users' home folders.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/file_status.h"
#include "os/linux/dirent.h"
#include "os/path_failure.h"
#include "os/profiles.h"

namespace os {
namespace {

constexpr std::size_t kListBufSize = 32 * 1024;
constexpr std::size_t kMaxPasswordFile = 64u << 20;

Error listError(std::string_view op, std::string_view path, int e) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(std::strerror(e));
  return base::NewKindError(PathFailureOfErrno(e), std::move(text));
}

// A folder opened to list or look into, with its own status (its device
// tells a mount point below it): below a search's start a link put in its
// place is not followed.
struct openFolder {
  int fd = -1;
  struct stat self {};
  openFolder() = default;
  openFolder(const openFolder&) = delete;
  openFolder& operator=(const openFolder&) = delete;
  ~openFolder() {
    if (fd >= 0) ::close(fd);
  }
  Error Open(const std::string& path, bool below) {
    if (path.find('\0') != std::string::npos) return listError("open", path, EINVAL);
    // O_NONBLOCK: a FIFO put in a folder's place must not hold the open.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    if (below) flags |= O_NOFOLLOW;
    fd = ::open(path.c_str(), flags);
    if (fd < 0) return listError("open", path, errno == ELOOP ? ENOTDIR : errno);
    if (::fstat(fd, &self) != 0) return listError("fstat", path, errno);
    return nullptr;
  }
};

}  // namespace

base::Result<std::vector<ListedEntry>> ListDir(const std::string& path, bool below) {
  openFolder folder;
  if (Error err = folder.Open(path, below)) return err;
  const int fd = folder.fd;
  const struct stat& self = folder.self;

  std::vector<ListedEntry> out;
  std::unique_ptr<char[]> buf(new char[kListBufSize]);
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf.get(), kListBufSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return listError("readdirent", path, errno);
    }
    if (n == 0) break;
    const auto len = static_cast<std::size_t>(n);
    for (std::size_t pos = 0; pos < len;) {
      posix::DirEntry d;
      const std::size_t rec = posix::ParseDirent(buf.get(), len, pos, d);
      if (rec == 0) return listError("readdirent", path, EIO);
      pos += rec;
      if (posix::IsDotOrDotDot(d)) continue;
      const char* name = d.name;
      const std::size_t nameLen = d.nameLen;
      const unsigned char type = d.type;
      ListedEntry e;
      e.name.assign(name, nameLen);
      if (type == DT_DIR || type == DT_UNKNOWN) {
        // Directories only: their device tells a mount point, whose tree
        // belongs to another file system (a network share, /proc).
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          const int err = errno;
          if (err == ENOENT) continue;  // vanished since the listing
          // There (a folder readable but not searchable), but what it is
          // or where it lives is unknown: the search decides.
          e.isDir = type == DT_DIR;
          e.unexamined = listError("lstat", posix::JoinPath(path, e.name), err);
        } else {
          e.isDir = S_ISDIR(st.st_mode);
          e.enterable = e.isDir && st.st_dev == self.st_dev;
        }
      }
      out.push_back(std::move(e));
    }
  }
  return out;
}

base::Result<std::vector<ListedEntry>> LookUpNames(const std::string& path, const std::vector<std::string>& names,
                                                   bool below) {
  openFolder folder;
  if (Error err = folder.Open(path, below)) return err;
  const int fd = folder.fd;
  const struct stat& self = folder.self;
  std::vector<ListedEntry> out;
  for (const std::string& name : names) {
    // No name of an entry of this folder.
    const bool oneName = !name.empty() && name != "." && name != ".." &&
                         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
    if (!oneName) continue;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err == ENOENT || err == ENAMETOOLONG) continue;  // not there, or no name there could be
      // Whether it is there is unknown: the folder could not be searched.
      return listError("lstat", posix::JoinPath(path, name), err);
    }
    ListedEntry e;
    e.name = name;
    e.isDir = S_ISDIR(st.st_mode);
    e.enterable = e.isDir && st.st_dev == self.st_dev;
    out.push_back(std::move(e));
  }
  return out;
}

base::Result<std::vector<UserProfile>> UserProfiles() {
  auto [text, err] = ReadFile("/etc/passwd", kMaxPasswordFile);
  std::vector<UserProfile> out;
  if (!err) out = ParsePasswordFile(text);
  // root's home is /root whatever the file says; the caller merges repeats.
  out.push_back(UserProfile{"root", "/root"});
  if (err && out.size() == 1) return {std::move(out), err};
  return out;
}

}  // namespace os

#pragma once
// Fixtures for tests that need real files: a private temporary directory,
// files of given sizes, very deep chains of directories, and a way to make a
// permission check fail even for root.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fstree {

// A fresh directory removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/fsa_test_XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    if (p) path_ = p;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Undo permission changes the test made, so that removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes a file of size bytes.
inline bool WriteFile(const std::string& path, std::size_t size, char fill = 'x') {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string data(size, fill);
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  return ok;
}

inline bool MakeDir(const std::string& path, mode_t mode = 0755) { return ::mkdir(path.c_str(), mode) == 0; }

// Creates root/d/d/.../d (depth levels, relative opens, so no path length
// limit applies). At every level i (1-based) a file "f" of i % 7 bytes; at
// every level divisible by 100 also a side directory "s" holding a file of 3
// bytes. Returns the total of all sizes, or -1 on failure.
inline std::int64_t MakeDeepChain(const std::string& root, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::int64_t total = 0;
  for (int i = 1; i <= depth; ++i) {
    if (::mkdirat(fd, "d", 0755) != 0) break;
    int c = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = c;
    if (fd < 0) return -1;
    int f = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (f < 0) break;
    std::string data(static_cast<std::size_t>(i % 7), 'y');
    if (::write(f, data.data(), data.size()) != static_cast<ssize_t>(data.size())) total = -1000000000;
    ::close(f);
    total += i % 7;
    if (i % 100 == 0) {
      if (::mkdirat(fd, "s", 0755) != 0) break;
      int s = ::openat(fd, "s", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int g = s < 0 ? -1 : ::openat(s, "g", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      bool ok = g >= 0 && ::write(g, "abc", 3) == 3;
      if (g >= 0) ::close(g);
      if (s >= 0) ::close(s);
      if (!ok) break;
      total += 3;
    }
    if (i == depth) {
      ::close(fd);
      return total;
    }
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// Removes a chain made by MakeDeepChain bottom-up, climbing through "..", so
// that neither path length nor open handles limit the depth.
inline void RemoveDeepChain(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int levels = 0;
  for (;;) {
    int c = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (c < 0) break;
    ::close(fd);
    fd = c;
    ++levels;
  }
  for (; levels > 0; --levels) {
    ::unlinkat(fd, "f", 0);
    ::unlinkat(fd, "s/g", 0);
    ::unlinkat(fd, "s", AT_REMOVEDIR);
    int p = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (p < 0) return;
    fd = p;
    ::unlinkat(fd, "d", AT_REMOVEDIR);
  }
  ::close(fd);
}

// Drops the capabilities that let root ignore file permissions, for the
// calling thread and the threads it starts, until destroyed. Tests run as
// root here; with these dropped, a directory with mode 000 is unreadable.
// Others may be dropped with them (CAP_FOWNER: acting as any file's owner).
class NoPermissionOverride {
 public:
  explicit NoPermissionOverride(unsigned alsoDrop = 0) {
    if (::geteuid() != 0) {
      ok_ = true;
      return;
    }
    hdr_.version = _LINUX_CAPABILITY_VERSION_3;
    hdr_.pid = 0;
    if (::syscall(SYS_capget, &hdr_, saved_) != 0) return;
    __user_cap_data_struct d[2] = {saved_[0], saved_[1]};
    const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | alsoDrop;
    d[0].effective &= ~drop;
    if (::syscall(SYS_capset, &hdr_, d) != 0) return;
    dropped_ = true;
    ok_ = true;
  }
  ~NoPermissionOverride() {
    if (dropped_) ::syscall(SYS_capset, &hdr_, saved_);
  }
  NoPermissionOverride(const NoPermissionOverride&) = delete;
  NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;
  // False when the capabilities could not be dropped: the test must skip.
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct hdr_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
  bool ok_ = false;
};

}  // namespace fstree

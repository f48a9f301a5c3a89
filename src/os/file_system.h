#pragma once
// What the inspection asks of the file system, behind one small interface:
// the system's own implementation for the plugin, an in-memory fake for
// tests, so that the inspection's logic is tested on every build with
// outcomes only one system produces (a sharing violation, a reparse point,
// an entry that vanished during a walk).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os/os.h"

namespace os {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Status of a path, following links.
  virtual Error Stat(const std::string& path, FileStatus& out) = 0;
  // Total size of the tree at path, links never followed (see DirSize).
  virtual Error DirSize(const std::string& path, std::int64_t& total) = 0;
  // Direct children of a directory (see CountChildren).
  virtual CountFailure CountChildren(const std::string& path, std::int64_t& files, std::int64_t& dirs,
                                     Error& err) = 0;
  // The version block of a file, as the version service copies it; false
  // when the file has none or it cannot be read.
  virtual bool VersionBlock(const std::string& path, std::vector<std::uint8_t>& block) = 0;
  // Opens a file to read its content once (see OpenContent).
  virtual base::Result<std::unique_ptr<FileContent>> OpenContent(const std::string& path) = 0;
};

namespace windows {
struct Calls;
}

// The running system's file system: the calls of os.h.
class SystemFileSystem final : public FileSystem {
 public:
  SystemFileSystem() = default;
  // On Windows, the system calls to make (windows/calls.h), so that a test
  // can replace an answer; the system's own without one. Unused elsewhere.
  explicit SystemFileSystem(const windows::Calls& calls) : calls_(&calls) {}

  Error Stat(const std::string& path, FileStatus& out) override;
  Error DirSize(const std::string& path, std::int64_t& total) override;
  CountFailure CountChildren(const std::string& path, std::int64_t& files, std::int64_t& dirs,
                             Error& err) override;
  bool VersionBlock(const std::string& path, std::vector<std::uint8_t>& block) override;
  base::Result<std::unique_ptr<FileContent>> OpenContent(const std::string& path) override;

 private:
  std::uint32_t versionSize(const std::string& path);
  bool versionInfo(const std::string& path, std::span<std::uint8_t> buf);
  [[maybe_unused]] const windows::Calls* calls_ = nullptr;
};

}  // namespace os

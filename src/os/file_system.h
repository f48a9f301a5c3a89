#pragma once
// What the inspection asks of the file system, behind one small interface:
// the system's own implementation for the plugin, an in-memory fake for
// tests, so that the inspection's logic is tested on every build with
// outcomes only one system produces (a sharing violation, a reparse point,
// an entry that vanished during a walk). Every method answers with a
// Result: the value, or the error in its place.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "os/content.h"
#include "os/file_status.h"
#include "os/profiles.h"

namespace os {

// How a size walk meets a folder it cannot list or an entry it cannot
// examine: it stops there, or it counts it and goes on.
enum class WalkMode { StopAtFailure, GoOn };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Status of a path, following links.
  virtual base::Result<FileStatus> Stat(const std::string& path) = 0;
  // Total size of the tree at path, links never followed (see DirSize and
  // DirSizeGoingOn); unreadable is 0 when the walk stops at a failure.
  virtual base::Result<TreeSize> DirSize(const std::string& path, WalkMode mode) = 0;
  // Direct children of a directory (see CountChildren).
  virtual base::Result<ChildCounts> CountChildren(const std::string& path) = 0;
  // The version block of a file, as the version service copies it; empty
  // when the file has none, an error when it cannot be read.
  virtual base::Result<std::vector<std::uint8_t>> VersionBlock(const std::string& path) = 0;
  // Opens a file to read its content once (see OpenContent).
  virtual base::Result<std::unique_ptr<FileContent>> OpenContent(const std::string& path) = 0;
  // The entries of a folder (see ListDir).
  virtual base::Result<std::vector<ListedEntry>> ListDir(const std::string& path, bool below) = 0;
  // Entries of a folder looked up by name (see LookUpNames).
  virtual base::Result<std::vector<ListedEntry>> LookUpNames(const std::string& path,
                                                             const std::vector<std::string>& names, bool below) = 0;
  // Every user's profile folder the system records (see UserProfiles).
  virtual base::Result<std::vector<UserProfile>> UserProfiles() = 0;
};

namespace windows {
struct Calls;
}

// The running system's file system: the calls of file_status.h, content.h
// and version.h.
class SystemFileSystem final : public FileSystem {
 public:
  SystemFileSystem() = default;
  // On Windows, the system calls to make (windows/calls.h), so that a test
  // can replace an answer; the system's own without one. Unused elsewhere.
  explicit SystemFileSystem(const windows::Calls& calls) : calls_(&calls) {}

  base::Result<FileStatus> Stat(const std::string& path) override;
  base::Result<TreeSize> DirSize(const std::string& path, WalkMode mode) override;
  base::Result<ChildCounts> CountChildren(const std::string& path) override;
  base::Result<std::vector<std::uint8_t>> VersionBlock(const std::string& path) override;
  base::Result<std::unique_ptr<FileContent>> OpenContent(const std::string& path) override;
  base::Result<std::vector<ListedEntry>> ListDir(const std::string& path, bool below) override;
  base::Result<std::vector<ListedEntry>> LookUpNames(const std::string& path, const std::vector<std::string>& names,
                                                     bool below) override;
  base::Result<std::vector<UserProfile>> UserProfiles() override;

 private:
  std::uint32_t versionSize(const std::string& path);
  bool versionInfo(const std::string& path, std::span<std::uint8_t> buf);
  [[maybe_unused]] const windows::Calls* calls_ = nullptr;
};

}  // namespace os

#include "os/file_system.h"

#include <utility>

#include "os/version.h"

namespace os {
namespace {

// A version block is at most 64 KiB; a size far beyond it is a crafted
// file, not a buffer worth allocating.
constexpr std::uint32_t kMaxVersionBlock = 16u << 20;

}  // namespace

// The service cannot tell a file without a version block from one it failed
// to read (the size is 0 for both): both are "none".
base::Result<std::vector<std::uint8_t>> SystemFileSystem::VersionBlock(const std::string& path) {
  const std::uint32_t size = versionSize(path);
  if (size == 0) return std::vector<std::uint8_t>();
  if (size > kMaxVersionBlock) return base::NewError("version block of " + path + ": too large");
  std::vector<std::uint8_t> block(size, 0);
  if (!versionInfo(path, block)) return base::NewError("version block of " + path + ": not read");
  return block;
}

#ifndef _WIN32
// The Windows side defines these with its table of system calls
// (windows/calls.cpp).
base::Result<FileStatus> SystemFileSystem::Stat(const std::string& path) { return os::Stat(path); }

base::Result<TreeSize> SystemFileSystem::DirSize(const std::string& path, WalkMode mode) {
  if (mode == WalkMode::GoOn) return os::DirSizeGoingOn(path);
  auto [bytes, err] = os::DirSize(path);
  return {TreeSize{bytes, 0}, err};
}

base::Result<ChildCounts> SystemFileSystem::CountChildren(const std::string& path) {
  return os::CountChildren(path);
}

base::Result<std::unique_ptr<FileContent>> SystemFileSystem::OpenContent(const std::string& path) {
  return os::OpenContent(path);
}

base::Result<std::vector<ListedEntry>> SystemFileSystem::ListDir(const std::string& path, bool below) {
  return os::ListDir(path, below);
}

base::Result<std::vector<ListedEntry>> SystemFileSystem::LookUpNames(const std::string& path,
                                                                     const std::vector<std::string>& names,
                                                                     bool below) {
  return os::LookUpNames(path, names, below);
}

base::Result<std::vector<UserProfile>> SystemFileSystem::UserProfiles() { return os::UserProfiles(); }

std::uint32_t SystemFileSystem::versionSize(const std::string& path) { return GetFileVersionInfoSize(path); }

bool SystemFileSystem::versionInfo(const std::string& path, std::span<std::uint8_t> buf) {
  return GetFileVersionInfo(path, buf);
}
#endif

namespace {

class contentError final : public base::ErrorValue {
 public:
  contentError(ContentFailure failure, std::string text) : failure_(failure), text_(std::move(text)) {}
  std::string Error() const override { return text_; }
  ContentFailure failure() const { return failure_; }

 private:
  ContentFailure failure_;
  std::string text_;
};

}  // namespace

Error CountError(CountFailure failure, const Error& cause) { return base::NewKindError(failure, cause.Text()); }

CountFailure CountFailureOf(const Error& err) {
  return err ? base::KindOf(err, CountFailure::Read) : CountFailure::None;
}

base::Error ContentError(ContentFailure failure, std::string text) {
  return std::make_shared<contentError>(failure, std::move(text));
}

ContentFailure ContentFailureOf(const base::Error& err) {
  if (!err) return ContentFailure::None;
  const auto* e = dynamic_cast<const contentError*>(err.get());
  return e != nullptr ? e->failure() : ContentFailure::Other;
}

}  // namespace os

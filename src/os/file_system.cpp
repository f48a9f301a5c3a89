#include "os/file_system.h"

#include <utility>

namespace os {
namespace {

// A version block is at most 64 KiB; a size far beyond it is a crafted
// file, not a buffer worth allocating.
constexpr std::uint32_t kMaxVersionBlock = 16u << 20;

}  // namespace

bool SystemFileSystem::VersionBlock(const std::string& path, std::vector<std::uint8_t>& block) {
  const std::uint32_t size = versionSize(path);
  if (size == 0 || size > kMaxVersionBlock) return false;
  block.assign(size, 0);
  return versionInfo(path, block);
}

#ifndef _WIN32
// The Windows side defines these with its table of system calls
// (windows/calls.cpp).
Error SystemFileSystem::Stat(const std::string& path, FileStatus& out) { return os::Stat(path, out); }

Error SystemFileSystem::DirSize(const std::string& path, std::int64_t& total) {
  return os::DirSize(path, total);
}

CountFailure SystemFileSystem::CountChildren(const std::string& path, std::int64_t& files, std::int64_t& dirs,
                                             Error& err) {
  return os::CountChildren(path, files, dirs, err);
}

base::Result<std::unique_ptr<FileContent>> SystemFileSystem::OpenContent(const std::string& path) {
  return os::OpenContent(path);
}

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

base::Error ContentError(ContentFailure failure, std::string text) {
  return std::make_shared<contentError>(failure, std::move(text));
}

ContentFailure ContentFailureOf(const base::Error& err) {
  if (!err) return ContentFailure::None;
  const auto* e = dynamic_cast<const contentError*>(err.get());
  return e != nullptr ? e->failure() : ContentFailure::Other;
}

}  // namespace os

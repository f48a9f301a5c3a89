#include "os/file_system.h"

#include <utility>

#ifdef _WIN32
#include "os/windows/calls.h"
#endif

namespace os {
namespace {

// A version block is at most 64 KiB; a size far beyond it is a crafted
// file, not a buffer worth allocating.
constexpr std::uint32_t kMaxVersionBlock = 16u << 20;

}  // namespace

#ifdef _WIN32
// The Windows side makes its system calls through the table given.
#define FSA_SYS(call, ...) windows::call(calls_ ? *calls_ : windows::SystemCalls(), __VA_ARGS__)
#else
#define FSA_SYS(call, ...) os::call(__VA_ARGS__)
#endif

Error SystemFileSystem::Stat(const std::string& path, FileStatus& out) { return FSA_SYS(Stat, path, out); }

Error SystemFileSystem::DirSize(const std::string& path, std::int64_t& total) {
  return FSA_SYS(DirSize, path, total);
}

CountFailure SystemFileSystem::CountChildren(const std::string& path, std::int64_t& files, std::int64_t& dirs,
                                             Error& err) {
  return FSA_SYS(CountChildren, path, files, dirs, err);
}

bool SystemFileSystem::VersionBlock(const std::string& path, std::vector<std::uint8_t>& block) {
  const std::uint32_t size = FSA_SYS(GetFileVersionInfoSize, path);
  if (size == 0 || size > kMaxVersionBlock) return false;
  block.assign(size, 0);
  return FSA_SYS(GetFileVersionInfo, path, block);
}

base::Result<std::unique_ptr<FileContent>> SystemFileSystem::OpenContent(const std::string& path) {
  return FSA_SYS(OpenContent, path);
}

#undef FSA_SYS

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

// Reading a file's content on Windows. Pipes, mailslots and devices
// themselves are refused by name before any open (opening a pipe connects
// to its server); what opens (a path below a device too, such as a file of
// a shadow copy) is checked to be a file on a disk whose data is local
// before a byte is read. The open shares the file fully and never recalls a
// placeholder's data. It asks for the right to write attributes only to
// switch off last-access updates through its handle; where that right is
// refused (an access list, a read-only medium) the file is read without it.
#include <algorithm>
#include <cstring>

#include "os/content.h"
#include "os/file_status.h"
#include "os/windows/calls.h"
#include "os/windows/win.h"
#include "os/winfs.h"

namespace os {
namespace {

using windows::Calls;

// Reads go to the system in pieces of at most this many bytes (a DWORD
// count, and no single request larger than a driver is happy with).
constexpr std::size_t kLargestRead = std::size_t{1} << 30;

base::Error contentError(std::string_view op, const std::string& path, DWORD code) {
  return ContentError(winfs::ContentFailureOfCode(code), windows::PathErrorText(op, path, code));
}

base::Error notRegular(const std::string& path, std::string_view what) {
  std::string text = "open " + path + ": ";
  text += what;
  return ContentError(ContentFailure::NotRegular, std::move(text));
}

class winContent final : public FileContent {
 public:
  winContent(const Calls& sys, std::string path) : sys_(sys), path_(std::move(path)) {}
  ~winContent() override {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  winContent(const winContent&) = delete;
  winContent& operator=(const winContent&) = delete;

  base::Result<ContentState> State() override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!sys_.GetFileInformationByHandle(h_, &info)) {
      return {ContentState{}, contentError("GetFileInformationByHandle", path_, ::GetLastError())};
    }
    ContentState s;
    // The 128-bit id where the file system has one (ReFS needs it: its
    // 64-bit index is not unique); the volume serial taken from the same
    // record, so both opens of a file compare the same fields.
    // An id of 0 or all ones means the file system has none: the 64-bit
    // index then, and where that is one of those too, no identity at all
    // (some network file systems give every file the same one).
    constexpr std::uint64_t kOnes = ~std::uint64_t{0};
    FILE_ID_INFO id;
    if (sys_.GetFileInformationByHandleEx(h_, FileIdInfo, &id, sizeof id)) {
      std::uint64_t half[2];
      static_assert(sizeof half == sizeof id.FileId.Identifier);
      std::memcpy(half, id.FileId.Identifier, sizeof half);
      s.volume = id.VolumeSerialNumber;
      s.idLow = half[0];
      s.idHigh = half[1];
    }
    if ((s.idLow == 0 && s.idHigh == 0) || (s.idLow == kOnes && s.idHigh == kOnes)) {
      s.volume = info.dwVolumeSerialNumber;
      s.idLow = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
      s.idHigh = 0;
    }
    s.known = s.idHigh != 0 || (s.idLow != 0 && s.idLow != kOnes);
    s.attributes = info.dwFileAttributes;
    s.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    s.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    s.modified = windows::FromFileTime(windows::Ticks(info.ftLastWriteTime));
    s.created = windows::FromFileTime(windows::Ticks(info.ftCreationTime));
    // The change time moves with any change to the file, its metadata too;
    // where the file system has none, the creation time stands in.
    FILE_BASIC_INFO basic;
    if (sys_.GetFileInformationByHandleEx(h_, FileBasicInfo, &basic, sizeof basic) &&
        basic.ChangeTime.QuadPart != 0) {
      s.changed = windows::FromFileTime(static_cast<unsigned long long>(basic.ChangeTime.QuadPart));
    } else {
      s.changed = s.created;
    }
    return s;
  }

  void CheckTrust(SignatureFacts& facts) override { windows::CheckTrust(sys_, h_, path_, facts); }

  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    std::size_t total = 0;
    while (total < buf.size()) {
      std::size_t want = buf.size() - total;
      if (want > kLargestRead) want = kLargestRead;
      DWORD got = 0;
      if (!::ReadFile(h_, buf.data() + total, static_cast<DWORD>(want), &got, nullptr)) {
        // A byte-range lock of another program shows as a lock violation.
        return {0, contentError("read", path_, ::GetLastError())};
      }
      total += got;
      if (got < want) break;  // the end of the file
    }
    return total;
  }

  // A synchronous handle moves its position with an offset read too: put
  // back, so that Read goes on where it was.
  base::Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    LARGE_INTEGER zero{}, at{};
    if (!::SetFilePointerEx(h_, zero, &at, FILE_CURRENT)) return {0, contentError("seek", path_, ::GetLastError())};
    std::size_t total = 0;
    base::Error err;
    while (total < buf.size()) {
      std::size_t want = std::min(buf.size() - total, kLargestRead);
      OVERLAPPED ov{};
      const std::uint64_t pos = offset + total;
      ov.Offset = static_cast<DWORD>(pos);
      ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
      DWORD got = 0;
      if (!::ReadFile(h_, buf.data() + total, static_cast<DWORD>(want), &got, &ov)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_HANDLE_EOF) err = contentError("read", path_, code);
        break;
      }
      total += got;
      if (got < want) break;
    }
    if (!::SetFilePointerEx(h_, at, nullptr, FILE_BEGIN) && !err) err = contentError("seek", path_, ::GetLastError());
    if (err) return {0, err};
    return total;
  }

 private:
  friend base::Result<std::unique_ptr<FileContent>> windows::OpenContent(const windows::Calls& sys,
                                                                           const std::string& path);
  const Calls& sys_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::string path_;
};

}  // namespace

base::Result<std::unique_ptr<FileContent>> OpenContent(const std::string& path) {
  return windows::OpenContent(windows::SystemCalls(), path);
}

base::Result<std::unique_ptr<FileContent>> windows::OpenContent(const Calls& sys, const std::string& path) {
  std::wstring wpath, absolute;
  if (!windows::ApiPath(path, wpath) || !windows::AbsoluteApiPath(path, absolute)) {
    return {nullptr, contentError("open", path, ERROR_INVALID_NAME)};
  }
  if (windows::KindOfPath(absolute) != winfs::PathKind::File) {
    return {nullptr, notRegular(path, "a device, pipe or mailslot")};
  }

  // Made first, so the handle has an owner from the moment it is open.
  auto content = std::make_unique<winContent>(sys, path);
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // No backup semantics: a directory fails to open. No recall: a
  // placeholder's data stays in its remote store.
  constexpr DWORD kFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_NO_RECALL;
  constexpr DWORD kRead = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  bool canWriteAttributes = true;
  HANDLE h = sys.CreateFileW(wpath.c_str(), kRead | FILE_WRITE_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING,
                             kFlags, nullptr);
  DWORD err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  if (h == INVALID_HANDLE_VALUE && winfs::ContentFailureOfCode(err) == ContentFailure::Other) {
    canWriteAttributes = false;
    h = sys.CreateFileW(wpath.c_str(), kRead, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) err = ::GetLastError();
  }
  if (h == INVALID_HANDLE_VALUE) {
    // A directory is refused with "access denied": say what it is instead.
    if (winfs::ContentFailureOfCode(err) == ContentFailure::Other) {
      DWORD attrs = sys.GetFileAttributesW(wpath.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES) {
        ContentFailure f = winfs::ContentReadable(attrs);
        if (f == ContentFailure::NotRegular) return {nullptr, notRegular(path, "a directory or device")};
        if (f == ContentFailure::NotLocal) {
          return {nullptr, ContentError(f, "open " + path + ": its data is in a remote store")};
        }
      }
    }
    return {nullptr, contentError("open", path, err)};
  }
  content->h_ = h;
  if (canWriteAttributes) {
    // All ones: the system stops updating the last-access time through this
    // handle; asked before anything else is done with it. A refusal only
    // costs that time.
    FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
    (void)::SetFileTime(h, nullptr, &keep, nullptr);
  }

  if (sys.GetFileType(h) != FILE_TYPE_DISK) return {nullptr, notRegular(path, "not a file on a disk")};
  BY_HANDLE_FILE_INFORMATION info;
  if (!sys.GetFileInformationByHandle(h, &info)) {
    return {nullptr, contentError("GetFileInformationByHandle", path, ::GetLastError())};
  }
  switch (winfs::ContentReadable(info.dwFileAttributes)) {
    case ContentFailure::None:
      break;
    case ContentFailure::NotLocal:
      return {nullptr,
              ContentError(ContentFailure::NotLocal, "open " + path + ": its data is in a remote store")};
    default:
      return {nullptr, notRegular(path, "a directory or device")};
  }
  return std::unique_ptr<FileContent>(std::move(content));
}

}  // namespace os

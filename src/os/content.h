#pragma once
// Reading a file's content once, as its open handle shows it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "os/time.h"

namespace os {

struct SignatureFacts;

// A file as its open handle shows it at one moment.
struct ContentState {
  // The file's identity: the volume and the file on it. Two handles with
  // the same identity read the same file. Without one, known is false.
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t idHigh = 0, idLow = 0;
  bool regular = false;
  std::int64_t size = 0;
  TimePoint modified;
  TimePoint created;  // as FileStatus::created gives it
  // The last change of the file's content or metadata (POSIX ctime; the
  // Windows change time, or the creation time where there is none): a file
  // made anew under a reused identity has a later one.
  TimePoint changed;
  std::uint32_t attributes = 0;  // Windows file attributes; 0 on POSIX
};

// Why the content of a file could not be read.
enum class ContentFailure {
  None,
  Gone,        // no longer there (not found)
  Locked,      // another program holds it (Windows sharing or lock violation)
  NotRegular,  // a pipe, device, socket or directory: not opened or not read
  NotLocal,    // its data is in a remote store (cloud placeholder, offline)
  Other,       // any other failure: access denied, an I/O error ...
};

// An error from opening or reading content, with the failure it stands for.
base::Error ContentError(ContentFailure failure, std::string text);
// The failure an error stands for; Other for an error of another kind.
ContentFailure ContentFailureOf(const base::Error& err);

// A regular file opened to read its content once, from start to end. The
// open shares the file fully (no other program's open fails because of it)
// and leaves its last-access time alone where the system lets a reader.
class FileContent {
 public:
  virtual ~FileContent() = default;
  // The file now (size and modification time may have moved since the open).
  virtual base::Result<ContentState> State() = 0;
  // Up to buf.size() bytes from the current position; 0 at the end.
  virtual base::Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  // Up to buf.size() bytes at offset, leaving the position Read goes on
  // from where it was; fewer at the end. Content that cannot read out of
  // order fails: its reader then takes the bytes as Read reaches them.
  virtual base::Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) {
    (void)offset;
    (void)buf;
    return base::NewError("no reads out of order");
  }
  // The system's own trust in the file's signature, where the system has
  // one (Windows: its verification through this handle, and its catalogs
  // for a file without a signature of its own), after the file's bytes
  // gave facts. Elsewhere nothing: trust came with the signer's check.
  virtual void CheckTrust(SignatureFacts& facts) { (void)facts; }
};

// Opens a file to read its content. Never opens a pipe, device or
// placeholder whose data is remote: those fail with NotRegular or NotLocal
// (on POSIX an open that turns out to be no regular file is closed unread).
base::Result<std::unique_ptr<FileContent>> OpenContent(const std::string& path);

}  // namespace os

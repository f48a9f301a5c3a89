#pragma once
// The operating-system boundary. Everything that differs between POSIX and
// Windows sits behind these calls; posix/ and windows/ implement them.
// Texts are UTF-8 on this side; the Windows side converts to UTF-16.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace os {

using base::Error;

// --- process ---------------------------------------------------------------
// Once at start: writes to a closed pipe fail instead of killing the process;
// on Windows the standard streams are switched to binary mode.
void InitProcess();
// The process arguments as UTF-8 (on Windows from the wide command line).
std::vector<std::string> Args(int argc, char** argv);
// On POSIX an base::TimedReader: a read with a deadline polls the descriptor.
// On Windows a plain reader (a deadline needs a helper task and
// CancelStdinRead).
std::shared_ptr<base::Reader> Stdin();
std::shared_ptr<base::Writer> Stdout();
std::shared_ptr<base::Writer> Stderr();
// Ends the reply: descriptor 1 is closed (a socket's sending side shut
// down first, as it may stay open for input). Once; later writes fail.
void CloseStdout();
// Ends the log's stream: the reader of standard error sees its end (the
// descriptor is kept in use by the null device). Once; later writes go
// nowhere.
void CloseStderr();
// Writes to standard error what it takes at once, without waiting and
// without changing the mode of the stream, which the agent shares; returns
// the bytes written. 0 when it would wait, fails, or when this system cannot
// tell without waiting (Windows pipes): the caller then writes the rest in
// a way that may wait.
std::size_t TryWriteStderr(std::string_view data);
struct TryWriteResult {
  std::size_t written = 0;
  // Stopped because the stream would wait for its reader (or may wait: a
  // terminal, or a pipe whose room cannot be known). False when all was
  // written, or when the rest fails at once or does not wait either.
  bool wouldWait = false;
};
// Writes to standard output what it takes at once, as TryWriteStderr does.
TryWriteResult TryWriteStdout(std::string_view data);
// Standard output and standard error are the same file, pipe, socket or
// terminal (as with 2>&1): bytes of the one land among those of the other.
bool StdoutIsStderr();
// Ends the process with `code` at once: no static objects destroyed, no exit
// handlers run, other threads stopped where they are. Everything must have
// been written already (the standard streams are unbuffered).
[[noreturn]] void ExitNow(int code);
// Ends a read of standard input that a task has pending or is about to
// start (it fails), so that a reply can be written at once: on Windows one
// synchronous handle may serve both standard streams, and a write on it
// waits for a pending read. Nothing to do on POSIX.
void CancelStdinRead();
// Runs `task` on a new thread that nobody waits for: the process may end
// while it still runs. An error when no thread could be started.
Error StartDetached(std::function<void()> task);
// Environment lookup. POSIX: exact name first, then a case-blind match;
// Windows: the system's own case-blind lookup.
std::optional<std::string> GetEnv(std::string_view name);
std::optional<std::string> Hostname();

// --- files -----------------------------------------------------------------
// Reads a whole regular file. A file larger than maxBytes is refused before
// it is read (and if it grows past that while being read).
Error ReadFile(const std::string& path, std::string& out, std::size_t maxBytes = SIZE_MAX);

// A point in time as seconds and nanoseconds since 1970-01-01 UTC.
struct TimePoint {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  bool operator==(const TimePoint&) const = default;
};

struct FileStatus {
  bool isDir = false;
  std::int64_t size = 0;
  TimePoint created, modified, accessed;
  // Windows file attributes (of a link's target when the link was
  // followed); 0 on POSIX. They tell placeholders whose data is remote and
  // devices from regular files (platform/winfs.h).
  std::uint32_t attributes = 0;
  // Neither a directory nor a regular file: a FIFO, socket or device
  // (POSIX; on Windows the device attribute tells).
  bool special = false;
  // The file's identity as an open handle gives it (ContentState), where
  // the status has it without an open (POSIX); identified is false otherwise.
  bool identified = false;
  std::uint64_t volume = 0, idHigh = 0, idLow = 0;
};

// Status of a path, following links.
Error Stat(const std::string& path, FileStatus& out);

// Total size of every non-directory entry in the tree at path, examined
// without following links (a link counts as a non-directory, never
// descended). An entry that vanished between the listing and its
// examination (not found; on POSIX also "not a directory") is skipped; any
// other error ends the walk: the total so far and the error.
Error DirSize(const std::string& path, std::int64_t& total);

enum class CountFailure { None, Open, Read };
// Direct children of a directory: entries listed as directories (no link
// followed) and all others; an entry that vanished before it was examined
// is not counted. On failure both counts are 0.
CountFailure CountChildren(const std::string& path, std::int64_t& files, std::int64_t& dirs, Error& err);

// --- file content ----------------------------------------------------------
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
};

// Opens a file to read its content. Never opens a pipe, device or
// placeholder whose data is remote: those fail with NotRegular or NotLocal
// (on POSIX an open that turns out to be no regular file is closed unread).
base::Result<std::unique_ptr<FileContent>> OpenContent(const std::string& path);

// --- version service (the three operations of version.dll) ---------------
// Size of the version block of a file; 0 when it has none or on failure.
std::uint32_t GetFileVersionInfoSize(const std::string& path);
// Copies the version block into buf (sized by GetFileVersionInfoSize).
bool GetFileVersionInfo(const std::string& path, std::span<std::uint8_t> buf);
// Looks up a value; on success value points into block and len counts bytes
// for "\VarFileInfo\Translation" and UTF-16 units for a string value.
bool VerQueryValue(std::span<const std::uint8_t> block, std::u16string_view subBlock, const std::uint8_t*& value,
                   std::uint32_t& len);

// --- call stacks -----------------------------------------------------------
// Records up to max return addresses of the calling thread, innermost first,
// skipping this function and `skip` more frames.
std::size_t CaptureStack(void** pcs, std::size_t max, int skip);
struct Frame {
  std::string function;  // "unknown" when unresolved
  std::string file;      // "unknown" when unresolved
  int line = 0;
};
Frame ResolveFrame(void* pc);

}  // namespace os

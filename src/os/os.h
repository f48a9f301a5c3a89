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

namespace platform {

using exception::Error;

// --- process ---------------------------------------------------------------
// Once at start: writes to a closed pipe fail instead of killing the process;
// on Windows the standard streams are switched to binary mode.
void InitProcess();
// The process arguments as UTF-8 (on Windows from the wide command line).
std::vector<std::string> Args(int argc, char** argv);
std::shared_ptr<io::Reader> Stdin();
std::shared_ptr<io::Writer> Stdout();
std::shared_ptr<io::Writer> Stderr();
void CloseStdout();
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

}  // namespace platform

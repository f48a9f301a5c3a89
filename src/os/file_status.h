#pragma once
// Files by their status: what a path is, the size of a tree, the children
// of a directory, and reading a small file whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "os/time.h"

namespace os {

using base::Error;

// Reads a whole regular file. A file larger than maxBytes is refused before
// it is read (and if it grows past that while being read).
base::Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes = SIZE_MAX);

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
base::Result<FileStatus> Stat(const std::string& path);

// Total size of every non-directory entry in the tree at path, examined
// without following links (a link counts as a non-directory, never
// descended). An entry that vanished between the listing and its
// examination (not found; on POSIX also "not a directory") is skipped; any
// other error ends the walk: the total so far and the error.
base::Result<std::int64_t> DirSize(const std::string& path);

// What a walk that goes on past what it cannot read found.
struct TreeSize {
  std::int64_t bytes = 0;       // of every entry that could be examined
  std::int64_t unreadable = 0;  // folders not listed (or not to the end), entries not examined
  bool operator==(const TreeSize&) const = default;
};
// The walk of DirSize, going on past folders it cannot list and entries it
// cannot examine (as du does). The error is the first of those, the value
// valid with it; with unreadable 0 an error is a failure of the walk itself
// (the path not examined, a folder moved under the walk).
base::Result<TreeSize> DirSizeGoingOn(const std::string& path);

// A directory's direct children: files (everything that is not a
// directory) and directories.
struct ChildCounts {
  std::int64_t files = 0;
  std::int64_t dirs = 0;
  bool operator==(const ChildCounts&) const = default;
};

// Why the children could not be counted: the directory did not open, or
// its listing failed part-way.
enum class CountFailure { None, Open, Read };
// An error of counting, with the failure it stands for.
Error CountError(CountFailure failure, const Error& cause);
// The failure an error stands for; Read for an error of another kind.
CountFailure CountFailureOf(const Error& err);

// Direct children of a directory: entries listed as directories (no link
// followed) and all others; an entry that vanished before it was examined
// is not counted. On failure both counts are 0.
base::Result<ChildCounts> CountChildren(const std::string& path);

// One entry of a folder's listing, described by the listing itself (no
// status of its own is taken unless the system's listing lacks the type).
struct ListedEntry {
  std::string name;
  bool isDir = false;  // a directory (a link to one is not)
  // A directory a search may enter: no link, junction, mount point or
  // folder whose content is held remotely.
  bool enterable = false;
  // Set when the entry is there but could not be examined (its type or its
  // device unknown): whether a search may enter it is unknown, so a search
  // that would have entered it counts it as a folder it could not list.
  Error unexamined = nullptr;
  bool operator==(const ListedEntry&) const = default;
};

// The entries of a folder, "." and ".." left out, in the system's order.
// Below set: the folder was reached by a search below where it started,
// and is not opened through a link put in its place since it was listed.
// An error's PathFailure tells a folder gone (NotFound) from one that may
// not be listed.
base::Result<std::vector<ListedEntry>> ListDir(const std::string& path, bool below);
// The entries of a folder with the given names, each as ListDir would list
// it, those not there left out: a component without a wildcard looked up
// by name instead of the folder listed. A name may be found the way the
// system finds it (on Windows case-blind and through a short name too): the
// caller matches the names it gets. Errors as ListDir's; a folder whose
// names cannot be looked up (not searchable) fails as a whole, with
// AccessDenied.
base::Result<std::vector<ListedEntry>> LookUpNames(const std::string& path, const std::vector<std::string>& names,
                                                   bool below);

}  // namespace os

/*
 * Reduces errno values and Windows error codes to one small set of failures, and turns a failure
 * into its reply text. The classifiers are plain switches without state, and a code they don't
 * list becomes IoError. PathFailureOf goes the other way round, reading the class back out of an
 * error that carries it.
 */
#include "os/path_failure.h"

#include <cerrno>

namespace os {

PathFailure PathFailureOf(const base::Error& err) {
  // The test comes first because the fallback would otherwise report IoError where there is no
  // error.
  return err ? base::KindOf(err, PathFailure::IoError) : PathFailure::None;
}

std::string_view PathFailureName(PathFailure failure) {
  switch (failure) {
    case PathFailure::None: return "";
    case PathFailure::NotFound: return "notFound";
    case PathFailure::AccessDenied: return "accessDenied";
    case PathFailure::InvalidPath: return "invalidPath";
    case PathFailure::TooLong: return "tooLong";
    // Leaves the switch for the shared return below, which also serves a value outside the
    // enumerators.
    case PathFailure::IoError: break;
  }
  return "ioError";
}

PathFailure PathFailureOfErrno(int e) {
  switch (e) {
    case 0: return PathFailure::None;
    case ENOENT:
    // ENOTDIR means a file stands where the path needs a folder, so nothing can exist beneath it.
    case ENOTDIR: return PathFailure::NotFound;
    case EACCES:
    case EPERM: return PathFailure::AccessDenied;
    case EINVAL:
    case EILSEQ: return PathFailure::InvalidPath;
    case ENAMETOOLONG: return PathFailure::TooLong;
    default: return PathFailure::IoError;
  }
}

PathFailure PathFailureOfWin32(std::uint32_t code) {
  switch (code) {
    case 0: return PathFailure::None;
    case 2:     // ERROR_FILE_NOT_FOUND
    case 3:     // ERROR_PATH_NOT_FOUND
    case 15:    // ERROR_INVALID_DRIVE
    case 53:    // ERROR_BAD_NETPATH
    case 67:    // ERROR_BAD_NET_NAME
    case 267:   // ERROR_DIRECTORY (a file where a folder was named)
      return PathFailure::NotFound;
    case 5:     // ERROR_ACCESS_DENIED
    // A file another program holds open or locked is there but can't be examined now, so it counts
    // as denied, not as an I/O error.
    case 32:    // ERROR_SHARING_VIOLATION
    case 33:    // ERROR_LOCK_VIOLATION
    case 1920:  // ERROR_CANT_ACCESS_FILE
      return PathFailure::AccessDenied;
    case 123:   // ERROR_INVALID_NAME
    case 161:   // ERROR_BAD_PATHNAME
    case 87:    // ERROR_INVALID_PARAMETER
      return PathFailure::InvalidPath;
    case 206:   // ERROR_FILENAME_EXCED_RANGE
      return PathFailure::TooLong;
    default: return PathFailure::IoError;
  }
}

}  // namespace os

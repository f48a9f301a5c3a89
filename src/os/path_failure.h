#pragma once
// Why a path could not be examined, as the system said it: the errors of
// the status and the walk carry it (read with PathFailureOf). Both systems'
// codes are classified here, so the classification is tested on each build.
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace os {

enum class PathFailure {
  None,
  NotFound,      // nothing there, or a part of the path is no directory
  AccessDenied,  // there, but this process may not look (or it is locked)
  InvalidPath,   // no name the system can take (a NUL, bad characters)
  TooLong,       // longer than the system takes
  IoError,       // anything else: the device, the network, a loop of links
};

// The failure an error stands for: None for none, IoError for an error
// that carries no classification.
PathFailure PathFailureOf(const base::Error& err);
// The name written into a reply: "notFound", "accessDenied", ...
std::string_view PathFailureName(PathFailure failure);

// Classifies a POSIX errno value and a Windows system error code.
PathFailure PathFailureOfErrno(int e);
PathFailure PathFailureOfWin32(std::uint32_t code);

}  // namespace os

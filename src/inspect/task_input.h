#pragma once
// The task input's JSON list of paths.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace inspect {

// Reads text as one JSON array of strings: the paths. A top-level null gives
// an empty list and a null element an empty path; any other type, invalid
// JSON, or anything but white space after the value is an error (its text
// says what and where). Strings are decoded (escapes, surrogate pairs; a lone
// surrogate becomes U+FFFD); other bytes are kept as they are, so a path
// that is not UTF-8 still names its file. Linear time, no recursion.
base::Result<std::vector<std::string>> parsePathList(std::string_view text);

}  // namespace inspect

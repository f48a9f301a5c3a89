#pragma once
// Duration texts such as "1m30s", "1.5h", "-250ms" or "0".
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace base {

// Parses an optional sign followed by one or more decimal numbers, each with
// an optional fraction and a unit ("ns", "us", "µs", "μs", "ms", "s", "m",
// "h"), with no spaces; a bare "0" (signed or not) is zero. Returns the
// nanoseconds, or 0 and an error for any other text, the empty text included,
// and for a total beyond the range of int64 nanoseconds. A fraction that
// reaches below one nanosecond is truncated toward zero.
base::Result<std::int64_t> ParseDuration(std::string_view text);

}  // namespace base

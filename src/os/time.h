#pragma once
// Points in time as the file system records them.
#include <cstdint>

namespace os {

// A point in time as seconds and nanoseconds since 1970-01-01 UTC.
struct TimePoint {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  bool operator==(const TimePoint&) const = default;
};

}  // namespace os

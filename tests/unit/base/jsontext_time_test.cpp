// RFC 3339 texts of second counts at and near the ends of the 64-bit range,
// which a file system can report (tmpfs keeps any value set): no overflow,
// floor division for times before 1970. Found by the result JSON fuzz target.
#include "base/jsontext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string rfc3339(std::int64_t sec, std::uint32_t nsec = 0, int offset = 0) {
  std::string out;
  base::AppendRfc3339(out, sec, nsec, offset);
  return out;
}

TEST(AppendRfc3339, BeforeAndAround1970) {
  EXPECT_EQ(rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339(-1, 500000000), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(rfc3339(-86400), "1969-12-31T00:00:00Z");
  EXPECT_EQ(rfc3339(-86401), "1969-12-30T23:59:59Z");
  EXPECT_EQ(rfc3339(-62135596800), "0001-01-01T00:00:00Z");
}

TEST(AppendRfc3339, EndsOfTheSecondCount) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(rfc3339(kMax), "292277026596-12-04T15:30:07Z");
  EXPECT_EQ(rfc3339(kMin, 1), "-292277022657-01-27T08:29:52.000000001Z");
  // An offset that would overflow leaves the count as it is.
  EXPECT_EQ(rfc3339(kMax, 0, 3600), "292277026596-12-04T15:30:07+01:00");
  EXPECT_EQ(rfc3339(kMin, 0, -3600), "-292277022657-01-27T08:29:52-01:00");
}

}  // namespace

// Path templates whose expressions carry numbers too large for the regular
// expression compiler to read safely, or repetition counts above 1,000 (each
// count is one copy of the expression), are malformed (they never match);
// ordinary counts and literal digits still work. Found by the router fuzz
// target.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/router.h"

namespace {

TEST(RouterLimits, HugeRepetitionCountsAndBackReferences) {
  http::Router r;
  std::map<std::string, std::string> vars;
  const std::size_t huge = r.Add("/f/{id:[0-9]{99999999999999999999}}");
  const std::size_t hugeMax = r.Add("/f/{id:[0-9]{1,77777777777777777777777}}");
  const std::size_t hugeRef = r.Add("/f/{id:([0-9])\\99999999999999999999}");
  const std::size_t manyCopies = r.Add("/f/{id:[z0-4]{177777}}");
  const std::size_t overMax = r.Add("/f/{id:[0-9]{1,1001}}");
  const std::size_t overMin = r.Add("/f/{id:[0-9]{1001,}}");
  const std::size_t small = r.Add("/f/{id:[0-9]{3}}");
  for (std::size_t e : {huge, hugeMax, hugeRef, manyCopies, overMax, overMin}) {
    EXPECT_FALSE(r.Valid(e)) << e;
    EXPECT_FALSE(r.Match(e, "/f/123", vars)) << e;
  }
  ASSERT_TRUE(r.Valid(small));
  ASSERT_TRUE(r.Match(small, "/f/123", vars));
  EXPECT_EQ(vars["id"], "123");

  // At the limit, and digits that are no count.
  const std::size_t atMax = r.Add("/f/{id:[0-9]{1,1000}}");
  const std::size_t literal = r.Add("/f/{id:v,20000}");
  ASSERT_TRUE(r.Valid(atMax));
  ASSERT_TRUE(r.Valid(literal));
  EXPECT_TRUE(r.Match(atMax, "/f/42", vars));
  EXPECT_TRUE(r.Match(literal, "/f/v,20000", vars));
  EXPECT_FALSE(r.Match(literal, "/f/v,2000", vars));
}

}  // namespace

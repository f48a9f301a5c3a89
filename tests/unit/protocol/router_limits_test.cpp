// Path templates whose expressions carry numbers too large for the regular
// expression compiler to read safely are malformed (they never match), and
// ordinary counts still work. Found by the router fuzz target.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/plugin/protocol/http/router.h"

namespace {

TEST(RouterLimits, HugeRepetitionCountsAndBackReferences) {
  http::Router r;
  std::map<std::string, std::string> vars;
  const std::size_t huge = r.Add("/f/{id:[0-9]{99999999999999999999}}");
  const std::size_t hugeMax = r.Add("/f/{id:[0-9]{1,77777777777777777777777}}");
  const std::size_t hugeRef = r.Add("/f/{id:([0-9])\\99999999999999999999}");
  const std::size_t small = r.Add("/f/{id:[0-9]{3}}");
  for (std::size_t e : {huge, hugeMax, hugeRef}) {
    EXPECT_FALSE(r.Valid(e)) << e;
    EXPECT_FALSE(r.Match(e, "/f/123", vars)) << e;
  }
  ASSERT_TRUE(r.Valid(small));
  ASSERT_TRUE(r.Match(small, "/f/123", vars));
  EXPECT_EQ(vars["id"], "123");
}

}  // namespace

/*
 * Pins down base::ParseDuration with tables of texts: accepted ones with their count of
 * nanoseconds, refused ones with the exact error, and totals that do not fit in 64 bits. A refusal
 * must also return 0, so no partial sum gets out.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Expected values are built from these products; an hour is 3600000000000 ns, far inside the
// 64-bit range.
constexpr std::int64_t kUs = 1000;
constexpr std::int64_t kMs = 1000 * kUs;
constexpr std::int64_t kS = 1000 * kMs;
constexpr std::int64_t kM = 60 * kS;
constexpr std::int64_t kH = 60 * kM;

TEST(ParseDuration, AcceptsTheGrammar) {
  // Both ends of the range are reached: 2562047h47m16s is 9223372036 seconds, and the fraction
  // .854775807 completes the largest value. The negative side goes one further, so the sign has to
  // be known when the magnitude is checked.
  const struct {
    std::string text;
    std::int64_t nanos;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"5s", 5 * kS},
      {"1m30s", kM + 30 * kS},
      {"1h2m3s4ms5us6ns", kH + 2 * kM + 3 * kS + 4 * kMs + 5 * kUs + 6},
      {"3\xC2\xB5s", 3 * kUs},  // U+00B5 micro sign
      {"3\xCE\xBCs", 3 * kUs},  // U+03BC Greek small mu
      {"-250ms", -250 * kMs},
      {"+2h", 2 * kH},
      {"1.5h", kH + 30 * kM},
      {".5s", kS / 2},
      {"1.s", kS},
      {"0.000000001s", 1},
      {"0.0000000019s", 1},  // below a nanosecond: truncated
      {"1.0000000001s", kS},
      {"2h45m", 2 * kH + 45 * kM},
      {"1s1s", 2 * kS},        // repeated units add up
      {"007s", 7 * kS},        // leading zeros in a number
      {"1.123456789123456789123456789s", kS + 123456789},
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<std::int64_t>::max()},
      {"-2562047h47m16.854775808s", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto [d, err] = base::ParseDuration(c.text);
    EXPECT_EQ(err, nullptr) << c.text << ": " << base::ErrorText(err);
    EXPECT_EQ(d, c.nanos) << c.text;
  }
}

TEST(ParseDuration, RejectsEverythingElseWithATextNamingTheInput) {
  // The wording tells how far parsing got: no number gives "invalid duration", and a number
  // followed by no unit gives "missing unit". A unit runs up to the next digit or dot, so "5s-1s"
  // names "s-" and "1e3s" names "e". Only a single 0 may stand without a unit; "00" may not.
  // Control and non-ASCII bytes are quoted as \x escapes.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"+", "invalid duration \"+\""},
      {"5", "missing unit in duration \"5\""},
      {"00", "missing unit in duration \"00\""},
      {"1.5", "missing unit in duration \"1.5\""},
      {"1m30", "missing unit in duration \"1m30\""},
      {"5 s", "unknown unit \" s\" in duration \"5 s\""},
      {" 5s", "invalid duration \" 5s\""},
      {"5s ", "unknown unit \"s \" in duration \"5s \""},
      {"5S", "unknown unit \"S\" in duration \"5S\""},
      {"5d", "unknown unit \"d\" in duration \"5d\""},
      {"5sec", "unknown unit \"sec\" in duration \"5sec\""},
      {"5\xC2\xB5", "unknown unit \"\\xc2\\xb5\" in duration \"5\\xc2\\xb5\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1..5s", "missing unit in duration \"1..5s\""},
      {"--5s", "invalid duration \"--5s\""},
      {"+-5s", "invalid duration \"+-5s\""},
      {"5s-1s", "unknown unit \"s-\" in duration \"5s-1s\""},
      {"1e3s", "unknown unit \"e\" in duration \"1e3s\""},
      {"0x10s", "unknown unit \"x\" in duration \"0x10s\""},
      {"1_000s", "unknown unit \"_\" in duration \"1_000s\""},
      {"5s\n", "unknown unit \"s\\x0a\" in duration \"5s\\x0a\""},
      {std::string("5s\0", 3), "unknown unit \"s\\x00\" in duration \"5s\\x00\""},
  };
  for (const auto& c : cases) {
    auto [d, err] = base::ParseDuration(c.text);
    // Must be an ASSERT, because the next line dereferences the error.
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(err->Error(), c.error);
    EXPECT_EQ(d, 0) << c.text;
  }
}

TEST(ParseDuration, RejectsTotalsBeyondInt64Nanoseconds) {
  // Each step of the sum can overflow by itself: 5000000000000000000 fits, but twice that is above
  // 9223372036854775807.
  const std::string cases[] = {
      "9223372036854775808ns",       // one above the largest
      "-9223372036854775809ns",      // one below the smallest
      "99999999999999999999ns",      // the number alone overflows
      "2562048h",                    // the unit product overflows
      "2562047h47m16.854775808s",    // the fraction tips it over
      "9223372036854775807ns1ns",    // the sum overflows
      "5000000000000000000ns5000000000000000000ns",
      "106751d",
  };
  for (const auto& text : cases) {
    auto [d, err] = base::ParseDuration(text);
    ASSERT_NE(err, nullptr) << text;
    EXPECT_EQ(d, 0) << text;
  }
  // A total out of range gets the general wording with the whole text quoted, and no mention of
  // the range.
  EXPECT_EQ(base::ParseDuration("9223372036854775808ns").error()->Error(),
            "invalid duration \"9223372036854775808ns\"");
}

TEST(ParseDuration, LongFractionsStayExact) {
  // Thousands of fraction digits: no overflow, truncation toward zero.
  std::string text = "0." + std::string(5000, '9') + "h";
  auto [d, err] = base::ParseDuration(text);
  ASSERT_EQ(err, nullptr);
  // The value falls short of an hour by far less than a nanosecond, so truncation gives
  // 3599999999999. Arithmetic in double would round it up to the full hour.
  EXPECT_EQ(d, kH - 1);
}

}  // namespace

// The one home of hex digits, byte quoting and UTF-8 decoding that every
// writer of escapes and every checker of outside text goes through.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace {

TEST(Hex, DigitsBothWays) {
  std::string out;
  for (unsigned char b : {0x00, 0x09, 0x0a, 0x7f, 0xa5, 0xff}) base::AppendHexByte(out, b);
  EXPECT_EQ(out, "00090a7fa5ff");
  out.clear();
  base::AppendHexByte(out, 0xab, true);
  EXPECT_EQ(out, "AB");
  EXPECT_EQ(base::HexDigit(0x1c), 'c');  // the low four bits only
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(base::HexValue(base::kHexDigits[v]), v);
    EXPECT_EQ(base::HexValue(base::kHexDigitsUpper[v]), v);
  }
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) EXPECT_EQ(base::HexValue(c), -1) << int(c);
}

TEST(QuoteBytes, EscapesAndCuts) {
  EXPECT_EQ(base::QuoteBytes("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(base::QuoteBytes(std::string_view("\x00\x1f\x7f\xc3\xa9", 5)), R"("\x00\x1f\x7f\xc3\xa9")");
  // Cut once the quoted text passes max; the rest shows as "...".
  EXPECT_EQ(base::QuoteBytes("abcdef", 3), R"("abc"...)");
  EXPECT_EQ(base::QuoteBytes("abc", 3), R"("abc")");
  EXPECT_EQ(base::QuoteBytes("\x01z", 2), R"("\x01"...)");
}

TEST(DecodeUtf8, ValidSequencesOnly) {
  struct {
    std::string_view in;
    std::size_t length;
    char32_t cp;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC3\xA9tail", 2, 0xE9},  // only the first sequence
      {"", 0, 0},
      {"\x80", 0, 0},                  // a continuation byte alone
      {"\xC0\x80", 0, 0},              // overlong
      {"\xC1\xBF", 0, 0},              // overlong
      {"\xE0\x9F\xBF", 0, 0},          // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},          // a surrogate
      {"\xED\xBF\xBF", 0, 0},          // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},      // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},      // no such lead byte
      {"\xE2\x82", 0, 0},              // cut short
      {"\xE2\x28\xA1", 0, 0},          // not a continuation
      {"\xF0\x90\x80\x7F", 0, 0},      // not a continuation at the end
  };
  for (const auto& c : cases) {
    const base::Utf8Sequence got = base::DecodeUtf8(c.in);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.in);
    if (c.length != 0) {
      EXPECT_EQ(got.cp, c.cp) << testing::PrintToString(c.in);
    }
  }
}

TEST(Utf8CutEnd, NeverSplitsACharacter) {
  const std::string_view s = "ab\xE2\x82\xAC" "cd";  // "ab€cd"
  struct {
    std::size_t max, end;
  } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {6, 6}, {7, 7}, {100, 7}};
  for (const auto& c : cases) EXPECT_EQ(base::Utf8CutEnd(s, c.max), c.end) << c.max;
  // Four continuation bytes in a row are no character: cut where asked.
  EXPECT_EQ(base::Utf8CutEnd("a\x80\x80\x80\x80\x80", 5), 5u);
}

}  // namespace

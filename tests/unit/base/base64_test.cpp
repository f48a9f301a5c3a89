#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The decoded bytes, or "<failed>" (with the error's text checked) when the
// text is refused.
std::string decoded(std::string_view text) {
  auto [out, err] = base::Base64Decode(text);
  if (!err) return out;
  EXPECT_EQ(err.Text(), "invalid Base64");
  return "<failed>";
}

TEST(Base64Encode, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base::Base64Encode(plain), encoded) << plain;
    auto [back, err] = base::Base64Decode(encoded);
    ASSERT_EQ(err, nullptr) << encoded;
    EXPECT_EQ(back, plain);
  }
}

TEST(Base64Encode, UsesPlusSlashAndNoLineBreaks) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += bytes;  // 512 bytes: long enough that a line-wrapping encoder would wrap
  std::string enc = base::Base64Encode(bytes);
  EXPECT_EQ(enc.find('\n'), std::string::npos);
  EXPECT_NE(enc.find('+'), std::string::npos);
  EXPECT_NE(enc.find('/'), std::string::npos);
  EXPECT_EQ(enc.size(), (512 + 2) / 3 * 4);
  EXPECT_EQ(decoded(enc), bytes);
  // AppendBase64 keeps what was there.
  std::string out = "x:";
  base::AppendBase64(out, "\xff\xfe");
  EXPECT_EQ(out, "x://4=");
}

TEST(Base64Decode, Accepted) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\r\n", ""},
      {"WyJhIl0=", "[\"a\"]"},
      {"WyJh\r\nIl0=", "[\"a\"]"},     // line break between groups
      {"Wy\nJhIl0=", "[\"a\"]"},       // line break inside a group
      {"WyJhIl0\n=", "[\"a\"]"},       // line break before the padding
      {"WyJhIl0=\r\n\n", "[\"a\"]"},   // line breaks after the padding
      {"\nW\ry\nJ\rh\nI\rl\n0\r=\n", "[\"a\"]"},
      {"Zg==", "f"},
      {"Zh==", "f"},                    // leftover low bits need not be zero
      {"Zm9=", "fo"},
      {"////", "\xff\xff\xff"},
      {"++++", "\xfb\xef\xbe"},
  };
  for (const auto& [text, plain] : cases) {
    EXPECT_EQ(decoded(text), plain) << testing::PrintToString(text);
  }
}

TEST(Base64Decode, Rejected) {
  const char* cases[] = {
      "Zg",          // last group without padding
      "Zm9",         // last group without padding
      "Z",           // one data character
      "Z===",        // one data character padded
      "====",        // padding only
      "Zg=",         // half the padding
      "Z=g=",        // padding inside the group
      "Zm=v",        // padding inside the group
      "Zg==Zg==",    // data after the padding
      "Zg== ",       // space after the padding
      "Zg==\t",      // tab after the padding
      "Zg===",       // extra padding
      "Zm9v ",       // space
      " Zm9v",       // space in front
      "Zm 9v",       // space inside
      "Zm9v\t",      // tab
      "Zm-v",        // URL-safe alphabet is not standard
      "Zm_v",
      "[\"C:\\\\\"]",  // plain JSON task input
      "[]",
      "Zm9v\x80",
  };
  for (const char* text : cases) {
    EXPECT_EQ(decoded(text), "<failed>") << testing::PrintToString(std::string(text));
  }
}

// Four letters are valid Base64 even when they read like JSON.
TEST(Base64Decode, JsonKeywordOfFourLettersDecodes) {
  EXPECT_EQ(decoded("null"), std::string("\x9e\xe9\x65"));
}

TEST(Base64Decode, EmbeddedNulIsInvalid) {
  std::string text("Zm9v\0AAA", 8);
  EXPECT_EQ(decoded(text), "<failed>");
}

TEST(Base64Decode, RoundTripAllLengthsWithLineBreaksEverywhere) {
  std::string bytes;
  for (int len = 0; len < 64; ++len) {
    std::string enc = base::Base64Encode(bytes);
    std::string wrapped;
    for (char c : enc) {
      wrapped += c;
      wrapped += (len % 2) ? "\r\n" : "\n";
    }
    ASSERT_EQ(decoded(wrapped), bytes) << len;
    bytes.push_back(static_cast<char>(len * 37 + 11));
  }
}

}  // namespace

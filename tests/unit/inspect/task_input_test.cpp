// The JSON list of paths of the task input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/task_input.h"

namespace {

using Paths = std::vector<std::string>;

TEST(PathList, Accepted) {
  struct Case {
    std::string in;
    Paths want;
  } cases[] = {
      {"[]", {}},
      {" \t\r\n[ ] \n", {}},
      {"null", {}},
      {" null ", {}},
      {R"(["C:\\Windows\\notepad.exe"])", {"C:\\Windows\\notepad.exe"}},
      {R"(["a",null,"b","a"])", {"a", "", "b", "a"}},
      {R"(["\"\\\/\b\f\n\r\t"])", {"\"\\/\b\f\n\r\t"}},
      {R"(["\u0041\u00e9\u20AC\ud83d\ude00"])", {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}},
      // Lone surrogates become U+FFFD; the following escape still counts.
      {R"(["\ud800x","\udc00","\ud800\u0041"])", {"\xEF\xBF\xBDx", "\xEF\xBF\xBD", "\xEF\xBF\xBD" "A"}},
      {R"(["\u0000"])", {std::string(1, '\0')}},
      // Bytes that are not UTF-8 are kept: such a name is still a file's name.
      {"[\"\xff\xfe\"]", {"\xff\xfe"}},
      {"[\"\xC3\xA9\"]", {"\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    auto [got, err] = inspect::parsePathList(c.in);
    EXPECT_EQ(err, nullptr) << c.in << ": " << base::ErrorText(err);
    EXPECT_EQ(got, c.want) << c.in;
  }
}

// Offsets count bytes from 0 and point at the value or byte that cannot be accepted, and elements
// are numbered from 0 too: in ["a", -2] the minus sign is byte 6 and element 1. Input that merely
// stops early has its own text without an offset, so nul is unfinished while nulx is wrong at
// offset 3. Control bytes and bytes beyond ASCII are shown in hex.
TEST(PathList, Rejected) {
  struct Case {
    std::string in, text;
  } cases[] = {
      {"", "json: unexpected end of input"},
      {"   ", "json: unexpected end of input"},
      {"[", "json: unexpected end of input"},
      {"[\"a\"", "json: unexpected end of input"},
      {"[\"a", "json: unexpected end of input"},
      {"[\"a\",", "json: unexpected end of input"},
      {"nul", "json: unexpected end of input"},
      {"[1]", "json: cannot read a number as a path (element 0 at offset 1)"},
      {"[\"a\", -2]", "json: cannot read a number as a path (element 1 at offset 6)"},
      {"[\"a\",true]", "json: cannot read a boolean as a path (element 1 at offset 5)"},
      {"[[\"a\"]]", "json: cannot read an array as a path (element 0 at offset 1)"},
      {"[{}]", "json: cannot read an object as a path (element 0 at offset 1)"},
      {"\"a\"", "json: cannot read a string as an array of paths (the task input at offset 0)"},
      {"{\"a\":1}", "json: cannot read an object as an array of paths (the task input at offset 0)"},
      {"true", "json: cannot read a boolean as an array of paths (the task input at offset 0)"},
      {"12", "json: cannot read a number as an array of paths (the task input at offset 0)"},
      {"\x9e\xe9\x65", "json: invalid character byte 0x9e looking for a value at offset 0"},
      {"[] x", "json: invalid character 'x' after the top-level value at offset 3"},
      {"[][]", "json: invalid character '[' after the top-level value at offset 2"},
      {"null null", "json: invalid character 'n' after the top-level value at offset 5"},
      {"nulx", "json: invalid character 'x' in a literal at offset 3"},
      {"[nil]", "json: invalid character 'i' in a literal at offset 2"},
      {"[\"a\" \"b\"]", "json: invalid character '\"' after an array element at offset 5"},
      {"[\"a\",]", "json: invalid character ']' looking for a value at offset 5"},
      {"[,]", "json: invalid character ',' looking for a value at offset 1"},
      {"[\"a\tb\"]", "json: invalid character byte 0x09 in a string at offset 3"},
      {"[\"\\x\"]", "json: invalid character 'x' in a string escape at offset 3"},
      {"[\"\\u12G4\"]", "json: invalid character 'G' in a \\u escape at offset 6"},
      {"[\"\\u12", "json: unexpected end of input"},
      {"\xEF\xBB\xBF[]", "json: invalid character byte 0xef looking for a value at offset 0"},
  };
  for (const Case& c : cases) {
    auto [got, err] = inspect::parsePathList(c.in);
    // Fatal, because the next line calls a method through err.
    ASSERT_NE(err, nullptr) << c.in;
    EXPECT_EQ(err->Error(), c.text) << c.in;
    // Elements read before the error are dropped: ["a",true] gives no paths, not a list holding a.
    EXPECT_TRUE(got.empty()) << c.in;
  }
}

TEST(PathList, LargeInputs) {
  // 100,000 paths, and one path of 1 MiB with escapes all along.
  std::string in = "[";
  for (int i = 0; i < 100000; ++i) {
    // No comma goes before the first path, since a list starting with one is rejected.
    if (i) in += ',';
    in += "\"C:\\\\dir\\\\file" + std::to_string(i) + ".txt\"";
  }
  in += "]";
  auto [got, err] = inspect::parsePathList(in);
  ASSERT_EQ(err, nullptr);
  // The size is asserted first, so that index 99999 is in range.
  ASSERT_EQ(got.size(), 100000u);
  EXPECT_EQ(got[99999], "C:\\dir\\file99999.txt");

  std::string big = "[\"";
  // Each round adds four bytes, a, b, a backslash and n, so 2^18 rounds make 1 MiB of text.
  for (int i = 0; i < (1 << 18); ++i) big += "ab\\n";
  big += "\"]";
  auto [one, bigErr] = inspect::parsePathList(big);
  ASSERT_EQ(bigErr, nullptr);
  ASSERT_EQ(one.size(), 1u);
  // The escape shrinks from two bytes to one line feed, leaving three bytes a round: 3 * 262,144 =
  // 786,432.
  EXPECT_EQ(one[0].size(), 3u << 18);
}

}  // namespace

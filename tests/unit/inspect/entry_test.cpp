// The JSON form of the result records, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/entry.h"

namespace {

using inspect::Attributes;
using inspect::Entry;
using inspect::Time;

// Builds result records in memory and compares their JSON with exact text, so member order,
// omitted members, time format and escapes are all fixed by these tests. A record made without
// attributes stands for a missing path, one with attributes for an existing one. Most tests pass a
// single record through a one-element list; no file is touched.
Entry entry(std::string path, std::unique_ptr<Attributes> a = nullptr) {
  Entry e;
  e.Path = std::move(path);
  e.Platform = "windows";
  // Must come before the move below, which leaves a null and would make every record a missing
  // one.
  e.Exists = a != nullptr;
  e.Attributes = std::move(a);
  return e;
}

std::unique_ptr<Attributes> times(Time created, Time modified, Time accessed) {
  auto a = std::make_unique<Attributes>();
  a->Created = created;
  a->LastModified = modified;
  a->LastAccessed = accessed;
  return a;
}

std::string one(Entry e) {
  std::vector<Entry> v;
  v.push_back(std::move(e));
  return inspect::ToJSON(v);
}

TEST(EntryJSON, EmptyListIsAnEmptyArray) { EXPECT_EQ(inspect::ToJSON({}), "[]"); }

TEST(EntryJSON, MissingPathHasOnlyThreeMembers) {
  EXPECT_EQ(one(entry("C:\\no\\such")), R"([{"path":"C:\\no\\such","exists":false,"platform":"windows"}])");
}

TEST(EntryJSON, FileLeavesOutEverythingUnset) {
  // An empty file: size 0 written, no directory flag, no versions, no counts.
  auto a = times({1700000000, 0}, {1700000001, 500000000}, {1700000002, 123456700});
  // The fraction is as long as it needs to be: none for 0 ns, ".5" for 500000000 and ".1234567"
  // for 123456700.
  EXPECT_EQ(one(entry("C:\\empty.txt", std::move(a))),
            R"([{"path":"C:\\empty.txt","exists":true,"platform":"windows","attributes":{"sizeInBytes":0,)"
            R"("created":"2023-11-14T22:13:20Z","lastModified":"2023-11-14T22:13:21.5Z",)"
            R"("lastAccessed":"2023-11-14T22:13:22.1234567Z"}}])");
}

TEST(EntryJSON, EveryMemberInOrder) {
  auto a = times({0, 1}, {951868799, 999999999}, {1, 100});
  a->IsDirectory = true;
  a->SizeInBytes = 9223372036854775807;
  a->FileVersion = "10.0.19041.1 (WinBuild.160101.0800)";
  a->ProductVersion = "10.0.19041.1";
  a->FileCount = 3;
  a->DirCount = 1;
  // The file version ends in a parenthesis followed by a quote, which would close a plain raw
  // string, so that piece uses the delimiter j.
  EXPECT_EQ(one(entry("C:\\Windows", std::move(a))),
            R"([{"path":"C:\\Windows","exists":true,"platform":"windows","attributes":{"isDirectory":true,)"
            R"("sizeInBytes":9223372036854775807,"created":"1970-01-01T00:00:00.000000001Z",)"
            R"("lastModified":"2000-02-29T23:59:59.999999999Z","lastAccessed":"1970-01-01T00:00:01.0000001Z",)"
            R"j("fileVersion":"10.0.19041.1 (WinBuild.160101.0800)","productVersion":"10.0.19041.1",)j"
            R"("fileCount":3,"dirCount":1}}])");
}

// Each optional member is judged by itself: dirCount appears without fileCount and productVersion
// without fileVersion. Times that were not set are left out too, but the size is not.
TEST(EntryJSON, CountsAndVersionsEachLeftOutAlone) {
  auto a = std::make_unique<Attributes>();
  a->IsDirectory = true;
  a->DirCount = 2;
  a->ProductVersion = "1.0";
  EXPECT_EQ(one(entry("d", std::move(a))),
            R"([{"path":"d","exists":true,"platform":"windows","attributes":{"isDirectory":true,)"
            R"("sizeInBytes":0,"productVersion":"1.0","dirCount":2}}])");
}

TEST(EntryJSON, TimesOutsideTheNanosecondRange) {
  // The earliest and latest Windows time stamps are written in full.
  auto a = times({-11644473600, 0}, {910692730085, 477580700}, {-1, 500000000});
  // Signed 64-bit nanoseconds reach only from about 1677 to 2262, so seconds and nanoseconds have
  // to stay separate. The nanoseconds count forward even before 1970: -1 s plus 500000000 ns is
  // half a second before the epoch, 23:59:59.5.
  EXPECT_EQ(one(entry("x", std::move(a))),
            R"([{"path":"x","exists":true,"platform":"windows","attributes":{"sizeInBytes":0,)"
            R"("created":"1601-01-01T00:00:00Z","lastModified":"30828-09-14T02:48:05.4775807Z",)"
            R"("lastAccessed":"1969-12-31T23:59:59.5Z"}}])");
}

TEST(EntryJSON, TextEscapes) {
  struct Case {
    // json includes the surrounding quotes, so it can be placed directly after a member name.
    std::string in, json;
  } cases[] = {
      {"C:\\a\\b", R"("C:\\a\\b")"},
      {"<a>&\"q\"", R"("\u003ca\u003e\u0026\"q\"")"},
      {"tab\tnl\ncr\r\x01\x1f", R"("tab\tnl\ncr\r\u0001\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // Invalid UTF-8: a lone continuation byte, a cut sequence, an overlong
      // form and an encoded surrogate each become U+FFFD per byte.
      {"a\x80" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f", "\"\x7f\""},
  };
  for (const Case& c : cases) {
    Entry e = entry(c.in);
    // Using the same text as platform shows that both members are escaped alike.
    e.Platform = c.in;
    EXPECT_EQ(one(std::move(e)), "[{\"path\":" + c.json + ",\"exists\":false,\"platform\":" + c.json + "}]") << c.in;
  }
  auto a = std::make_unique<Attributes>();
  a->FileVersion = "1<2";
  a->ProductVersion = "\xff";
  EXPECT_EQ(one(entry("v", std::move(a))),
            "[{\"path\":\"v\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":0,"
            "\"fileVersion\":\"1\\u003c2\",\"productVersion\":\"\xEF\xBF\xBD\"}}]");
}

TEST(EntryJSON, ListKeepsOrderAndDuplicates) {
  std::vector<Entry> v;
  v.push_back(entry("b"));
  v.push_back(entry("a"));
  v.push_back(entry("b"));
  EXPECT_EQ(inspect::ToJSON(v), R"([{"path":"b","exists":false,"platform":"windows"},)"
                                   R"({"path":"a","exists":false,"platform":"windows"},)"
                                   R"({"path":"b","exists":false,"platform":"windows"}])");
}

TEST(EntryJSON, MinimumSizeIsExactWithoutAttributesAndEscapes) {
  // Exact for a missing path whose texts need no escape; below the real
  // size otherwise, never above it.
  struct Case {
    std::string path;
    bool attributes;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"", false, true},
      {"C:/x/y.txt", false, true},
      {"\xc3\xa9t\xc3\xa9", false, true},
      {"a\"b\\c<&>", false, false},
      {"\x01\xff", false, false},
      {"/etc", true, false},
  };
  for (const Case& c : cases) {
    Entry e = entry(c.path, c.attributes ? times({1, 0}, {2, 0}, {3, 0}) : nullptr);
    std::string json;
    inspect::AppendJSON(json, e);
    const std::size_t min = inspect::MinJSONSize(e.Path, e.Platform);
    if (c.exact) {
      EXPECT_EQ(min, json.size()) << json;
    } else {
      EXPECT_LT(min, json.size()) << json;
    }
  }
}

}  // namespace

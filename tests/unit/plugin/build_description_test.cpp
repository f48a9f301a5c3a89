// The build description and the version report.
#include "plugin/build_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#endif

namespace {

using plugin::Time;

// Seconds since the start of 1970 in UTC, negative before it. The tables below pass the UTC
// instant, with the offset of the text already taken off.
std::int64_t utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  // Days from civil, independent of the code under test.
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so January 2024 is stored as 124 and 0.
  tm.tm_year = y - 1900;
  tm.tm_mon = static_cast<int>(mo) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
#ifdef _WIN32
  // Windows build: _mkgmtime refuses dates before 1970; count the days
  // from the civil date instead.
  (void)tm;
  // The year is taken to start in March, which puts the leap day at its end: 2 January 2024
  // belongs to year 2023.
  const int yy = y - (mo <= 2);
  // Rounds down for negative years too: -1 gives era -1, where plain division would give 0.
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  // Day within the March-based year, from 0. For 2 January the month becomes 10, (153 * 10 + 2) /
  // 5 is 306, and the day adds 1, giving 307.
  const int doy = (153 * (static_cast<int>(mo) + (mo > 2 ? -3 : 9)) + 2) / 5 + static_cast<int>(d) - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years, and 719468 the days from 1 March of year 0 to 1 January 1970.
  // For 2 January 2024: 5 * 146097 + 8707 - 719468 = 19724.
  const std::int64_t days = std::int64_t{era} * 146097 + doe - 719468;
  return days * 86400 + h * 3600 + mi * 60 + s;
#else
  // timegm reads the fields as UTC; mktime would apply the time zone of the machine and shift the
  // expected values.
  return timegm(&tm);
#endif
}

const char kSHA[] = "0123456789abcdef0123456789abcdef01234567";

const char kMetadata[] = R"({
  "FixedFileInfo": {
    "FileVersion": {"Major": 1, "Minor": 2, "Patch": 3, "Build": 0},
    "ProductVersion": {"Major": 4, "Minor": 5, "Patch": 6, "Build": 7},
    "FileType": "01"
  },
  "StringFileInfo": {
    "FileDescription": "Inspects files",
    "LegalCopyright": "(c) us",
    "OriginalFilename": "plugin.exe",
    "ProductVersion": "1.2.3-beta <rc> & co",
    "ProductName": "Plugin"
  },
  "VarFileInfo": {"Translation": {"LangID": "0409"}}
})";

// --- compile date ------------------------------------------------------------

TEST(ParseCompileDate, KeepsTheOffsetOfTheText) {
  // The instant and the offset are checked apart, since a Time holds both. 13:04:05 +0200 is
  // 11:04:05 UTC with offset 7200; 23:59:59 -0930 on 29 February is 09:29:59 UTC on 1 March with
  // offset -34200.
  const struct {
    const char* text;
    std::int64_t sec;
    int offset;
  } cases[] = {
      {"Tue, 02 Jan 2024 13:04:05 +0200", utc(2024, 1, 2, 11, 4, 5), 7200},
      {"Tue, 02 Jan 2024 13:04:05 +0000", utc(2024, 1, 2, 13, 4, 5), 0},
      {"Mon, 02 Jan 2006 15:04:05 -0700", utc(2006, 1, 2, 22, 4, 5), -25200},
      {"Thu, 29 Feb 2024 23:59:59 -0930", utc(2024, 3, 1, 9, 29, 59), -34200},
      {"Sun, 31 Dec 1899 00:00:00 +1400", utc(1899, 12, 30, 10, 0, 0), 50400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Time t;
    ASSERT_EQ(plugin::ParseCompileDate(c.text, t), nullptr);
    EXPECT_EQ(t.sec, c.sec);
    EXPECT_EQ(t.nsec, 0u);
    EXPECT_EQ(t.offsetSeconds, c.offset);
  }
}

TEST(ParseCompileDate, RejectsEveryOtherForm) {
  // The form is strict to the character: a one-digit day, a lower-case weekday, a zone name or a
  // trailing space is refused. Other texts have the right shape but a value out of range, such as
  // second 60, offset minute 60, or 29 February in 2023, which is no leap year.
  const char* bad[] = {
      "",
      "Tue, 2 Jan 2024 13:04:05 +0200",
      "tue, 02 Jan 2024 13:04:05 +0200",
      "Tuesday, 02 Jan 2024 13:04:05 +0200",
      "Tue 02 Jan 2024 13:04:05 +0200",
      "Tue, 02 January 2024 13:04:05 +0200",
      "Tue, 02 Jan 24 13:04:05 +0200",
      "Tue, 02 Jan 2024 13:04 +0200",
      "Tue, 02 Jan 2024 13:04:05",
      "Tue, 02 Jan 2024 13:04:05 GMT",
      "Tue, 02 Jan 2024 13:04:05 +02:00",
      "Tue, 02 Jan 2024 13:04:05 +0200 ",
      "Tue, 02 Jan 2024 24:00:00 +0200",
      "Tue, 02 Jan 2024 13:60:05 +0200",
      "Tue, 02 Jan 2024 13:04:60 +0200",
      "Fri, 30 Feb 2024 13:04:05 +0200",
      "Thu, 29 Feb 2023 13:04:05 +0200",
      "Tue, 00 Jan 2024 13:04:05 +0200",
      "Tue, 02 Jan 2024 13:04:05 +0260",
      "2024-01-02T13:04:05Z",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // Starts from values other than zero, so that a Time reset on failure can be told from one
    // left alone.
    Time t{1, 2, 3};
    base::Error err = plugin::ParseCompileDate(text, t);
    ASSERT_NE(err, nullptr);
    // The message quotes the whole input, also when it is empty: parsing time "".
    EXPECT_NE(err->Error().find("parsing time \"" + std::string(text) + "\""), std::string::npos) << err->Error();
    EXPECT_EQ(t, (Time{1, 2, 3})) << "unchanged on failure";
  }
}

// --- reading the build metadata ----------------------------------------------

TEST(ReadBuildMetadata, FillsTheRecordFromTheCheckedInForm) {
  plugin::Metadata md;
  ASSERT_EQ(plugin::ReadBuildMetadata(kMetadata, md), nullptr);
  // The four numbers are joined in the order Major, Minor, Patch, Build, and a zero at the end is
  // kept.
  EXPECT_EQ(md.FixedFileInfo.FileVersion.String(), "1.2.3.0");
  EXPECT_EQ(md.FixedFileInfo.ProductVersion.String(), "4.5.6.7");
  EXPECT_EQ(md.FixedFileInfo.FileType, "01");
  EXPECT_EQ(md.StringFileInfo.Description, "Inspects files");
  EXPECT_EQ(md.StringFileInfo.Copyright, "(c) us");
  EXPECT_EQ(md.StringFileInfo.Filename, "plugin.exe");
  EXPECT_EQ(md.StringFileInfo.ProductVersion, "1.2.3-beta <rc> & co");
  EXPECT_EQ(md.StringFileInfo.ProductName, "Plugin");
}

TEST(ReadBuildMetadata, KeysIgnoreLetterCase) {
  plugin::Metadata md;
  md.BuildSHA = "kept";
  ASSERT_EQ(plugin::ReadBuildMetadata(R"({"fixedfileinfo":{"FILEVERSION":{"major":7,"MiNoR":8},"filetype":"02"},
      "stringFILEinfo":{"productver\u017fion":"long s","ORIGINALFILENAME":"a.exe"},
      "Unknown":[1,{"x":[]}],"VarFileInfo":{"Translation":{"LangID":"0409"}}})",
                                     md),
            nullptr);
  // Patch and Build are not in the text and stay 0.
  EXPECT_EQ(md.FixedFileInfo.FileVersion.String(), "7.8.0.0");
  EXPECT_EQ(md.FixedFileInfo.FileType, "02");
  EXPECT_EQ(md.StringFileInfo.ProductVersion, "long s");
  EXPECT_EQ(md.StringFileInfo.Filename, "a.exe");
  EXPECT_EQ(md.BuildSHA, "kept") << "a key the text lacks keeps its value";
}

TEST(ReadBuildMetadata, InvalidTextChangesNothing) {
  // All but the empty text hold a complete ProductName or begin one before the syntax breaks. The
  // whole text therefore has to be checked before a field is written; filling while parsing could
  // leave "x" behind.
  const char* invalid[] = {
      R"({"StringFileInfo":{"ProductName":"x"}, )",
      R"({"StringFileInfo":{"ProductName":"x"}} trailing)",
      R"({"StringFileInfo":{"ProductName":"x"},})",
      R"({"StringFileInfo":{"ProductName":'x'}})",
      "",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    plugin::Metadata md;
    md.BuildSHA = "sha";
    base::Error err = plugin::ReadBuildMetadata(text, md);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(md.StringFileInfo.ProductName, "");
    EXPECT_EQ(md.BuildSHA, "sha");
  }
}

// A value of the wrong type costs only its own field: reading goes on, and the error is returned
// with the rest filled in. With Major given as "1" and Minor as 2, the version is 0.2.0.0. The
// number 9223372036854775808 is one more than a signed 64-bit integer holds, so it is reported too
// and Major stays 0.
TEST(ReadBuildMetadata, WrongTypesAreSkippedAndReported) {
  const struct {
    const char* text;
    std::string fileVersion;
    std::string name;
  } cases[] = {
      {R"({"FixedFileInfo":{"FileVersion":{"Major":"1","Minor":2}},"StringFileInfo":{"ProductName":"n"}})", "0.2.0.0",
       "n"},
      {R"({"FixedFileInfo":{"FileVersion":{"Major":1.5,"Minor":2}},"StringFileInfo":{"ProductName":"n"}})", "0.2.0.0",
       "n"},
      {R"({"FixedFileInfo":{"FileVersion":{"Major":9223372036854775808,"Build":1}},"StringFileInfo":{"ProductName":"n"}})",
       "0.0.0.1", "n"},
      {R"({"FixedFileInfo":{"FileVersion":[1,2,3,4]},"StringFileInfo":{"ProductName":"n"}})", "0.0.0.0", "n"},
      {R"({"FixedFileInfo":"1.2.3.4","StringFileInfo":{"ProductName":"n"}})", "0.0.0.0", "n"},
      {R"({"FixedFileInfo":{"FileType":1,"FileVersion":{"Major":3}},"StringFileInfo":{"ProductName":true}})",
       "3.0.0.0", ""},
      {R"(["not", "an", "object"])", "0.0.0.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    plugin::Metadata md;
    // An error here does not mean an empty record, unlike the invalid texts above, where nothing
    // is filled.
    EXPECT_NE(plugin::ReadBuildMetadata(c.text, md), nullptr);
    EXPECT_EQ(md.FixedFileInfo.FileVersion.String(), c.fileVersion);
    EXPECT_EQ(md.StringFileInfo.ProductName, c.name);
  }
  // null leaves a field as it is, and is no error.
  plugin::Metadata md;
  md.StringFileInfo.ProductName = "before";
  EXPECT_EQ(plugin::ReadBuildMetadata(R"({"StringFileInfo":{"ProductName":null},"FixedFileInfo":null})", md), nullptr);
  EXPECT_EQ(md.StringFileInfo.ProductName, "before");
  // A null in place of the whole object is accepted in the same way.
  EXPECT_EQ(plugin::ReadBuildMetadata("null", md), nullptr);
  EXPECT_EQ(plugin::ReadBuildMetadata(R"({"FixedFileInfo":{"FileVersion":{"Major":-1}}})", md), nullptr);
  // The numbers are signed, and no range is enforced on them.
  EXPECT_EQ(md.FixedFileInfo.FileVersion.String(), "-1.0.0.0");
}

TEST(ReadBuildMetadata, TimeAndHashFieldsAreFilledWhenTheTextHasThem) {
  plugin::Metadata md;
  ASSERT_EQ(plugin::ReadBuildMetadata(
                R"({"BuildSHA":"from text","runningsince":"2024-05-06T07:08:09.5+01:30","CompiledOn":"2020-01-01T00:00:00Z"})",
                md),
            nullptr);
  EXPECT_EQ(md.BuildSHA, "from text");
  // 07:08:09.5 at +01:30 is 05:38:09 UTC; the half second becomes 500000000 nanoseconds and the
  // offset 5400 seconds.
  EXPECT_EQ(md.RunningSince, (Time{utc(2024, 5, 6, 5, 38, 9), 500000000, 5400}));
  EXPECT_EQ(md.CompiledOn, (Time{utc(2020, 1, 1, 0, 0, 0), 0, 0}));
  EXPECT_NE(plugin::ReadBuildMetadata(R"({"RunningSince":"yesterday"})", md), nullptr);
  EXPECT_EQ(md.RunningSince.nsec, 500000000u) << "a bad time leaves the field";
}

// --- the description and the report ------------------------------------------

Time fixedNow() { return Time{utc(2024, 3, 4, 5, 6, 7), 0, 0}; }

// The clock and the diagnostic writer are passed in, so the results can be compared exactly,
// without the real time or the process's own streams.
TEST(NewMetadata, TakesTheThreeTextsAndTheClock) {
  base::StringWriter diag;
  auto [md, err] = plugin::NewMetadata("Tue, 02 Jan 2024 13:04:05 +0200", kSHA, kMetadata, fixedNow(), diag);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(diag.str(), "");
  // The offset from the compile date is kept and not normalised to UTC, because the report prints
  // the time with it.
  EXPECT_EQ(md.CompiledOn, (Time{utc(2024, 1, 2, 11, 4, 5), 0, 7200}));
  EXPECT_EQ(md.RunningSince, fixedNow());
  EXPECT_EQ(md.BuildSHA, kSHA);
  EXPECT_EQ(md.StringFileInfo.Filename, "plugin.exe");
}

// A bad compile date is not fatal: the returned error stays null, the message goes to the
// diagnostic writer with a newline, and the given time stands in for the date.
TEST(NewMetadata, BadCompileDatePrintsTheErrorAndTakesNow) {
  base::StringWriter diag;
  auto [md, err] = plugin::NewMetadata("2024-01-02", kSHA, kMetadata, fixedNow(), diag);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(md.CompiledOn, fixedNow());
  // Parsing stops at the first element, the weekday, so the part that cannot be parsed is still
  // the whole text.
  EXPECT_EQ(diag.str(),
            "parsing time \"2024-01-02\" as \"Mon, 02 Jan 2006 15:04:05 -0700\": cannot parse \"2024-01-02\" as "
            "\"Mon\"\n");
}

// Broken metadata does return an error, but the record beside it remains usable: the hash and the
// times do not depend on that text.
TEST(NewMetadata, InvalidMetadataGivesEmptyFieldsAndTheError) {
  base::StringWriter diag;
  auto [md, err] = plugin::NewMetadata("Tue, 02 Jan 2024 13:04:05 +0000", kSHA, "{oops", fixedNow(), diag);
  EXPECT_NE(err, nullptr);
  plugin::Version v = plugin::VersionOf(md);
  EXPECT_EQ(v.Name, "");
  // The version is formatted from four zeros, so it is never an empty string, while the missing
  // name is.
  EXPECT_EQ(v.FileVersion, "0.0.0.0");
  EXPECT_EQ(v.BuildSHA, kSHA);
  EXPECT_EQ(v.RunningSince, fixedNow());
}

TEST(VersionJSON, ByteForm) {
  base::StringWriter diag;
  auto [md, err] = plugin::NewMetadata("Tue, 02 Jan 2024 13:04:05 +0200", kSHA, kMetadata, fixedNow(), diag);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(plugin::VersionJSON(plugin::VersionOf(md)),
            R"({"name":"plugin.exe","file_version":"1.2.3.0","product_version":"1.2.3-beta \u003crc\u003e \u0026 co",)"
            R"("lastModifiedOn":"0001-01-01T00:00:00Z","build_sha":"0123456789abcdef0123456789abcdef01234567",)"
            R"("compiled_on":"2024-01-02T13:04:05+02:00","running_since":"2024-03-04T05:06:07Z"})");
}

TEST(VersionJSON, TimesInRfc3339) {
  // The printed clock time is the UTC instant plus the offset: 17:04:05 with -16200 seconds prints
  // 12:34:05-04:30, and an hour added to 23:00 on 31 December 1999 moves into 2000. Zeros at the
  // end of the fraction are dropped, so 120000000 nanoseconds print as .12, and offset 0 prints as
  // Z. A default Time is in year 1, not 1970.
  const struct {
    Time t;
    const char* want;
  } cases[] = {
      {Time{}, "0001-01-01T00:00:00Z"},
      {Time{utc(2024, 1, 2, 13, 4, 5), 0, 0}, "2024-01-02T13:04:05Z"},
      {Time{utc(2024, 1, 2, 11, 4, 5), 0, 7200}, "2024-01-02T13:04:05+02:00"},
      {Time{utc(2024, 1, 2, 17, 4, 5), 0, -14400 - 1800}, "2024-01-02T12:34:05-04:30"},
      {Time{utc(2024, 1, 2, 13, 4, 5), 120000000, 0}, "2024-01-02T13:04:05.12Z"},
      {Time{utc(2024, 1, 2, 13, 4, 5), 1, 0}, "2024-01-02T13:04:05.000000001Z"},
      {Time{utc(1999, 12, 31, 23, 0, 0), 999999999, 3600}, "2000-01-01T00:00:00.999999999+01:00"},
  };
  for (const auto& c : cases) {
    plugin::Version v;
    v.RunningSince = c.t;
    std::string json = plugin::VersionJSON(v);
    // running_since is the last key, so comparing the end of the text, closing brace included, is
    // enough.
    std::string tail = std::string(R"("running_since":")") + c.want + "\"}";
    ASSERT_GE(json.size(), tail.size());
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  }
}

// The process's own description, from the texts built in.
TEST(GetMetadata, MadeOnceFromTheBuiltInTexts) {
  auto [first, err] = plugin::GetMetadata();
  EXPECT_EQ(err, nullptr);
  auto [second, err2] = plugin::GetMetadata();
  EXPECT_EQ(err2, nullptr);
  // Each binding has its own copy of what the call returned, so equal addresses mean that both
  // refer to one shared record.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.RunningSince, second.RunningSince);
  EXPECT_FALSE(first.RunningSince.IsZero());
  EXPECT_EQ(first.BuildSHA.size(), 40u);

  // The same values as the checked-in metadata file.
  std::ifstream in(std::string(FSA_SOURCE_DIR) + "/metadata/build_metadata.json");
  // Reading the file at run time catches a built-in text that no longer agrees with it.
  ASSERT_TRUE(in.good());
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = nlohmann::json::parse(ss.str());
  EXPECT_EQ(first.StringFileInfo.Filename, j["StringFileInfo"]["OriginalFilename"].get<std::string>());
  EXPECT_EQ(first.StringFileInfo.ProductVersion, j["StringFileInfo"]["ProductVersion"].get<std::string>());
  const auto& fv = j["FixedFileInfo"]["FileVersion"];
  EXPECT_EQ(first.FixedFileInfo.FileVersion.String(),
            std::to_string(fv["Major"].get<int>()) + "." + std::to_string(fv["Minor"].get<int>()) + "." +
                std::to_string(fv["Patch"].get<int>()) + "." + std::to_string(fv["Build"].get<int>()));
}

// Counts the calls apart from the bytes, since the joined text alone could not show whether the
// report came in pieces.
class countingWriter : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    ++writes;
    text.append(data);
    return nullptr;
  }
  int writes = 0;
  std::string text;
};

TEST(WriteVersion, OneObjectInOneWrite) {
  countingWriter w;
  ASSERT_EQ(plugin::WriteVersion(w), nullptr);
  EXPECT_EQ(w.writes, 1);
  // ordered_json keeps the keys as they stand in the text; the plain json type would sort them,
  // and the order check below would fail.
  auto j = nlohmann::ordered_json::parse(w.text);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "file_version", "product_version", "lastModifiedOn", "build_sha",
                                            "compiled_on", "running_since"}));
  EXPECT_EQ(w.text.back(), '}') << "nothing after the closing brace";
  EXPECT_EQ(j["lastModifiedOn"], "0001-01-01T00:00:00Z");
  // The build writes its compile date with +0000.
  EXPECT_EQ(j["compiled_on"].get<std::string>().back(), 'Z');
}

// Fails at the first call and takes no data.
class failingWriter : public base::Writer {
 public:
  base::Error Write(std::string_view) override { return base::NewError("write failed"); }
};

TEST(WriteVersion, ReturnsTheWritersError) {
  failingWriter w;
  base::Error err = plugin::WriteVersion(w);
  ASSERT_NE(err, nullptr);
  // The text must match exactly: the writer's error is passed on without a prefix.
  EXPECT_EQ(err->Error(), "write failed");
}

#ifndef _WIN32
// The action writes the report to standard output and closes it; run in a
// child process so that the test's own standard output stays open.
TEST(VersionActionDeathTest, WritesTheReportAndClosesStandardOutput) {
  // The fast style forks at the EXPECT_EXIT statement. The threadsafe style would run the test
  // again from its start, and mkstemp would then pick another name.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the same file name
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
  // characters.
  char path[] = "/tmp/fsa_version_action_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The child puts the file in place of descriptor 1 before the action runs. It exits with 0 only
  // if the action returned no error and descriptor 1 is closed afterwards, which fcntl shows by
  // failing with EBADF.
  EXPECT_EXIT(
      {
        int out = ::open(path, O_WRONLY | O_TRUNC);
        ::dup2(out, 1);
        ::close(out);
        base::Error err = plugin::VersionAction();
        bool closed = ::fcntl(1, F_GETFD) == -1 && errno == EBADF;
        std::_Exit(err == nullptr && closed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // EXPECT_EXIT has waited for the child to end, so the report is complete when the parent reads
  // it.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  ::unlink(path);
  // The file is already removed here, so an assertion that fails below leaves nothing in /tmp.
  const std::string text = ss.str();
  ASSERT_FALSE(text.empty());
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("{\"name\":", 0), 0u);
  EXPECT_EQ(text.back(), '}');
  EXPECT_TRUE(nlohmann::json::accept(text));
}
#endif

}  // namespace

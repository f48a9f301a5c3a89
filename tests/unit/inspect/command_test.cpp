// The inspection command through Handle over an in-memory file system, on
// every build: task input, the JSON body, the reply's fields, the log lines,
// and outcomes only one system produces. command_tree_test.cpp runs it over
// trees made on the Linux file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.h"
#include "unit/inspect/command_fixture.h"
#include "unit/inspect/fake_file_system.h"
#include "support/pe_builder.h"

namespace {

using commandtest::jsonList;
using commandtest::trapReader;

// Handle over the in-memory file system; paths live under "/fake".
class CommandTest : public commandtest::FakeCommandFixture {
 protected:
  bool WriteFile(const std::string& path, std::int64_t size) {
    fakeFiles().File(path, size);
    return true;
  }
  struct {
    std::string operator/(const std::string& rel) const { return "/fake/" + rel; }
  } tmp;
};

// --- task input --------------------------------------------------------------

TEST_F(CommandTest, EmptyListGivesEmptyArrayAndTheReplyFields) {
  auto req = request(std::nullopt, "[]", "3fa85f64-5717-4562-b3fc-2c963f66afa6");
  auto [resp, err] = cmd->Handle(*req);
  ASSERT_EQ(err, nullptr);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(resp->Status, 200);
  EXPECT_EQ(resp->TransactionID, "3fa85f64-5717-4562-b3fc-2c963f66afa6");
  EXPECT_EQ(resp->Headers.GetKeyValue("Content-Type"), "text/json");
  EXPECT_EQ(resp->Headers.GetKeyValue("Quillmont-Plugin-Broker-Path"), "/filesystem");
  EXPECT_EQ(resp->Headers.GetKeyValue("Quillmont-Plugin-Persist-Data"), "true");
  EXPECT_EQ(resp->Headers.GetKeyValue("X-Request-Id"), "3fa85f64-5717-4562-b3fc-2c963f66afa6");
  std::string body;
  ASSERT_NE(resp->Body, nullptr);
  ASSERT_EQ(base::ReadAll(*resp->Body, body), nullptr);
  EXPECT_EQ(body, "[]");
  EXPECT_EQ(cmd->transactionID, "3fa85f64-5717-4562-b3fc-2c963f66afa6");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "3fa85f64-5717-4562-b3fc-2c963f66afa6 command.cpp:N: INFO   received request body: []",
                         "3fa85f64-5717-4562-b3fc-2c963f66afa6 command.cpp:N: DEBUG  send response for /command: []",
                     }));
}

TEST_F(CommandTest, HeaderWinsOverBodyAndIsTakenAsReceived) {
  std::string path = tmp / "missing";
  std::string input = base::Base64Encode(jsonList({path}));
  auto req = request(input, "[\"other\"]", "");
  auto trap = std::make_shared<trapReader>(false);
  req->Body = trap;
  EXPECT_EQ(handleOK(*req), "[{\"path\":\"" + path + "\",\"exists\":false,\"platform\":\"windows\"}]");
  EXPECT_EQ(trap->reads, 0);
  // No X-Request-Id: the transaction identifier is empty.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         " command.cpp:N: INFO   received request body: " + input,
                         " command.cpp:N: DEBUG  target file or directory: " + path +
                             ", was not founded with error: stat " + path + ": No such file or directory",
                         " command.cpp:N: DEBUG  send response for /command: [{\"path\":\"" + path +
                             "\",\"exists\":false,\"platform\":\"windows\"}]",
                     }));
}

TEST_F(CommandTest, LoggedTaskInputIsCappedAndOneLine) {
  // Up to 4 KiB the input is logged whole; beyond, its full length and its
  // first 4 KiB, cut before a character that does not fit whole. Control
  // characters in it are escaped, so it cannot write a record of its own.
  const std::string pad4093(4093, 'a');
  struct Case {
    std::string input;
    std::string logged;
  };
  // The brackets and quotes add four bytes: 4092 letters make exactly 4096 and are logged whole,
  // while 4093 make 4097 and lose the final bracket. In the third case the two-byte character
  // starts at offset 4095, so only its first byte would fit; the cut falls before it and leaves
  // 4095 bytes.
  const std::vector<Case> cases = {
      {"[\"" + std::string(4092, 'b') + "\"]", "received request body: [\"" + std::string(4092, 'b') + "\"]"},
      {"[\"" + std::string(4093, 'b') + "\"]",
       "received request body (4097 bytes): [\"" + std::string(4093, 'b') + "\"..."},
      {"[\"" + pad4093 + "\xc3\xa9\"]", "received request body (4099 bytes): [\"" + pad4093 + "..."},
      {"[\"x\"]\n2019/03/05 14:07:09.000123 h FILESYSTEM-PLUGIN t ERROR  forged",
       "received request body: [\"x\"]\\n2019/03/05 14:07:09.000123 h FILESYSTEM-PLUGIN t ERROR  forged"},
  };
  for (const Case& c : cases) {
    // The log is not reset between cases, so the number of lines so far is the index of the first
    // line this case adds. The outcome of Handle does not matter, because the input is logged
    // before it is parsed.
    auto before = lines().size();
    auto req = request(c.input, "");
    (void)cmd->Handle(*req);
    std::vector<std::string> got = lines();
    ASSERT_GT(got.size(), before) << c.input.size();
    EXPECT_EQ(got[before], "txn-1 command.cpp:N: INFO   " + c.logged) << c.input.size();
  }
}

TEST_F(CommandTest, BlankTaskInput) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::string body;
  } cases[] = {
      {"empty header, valid body", std::string(), "[\"C:\\\\x\"]"},
      {"no header, empty body", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto req = request(c.header, c.body);
    auto [resp, err] = cmd->Handle(*req);
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->Error(), "ErrTaskInputIsBlank") << c.name;
    EXPECT_EQ(std::dynamic_pointer_cast<const exception::Exception>(err.value()), nullptr) << "a plain error: " << c.name;
  }
  // The header holds no value at all; the body is never read.
  auto req = request(std::nullopt, "");
  req->Headers.SetKeyValues("Quillmont-Plugin-Task-Input", {});
  auto trap = std::make_shared<trapReader>(false);
  req->Body = trap;
  EXPECT_EQ(base::ErrorText(cmd->Handle(*req).error()), "ErrTaskInputIsBlank");
  EXPECT_EQ(trap->reads, 0);
  // Nor without a body stream.
  req = request(std::nullopt, "");
  req->Body = nullptr;
  EXPECT_EQ(base::ErrorText(cmd->Handle(*req).error()), "ErrTaskInputIsBlank");
  EXPECT_EQ(log->str(), "");
}

// The returned error is the reader's own, without a prefix, while the log line adds the context.
// No INFO line comes first, because there is no input to show.
TEST_F(CommandTest, BodyReadFailure) {
  auto req = request(std::nullopt, "");
  req->Body = std::make_shared<trapReader>(true);
  auto [resp, err] = cmd->Handle(*req);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "read /dev/stdin: input/output error");
  EXPECT_EQ(lines(), (std::vector<std::string>{"txn-1 command.cpp:N: ERROR  ErrProcessingTask error reading task "
                                               "input read /dev/stdin: input/output error"}));
}

TEST_F(CommandTest, Base64BodyWithLineBreaks) {
  std::string path = tmp / "f.txt";
  ASSERT_TRUE(WriteFile(path, 3));
  std::string b64 = base::Base64Encode(jsonList({path}));
  std::string broken;
  for (std::size_t i = 0; i < b64.size(); ++i) {
    broken += b64[i];
    if (i % 5 == 4) broken += i % 2 ? "\r\n" : "\n";
  }
  broken += "\r";
  EXPECT_EQ(withoutTimes(handleOK(broken)), "[{\"path\":\"" + path +
                                                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{"
                                                "\"sizeInBytes\":3,\"created\":T,\"lastModified\":T,\"lastAccessed\":T}}]");
}

TEST_F(CommandTest, UnreadableTaskInputs) {
  const std::string decoded = "error occurred while unmarshaling file paths from decoded task input: ";
  const std::string plain = "error occurred while unmarshaling file paths from plain task input: ";
  std::string noPad = base::Base64Encode("[\"C:\\\\x1\"]");
  ASSERT_EQ(noPad.back(), '=');
  while (noPad.back() == '=') noPad.pop_back();
  struct Case {
    std::string input, message, error;
  } cases[] = {
      // Four Base64 characters: decoded first, and the bytes are no JSON.
      {"null", decoded, "json: invalid character byte 0x9e looking for a value at offset 0"},
      {"true", decoded, "json: invalid character byte 0xb6 looking for a value at offset 0"},
      {base::Base64Encode("[1]"), decoded, "json: cannot read a number as a path (element 0 at offset 1)"},
      {"[1]", plain, "json: cannot read a number as a path (element 0 at offset 1)"},
      {"[\"a\",{}]", plain, "json: cannot read an object as a path (element 1 at offset 5)"},
      // Missing padding: not Base64, so read as JSON.
      {noPad, plain, "json: invalid character 'W' looking for a value at offset 0"},
  };
  for (const Case& c : cases) {
    log = std::make_shared<base::StringWriter>();
    logging::Get()->SetWriter(log);
    auto req = request(std::nullopt, c.input);
    auto [resp, err] = cmd->Handle(*req);
    ASSERT_NE(err, nullptr) << c.input;
    EXPECT_EQ(err->Error(), c.error) << c.input;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "txn-1 command.cpp:N: INFO   received request body: " + c.input,
                           "txn-1 command.cpp:N: ERROR  ErrProcessingTask " + c.message + c.error,
                       }));
  }
}

// --- entries -----------------------------------------------------------------


// --- what the file system answers ---------------------------------------------

TEST_F(CommandTest, AStatusErrorMakesThePathMissingAndNothingElseIsAsked) {
  // As a locked system file answers when the listing cannot stand in either.
  const std::string path = "/fake/pagefile.sys";
  fakeFiles().File(path, 1 << 30).statError = base::NewError(
      "GetFileAttributesEx " + path +
      ": The process cannot access the file because it is being used by another process.");
  EXPECT_EQ(handleOK(jsonList({path})), "[{\"path\":\"" + path + "\",\"exists\":false,\"platform\":\"windows\"}]");
  EXPECT_EQ(fakeFiles().calls, std::vector<std::string>{"stat " + path});
  EXPECT_EQ(lines()[1], "txn-1 command.cpp:N: DEBUG  target file or directory: " + path +
                            ", was not founded with error: GetFileAttributesEx " + path +
                            ": The process cannot access the file because it is being used by another process.");
}

TEST_F(CommandTest, DirectoryOutcomes) {
  using os::CountFailure;
  struct Case {
    const char* name;
    base::Error walkError;
    CountFailure countFailure;
    std::string attributes;              // the entry's attributes without the times
    std::vector<std::string> errorLines;  // after "txn-1 command.cpp:N: ERROR  "
  };
  const std::string dir = "/fake/dir";
  const Case cases[] = {
      {"walked and counted", nullptr, CountFailure::None,
       "{\"isDirectory\":true,\"sizeInBytes\":321,\"created\":T,\"lastModified\":T,\"lastAccessed\":T,"
       "\"fileCount\":3,\"dirCount\":2}",
       {}},
      {"walk denied: the folder's own size, no counts", base::NewError("open /fake/dir/sub: Access is denied."),
       CountFailure::None,
       "{\"isDirectory\":true,\"sizeInBytes\":4096,\"created\":T,\"lastModified\":T,\"lastAccessed\":T}",
       {"ErrProcessingTask gathering size for directory: /fake/dir, with error: open /fake/dir/sub: Access is "
        "denied."}},
      {"listing not opened", nullptr, CountFailure::Open,
       "{\"isDirectory\":true,\"sizeInBytes\":321,\"created\":T,\"lastModified\":T,\"lastAccessed\":T}",
       {"ErrFetchingData Error while opening the directory",
        "ErrFetchingData Error while getting file count; error: list failed"}},
      {"listing broken off", nullptr, CountFailure::Read,
       "{\"isDirectory\":true,\"sizeInBytes\":321,\"created\":T,\"lastModified\":T,\"lastAccessed\":T}",
       {"ErrFetchingData Error while reading the directory",
        "ErrFetchingData Error while getting file count; error: list failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeFiles().nodes.clear();
    fake::Node& n = fakeFiles().Dir(dir, 321, 3, 2);
    n.walkError = c.walkError;
    n.countFailure = c.countFailure;
    n.countError = base::NewError("list failed");
    log = std::make_shared<base::StringWriter>();
    logging::Get()->SetWriter(log);
    EXPECT_EQ(withoutTimes(handleOK(jsonList({dir}))),
              "[{\"path\":\"" + dir + "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":" + c.attributes +
                  "}]");
    std::vector<std::string> errors;
    for (const std::string& l : lines()) {
      const std::string head = "txn-1 command.cpp:N: ERROR  ";
      if (l.rfind(head, 0) == 0) errors.push_back(l.substr(head.size()));
    }
    EXPECT_EQ(errors, c.errorLines);
  }
}

// The two texts must not be swapped: the first argument of UsualBlock comes back as
// productVersion, the second as fileVersion. Both follow the three times in the JSON.
TEST_F(CommandTest, VersionTextsOfTheFirstTranslation) {
  using namespace pebuild;
  const std::string exe = "/fake/tool.exe";
  fakeFiles().File(exe, 5).versionBlock = UsualBlock(u"5.6", u"1.2.3.4");
  EXPECT_EQ(withoutTimes(handleOK(jsonList({exe}))),
            "[{\"path\":\"" + exe +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":5,\"created\":T,"
                "\"lastModified\":T,\"lastAccessed\":T,\"fileVersion\":\"1.2.3.4\",\"productVersion\":\"5.6\"}}]");
}


TEST_F(CommandTest, VersionTextsAreAskedOnlyOfLocalRegularFiles) {
  // Attributes as the Windows status reports them: a cloud placeholder or
  // offline file would be fetched over the network by the open, a device
  // must not be opened at all, a directory has no version texts.
  struct Case {
    const char* name;
    bool isDir;
    std::uint32_t attributes;
    bool asked;
  };
  // A reparse point alone (0x400) does not rule a file out, while either recall bit, the offline
  // bit or the device bit does.
  const Case cases[] = {
      {"plain file", false, 0x20 /* archive */, true},
      {"deduplicated file (a reparse point, not a link)", false, 0x400, true},
      {"directory", true, 0x10, false},
      {"placeholder, recalled on data access", false, 0x400000, false},
      {"placeholder, recalled on open", false, 0x40000, false},
      {"offline file", false, 0x1000, false},
      {"device", false, 0x40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/fake/app.exe";
    fakeFiles().nodes.clear();
    // Calls pile up across requests, so without clearing them the count below would include the
    // query made for an earlier case.
    fakeFiles().calls.clear();
    fake::Node& n = c.isDir ? fakeFiles().Dir(path, 0, 0, 0) : fakeFiles().File(path, 5);
    // Replaces the attributes the entry was created with, so the value under test is the only one
    // the command sees.
    n.status.attributes = c.attributes;
    // Every case gets a version block, even those that must not be asked. A missing fileVersion
    // then means that the question was skipped, not that there was nothing to find.
    n.versionBlock = pebuild::UsualBlock(u"5.6", u"1.2.3.4");
    const std::string body = handleOK(jsonList({path}));
    const auto& calls = fakeFiles().calls;
    // Checks the call itself as well as the reply, because a query whose answer was thrown away
    // would still have opened the file.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "versions " + path), c.asked ? 1 : 0);
    EXPECT_EQ(body.find("\"fileVersion\":\"1.2.3.4\"") != std::string::npos, c.asked) << body;
  }
}

}  // namespace

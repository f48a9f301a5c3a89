// The inspection command end to end through Handle: task input, expansion,
// metadata of real files, the JSON body, the reply's fields and the log lines.
#ifndef _WIN32  // Windows build: see the end of the file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "common/exception/exception.h"
#include "common/runtime/logger/log.h"
#include "common/runtime/util/base64.h"
#include "handler/command.h"
#include "unit/fs/fstree.h"

namespace {

using fstree::MakeDir;
using fstree::TempDir;
using fstree::WriteFile;

// The process logger at DEBUG, made once; each test captures its lines.
class LoggerEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // DEBUG is needed because the lines for missing paths and for the reply are logged at that
    // level; a higher one would empty many of the expected lists.
    logger::Config c;
    c.ServiceName = "FILESYSTEM-PLUGIN";
    c.LogLevel = logger::level::Debug();
    // Only the starting destination: the fixture swaps in its own writer before each test.
    c.Destination = logger::destination::Stderr();
    logger::Create(c);
  }
};
// Registered during static initialization, so the logger exists before the first fixture asks for
// it. GoogleTest takes ownership of the object and deletes it.
const auto* const kLoggerEnv = ::testing::AddGlobalTestEnvironment(new LoggerEnv);

// A body that must not be read, or that fails when read.
class trapReader final : public io::Reader {
 public:
  explicit trapReader(bool fail) : fail_(fail) {}
  // Delivers no bytes in either mode: the result is an end of file or a read error, and the buffer
  // is left alone.
  io::ReadResult Read(std::span<char>) override {
    ++reads;
    return {0, fail_ ? exception::NewError("read /dev/stdin: input/output error") : io::ErrEOF()};
  }
  // Public so that a test can require zero, which proves that the body was not touched.
  int reads = 0;

 private:
  bool fail_;
};

// Gives each test its own temporary directory, log capture and command. The logger is shared by
// the whole process, so the capture is installed in SetUp and taken out again in TearDown.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running without a directory to work in.
    ASSERT_FALSE(tmp.path().empty());
    log = std::make_shared<io::StringWriter>();
    logger::Get()->SetWriter(log);
    auto cfg = std::make_shared<model::FileSystemPluginConfig>();
    // This path returns in the reply as the Quillmont-Plugin-Broker-Path header.
    cfg->AgentPath.Data = "/filesystem";
    cmd = handler::newCommand(cfg);
  }
  // Gives the logger a throwaway writer, so lines logged after the test don't end up in its
  // capture.
  void TearDown() override { logger::Get()->SetWriter(std::make_shared<io::StringWriter>()); }

  // No header and an empty header are different requests: nullopt leaves the header out, while an
  // empty string sends it with an empty value. An empty txid leaves out X-Request-Id.
  static std::unique_ptr<protocol::Request> request(std::optional<std::string> header, std::string body,
                                                    std::string txid = "txn-1") {
    auto r = std::make_unique<protocol::Request>();
    r->Path = "/filesystem/command";
    if (!txid.empty()) r->Headers.SetKeyValue("X-Request-Id", txid);
    if (header) r->Headers.SetKeyValue("Quillmont-Plugin-Task-Input", *header);
    r->Body = std::make_shared<io::StringReader>(std::move(body));
    return r;
  }

  // Runs Handle and returns the body of the success reply.
  std::string handleOK(protocol::Request& req) {
    auto [resp, err] = cmd->Handle(req);
    EXPECT_EQ(err, nullptr) << exception::ErrorText(err);
    // The checks above are not fatal, so a missing reply has to be caught before it is
    // dereferenced. The text returned matches no expected JSON, so the caller's comparison fails
    // too.
    if (!resp) return "<no response>";
    EXPECT_EQ(resp->Status, 200);
    std::string body;
    if (resp->Body) {
      EXPECT_EQ(io::ReadAll(*resp->Body, body), nullptr);
    }
    return body;
  }
  // Sends the text as the body without a task input header, so the command has to read the stream.
  std::string handleOK(const std::string& pathsJSON) {
    auto req = request(std::nullopt, pathsJSON);
    return handleOK(*req);
  }

  // The captured lines without time, host and service: "<txid> <file>: <LEVEL> <message>"
  // with the line number replaced by "N".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The groups are the transaction identifier, the source file, and the level with its message.
    // The first may be empty, in which case the rebuilt line starts with a space.
    static const std::regex head(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \S+ FILESYSTEM-PLUGIN (.*) (\S+):\d+: (.*)$)");
    std::string all = log->str();
    std::size_t from = 0;
    while (from < all.size()) {
      std::size_t nl = all.find('\n', from);
      // For a last line without a newline nl is npos; the length is then huge and substr stops at
      // the end of the text. The next statement moves from to the end, which finishes the loop.
      std::string line = all.substr(from, nl - from);
      from = nl == std::string::npos ? all.size() : nl + 1;
      std::smatch m;
      if (std::regex_match(line, m, head)) {
        out.push_back(m[1].str() + " " + m[2].str() + ":N: " + m[3].str());
      } else {
        // Kept instead of dropped, so a malformed or split record shows up as an extra entry in
        // the comparison.
        out.push_back("unparsed: " + line);
      }
    }
    return out;
  }

  // The JSON of one existing entry with its three times replaced by "T".
  static std::string withoutTimes(std::string json) {
    // Matches the quotes as well, so the placeholder is a bare T and the result is only good for
    // comparing. Just UTC times with at most nine fraction digits match; a time in another form
    // stays in the text and fails the test.
    static const std::regex t(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z")");
    return std::regex_replace(json, t, "T");
  }

  TempDir tmp;
  // The writer the logger currently uses. A test that replaces it must pass the new one to
  // SetWriter too, or lines() would read a capture that gets no records.
  std::shared_ptr<io::StringWriter> log;
  std::shared_ptr<handler::Command> cmd;
};

// Builds the JSON array for a request. Only quotes and backslashes are escaped, so C:\x becomes
// "C:\\x"; other bytes pass through as they are, which lets a test send invalid UTF-8.
std::string jsonList(const std::vector<std::string>& paths) {
  std::string s = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) s += ',';
    s += '"';
    for (char c : paths[i]) {
      if (c == '"' || c == '\\') s += '\\';
      s += c;
    }
    s += '"';
  }
  return s + "]";
}

// --- task input --------------------------------------------------------------

TEST_F(CommandTest, EmptyListGivesEmptyArrayAndTheReplyFields) {
  // The request identifier must arrive in four places: the reply's TransactionID, its X-Request-Id
  // header, the command's own field and the start of each log line.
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
  ASSERT_EQ(io::ReadAll(*resp->Body, body), nullptr);
  // An empty list must give an empty array, not null or an empty body.
  EXPECT_EQ(body, "[]");
  EXPECT_EQ(cmd->transactionID, "3fa85f64-5717-4562-b3fc-2c963f66afa6");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "3fa85f64-5717-4562-b3fc-2c963f66afa6 command.cpp:N: INFO   received request body: []",
                         "3fa85f64-5717-4562-b3fc-2c963f66afa6 command.cpp:N: DEBUG  send response for /command: []",
                     }));
}

TEST_F(CommandTest, HeaderWinsOverBodyAndIsTakenAsReceived) {
  std::string path = tmp / "missing";
  // Encoded, so that the log check below shows the input being logged as it came in, before
  // decoding.
  std::string input = util::Base64Encode(jsonList({path}));
  auto req = request(input, "[\"other\"]", "");
  auto trap = std::make_shared<trapReader>(false);
  req->Body = trap;
  // Entries carry the fixed platform text "windows" wherever the test runs, and a missing path
  // gets no attributes object.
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
  // The brackets and quotes add 4 bytes: 4092 letters make exactly 4096 and are logged whole, 4093
  // make 4097 and are cut. In the third row 4095 bytes come before a two-byte character that would
  // end at 4097, so the cut falls in front of it and the logged part is one byte short of the cap.
  const std::vector<Case> cases = {
      {"[\"" + std::string(4092, 'b') + "\"]", "received request body: [\"" + std::string(4092, 'b') + "\"]"},
      {"[\"" + std::string(4093, 'b') + "\"]",
       "received request body (4097 bytes): [\"" + std::string(4093, 'b') + "\"..."},
      {"[\"" + pad4093 + "\xc3\xa9\"]", "received request body (4099 bytes): [\"" + pad4093 + "..."},
      {"[\"x\"]\n2019/03/05 14:07:09.000123 h FILESYSTEM-PLUGIN t ERROR  forged",
       "received request body: [\"x\"]\\n2019/03/05 14:07:09.000123 h FILESYSTEM-PLUGIN t ERROR  forged"},
  };
  for (const Case& c : cases) {
    // The capture grows over all cases, so the count taken before the call is the index of the
    // first line this case adds.
    auto before = lines().size();
    // Sent in the header. The outcome of Handle doesn't matter here, because the input is logged
    // before it is parsed; the last row is not even valid JSON as a whole.
    auto req = request(c.input, "");
    (void)cmd->Handle(*req);
    std::vector<std::string> got = lines();
    ASSERT_GT(got.size(), before) << c.input.size();
    EXPECT_EQ(got[before], "txn-1 command.cpp:N: INFO   " + c.logged) << c.input.size();
  }
}

// A header that is present but empty does not fall back to the body, even when the body is valid.
// A missing header with an empty body ends in the same error.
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
    // The cast has to fail: callers get an error that is not an exception::Exception.
    EXPECT_EQ(std::dynamic_pointer_cast<const exception::Exception>(err), nullptr) << "a plain error: " << c.name;
  }
  // The header holds no value at all; the body is never read.
  auto req = request(std::nullopt, "");
  // The key is present with an empty list of values, which differs from one empty value but must
  // end the same way.
  req->Headers.SetKeyValues("Quillmont-Plugin-Task-Input", {});
  auto trap = std::make_shared<trapReader>(false);
  req->Body = trap;
  EXPECT_EQ(exception::ErrorText(cmd->Handle(*req).second), "ErrTaskInputIsBlank");
  EXPECT_EQ(trap->reads, 0);
  // Nor without a body stream.
  req = request(std::nullopt, "");
  req->Body = nullptr;
  EXPECT_EQ(exception::ErrorText(cmd->Handle(*req).second), "ErrTaskInputIsBlank");
  // The capture covers all four requests above: a blank input is turned down before anything is
  // logged.
  EXPECT_EQ(log->str(), "");
}

// The read error is returned unchanged, while the log line adds its own prefix. No "received
// request body" line comes first, since there is no input to show.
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
  std::string b64 = util::Base64Encode(jsonList({path}));
  std::string broken;
  for (std::size_t i = 0; i < b64.size(); ++i) {
    broken += b64[i];
    // A break follows every fifth character, and the two kinds alternate: after index 4 a bare
    // newline, after index 9 a carriage return with newline. Groups of five don't line up with
    // Base64's groups of four, so breaks also fall inside those groups.
    if (i % 5 == 4) broken += i % 2 ? "\r\n" : "\n";
  }
  // A lone carriage return at the end must be skipped as well.
  broken += "\r";
  EXPECT_EQ(withoutTimes(handleOK(broken)), "[{\"path\":\"" + path +
                                                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{"
                                                "\"sizeInBytes\":3,\"created\":T,\"lastModified\":T,\"lastAccessed\":T}}]");
}

// Base64 is tried first, and text that decodes is not tried again as plain JSON. "null" is
// therefore not read as JSON null: its four letters decode to bytes starting with 0x9e. "[1]" has
// brackets, which are outside the Base64 alphabet, so it is read as it stands.
TEST_F(CommandTest, UnreadableTaskInputs) {
  const std::string decoded = "error occurred while unmarshaling file paths from decoded task input: ";
  const std::string plain = "error occurred while unmarshaling file paths from plain task input: ";
  // The JSON is 10 bytes long, so its Base64 form has 16 characters, two of them padding. Without
  // those, 14 remain, which is not a multiple of four.
  std::string noPad = util::Base64Encode("[\"C:\\\\x1\"]");
  // Without padding to strip, the last row would test an ordinary valid input.
  ASSERT_EQ(noPad.back(), '=');
  while (noPad.back() == '=') noPad.pop_back();
  struct Case {
    std::string input, message, error;
  } cases[] = {
      // Four Base64 characters: decoded first, and the bytes are no JSON.
      {"null", decoded, "json: invalid character byte 0x9e looking for a value at offset 0"},
      {"true", decoded, "json: invalid character byte 0xb6 looking for a value at offset 0"},
      {util::Base64Encode("[1]"), decoded, "json: cannot read a number as a path (element 0 at offset 1)"},
      {"[1]", plain, "json: cannot read a number as a path (element 0 at offset 1)"},
      {"[\"a\",{}]", plain, "json: cannot read an object as a path (element 1 at offset 5)"},
      // Missing padding: not Base64, so read as JSON.
      {noPad, plain, "json: invalid character 'W' looking for a value at offset 0"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, because the comparison below covers the whole log.
    log = std::make_shared<io::StringWriter>();
    logger::Get()->SetWriter(log);
    auto req = request(std::nullopt, c.input);
    auto [resp, err] = cmd->Handle(*req);
    ASSERT_NE(err, nullptr) << c.input;
    EXPECT_EQ(err->Error(), c.error) << c.input;
    // The log says which reading failed, decoded or plain, while the returned error holds only the
    // JSON message. No reply line follows.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "txn-1 command.cpp:N: INFO   received request body: " + c.input,
                           "txn-1 command.cpp:N: ERROR  ErrProcessingTask " + c.message + c.error,
                       }));
  }
}

// --- entries -----------------------------------------------------------------

TEST_F(CommandTest, FilesDirectoriesAndDuplicates) {
  std::string empty = tmp / "empty.txt", dir = tmp / "emptydir", tree = tmp / "tree";
  ASSERT_TRUE(WriteFile(empty, 0));
  ASSERT_TRUE(MakeDir(dir));
  ASSERT_TRUE(MakeDir(tree));
  // Each file fills a decimal digit of its own: 1 + 20 + 300 + 4000 + 50000 = 54321. A file that
  // is missed or counted twice shows in the total.
  ASSERT_TRUE(WriteFile(tree + "/a", 1));
  ASSERT_TRUE(WriteFile(tree + "/b", 20));
  ASSERT_TRUE(WriteFile(tree + "/c", 300));
  ASSERT_TRUE(MakeDir(tree + "/sub"));
  ASSERT_TRUE(WriteFile(tree + "/sub/d", 4000));
  ASSERT_TRUE(WriteFile(tree + "/sub/e", 50000));
  std::string missing = tmp / "missing";

  // The tree is requested twice, and both entries must appear in request order; duplicates are not
  // merged.
  std::string body = handleOK(jsonList({empty, dir, tree, missing, tree}));
  // The size covers the whole tree, but the counts cover only its direct children: a, b and c as
  // files and sub as the one directory, without d and e.
  const std::string treeJSON = "{\"path\":\"" + tree +
                               "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                               "\"sizeInBytes\":54321,\"created\":T,\"lastModified\":T,\"lastAccessed\":T,"
                               "\"fileCount\":3,\"dirCount\":1}}";
  // A size of 0 is written out, while zero counts and a false isDirectory are left out. The empty
  // directory reports 0 and not the size of its own directory record.
  EXPECT_EQ(withoutTimes(body),
            "[{\"path\":\"" + empty +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":0,\"created\":T,"
                "\"lastModified\":T,\"lastAccessed\":T}},"
                "{\"path\":\"" + dir +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":0,\"created\":T,\"lastModified\":T,\"lastAccessed\":T}}," +
                treeJSON + ",{\"path\":\"" + missing + "\",\"exists\":false,\"platform\":\"windows\"}," + treeJSON +
                "]");
}

TEST_F(CommandTest, TimesAreTheStatusTimesInUTC) {
  std::string f = tmp / "f";
  ASSERT_TRUE(WriteFile(f, 1));
  // utimensat takes the access time first and the modification time second, the reverse of their
  // order in the JSON. 120,000,000 ns is printed as ".12" without trailing zeros, and the whole
  // second has no fraction at all.
  struct timespec ts[2] = {{1700000000, 120000000}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
  std::string body = handleOK(jsonList({f}));
  EXPECT_NE(body.find("\"lastModified\":\"2000-01-01T00:00:00Z\",\"lastAccessed\":\"2023-11-14T22:13:20.12Z\"}"),
            std::string::npos)
      << body;
  // The creation time can't be set through this call, so only its form is checked.
  EXPECT_NE(withoutTimes(body).find("\"created\":T,"), std::string::npos) << body;
}

TEST_F(CommandTest, EnvironmentReferenceIsExaminedButNotReported) {
  std::string tree = tmp / "tree";
  ASSERT_TRUE(MakeDir(tree));
  ASSERT_TRUE(WriteFile(tree + "/a", 11));
  ASSERT_TRUE(MakeDir(tree + "/s"));
  ::setenv("FSA_CMD_ROOT", tmp.path().c_str(), 1);
  ::unsetenv("FSA_CMD_UNSET");
  // Both reference styles, %NAME% and $NAME, are expanded to find the tree. A reference to an
  // unset variable stays in the path as literal text, so that path does not exist.
  std::string body = handleOK(jsonList({"%FSA_CMD_ROOT%/tree", "$FSA_CMD_ROOT/tree", "%FSA_CMD_UNSET%/tree"}));
  ::unsetenv("FSA_CMD_ROOT");
  // Shared by the two references that resolve: both reach the same tree and differ only in the
  // path they report, which is the one requested.
  const std::string attrs =
      "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,\"sizeInBytes\":11,"
      "\"created\":T,\"lastModified\":T,\"lastAccessed\":T,\"fileCount\":1,\"dirCount\":1}}";
  EXPECT_EQ(withoutTimes(body), "[{\"path\":\"%FSA_CMD_ROOT%/tree" + attrs + ",{\"path\":\"$FSA_CMD_ROOT/tree" +
                                    attrs +
                                    ",{\"path\":\"%FSA_CMD_UNSET%/tree\",\"exists\":false,\"platform\":\"windows\"}]");
  // The unexpanded path is what was examined.
  EXPECT_NE(log->str().find("target file or directory: %FSA_CMD_UNSET%/tree, was not founded with error: stat "
                            "%FSA_CMD_UNSET%/tree: No such file or directory"),
            std::string::npos);
}

TEST_F(CommandTest, LinksToDirectories) {
  std::string target = tmp / "target";
  ASSERT_TRUE(MakeDir(target));
  // Large enough that following a link by mistake would change the total plainly.
  ASSERT_TRUE(WriteFile(target + "/big", 100000));
  ASSERT_TRUE(MakeDir(target + "/inner"));
  std::string tree = tmp / "tree";
  ASSERT_TRUE(MakeDir(tree));
  ASSERT_TRUE(WriteFile(tree + "/f", 5));
  ASSERT_EQ(::symlink(target.c_str(), (tree + "/link").c_str()), 0);
  std::string link = tmp / "link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // On POSIX systems the size of a symbolic link is the length of the path it holds.
  const std::string linkSize = std::to_string(target.size());

  // Size and counts treat a requested link differently. The size stays at the link itself, but the
  // counts open it and see the target's children, big and inner. A link inside the tree is not
  // followed at all: it counts as a second file next to f and adds its own length to the 5 bytes.
  std::string body = handleOK(jsonList({link, tree}));
  EXPECT_EQ(withoutTimes(body),
            // The requested link: a directory, the link's own size, the target's children.
            "[{\"path\":\"" + link +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":" + linkSize +
                ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T,\"fileCount\":1,\"dirCount\":1}},"
                // A link inside: one more file, nothing of its target.
                "{\"path\":\"" + tree +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":" + std::to_string(5 + target.size()) +
                ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T,\"fileCount\":2}}]");
}

TEST_F(CommandTest, UnreadableDirectories) {
  std::string tree = tmp / "tree";
  ASSERT_TRUE(MakeDir(tree));
  ASSERT_TRUE(WriteFile(tree + "/a", 5));
  // Mode 0 takes away all access, so reading this directory fails for a user without special
  // rights.
  ASSERT_TRUE(MakeDir(tree + "/locked", 0));
  std::string link = tmp / "link";
  ASSERT_EQ(::symlink((tree + "/locked").c_str(), link.c_str()), 0);
  struct stat st;
  // Taken after the tree is complete, since a directory's own size can change as entries are
  // added.
  ASSERT_EQ(::stat(tree.c_str(), &st), 0);

  // Root can read directories whatever their mode, so that right has to be given up for the
  // request. This comes after the tree is built, and the test is skipped where it isn't possible.
  fstree::NoPermissionOverride guard;
  if (!guard.ok()) GTEST_SKIP() << "cannot drop the capabilities that let root read any directory";
  // Neither failure fails the request: both entries are still returned, just with fewer
  // attributes. The 7 in the expected size is the length of "/locked", since the link holds the
  // tree's path plus that suffix.
  std::string body = handleOK(jsonList({tree, link}));
  EXPECT_EQ(withoutTimes(body),
            // The walk fails: the directory's own size, no counts.
            "[{\"path\":\"" + tree +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":" + std::to_string(st.st_size) +
                ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T}},"
                // The walk sees only the link; the count cannot open the target.
                "{\"path\":\"" + link +
                "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"isDirectory\":true,"
                "\"sizeInBytes\":" + std::to_string(tree.size() + 7) +
                ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T}}]");
  std::vector<std::string> got = lines();
  // Fatal because of the indexing below. The first line is the received input and the last the
  // reply, which leaves three for the errors.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1], "txn-1 command.cpp:N: ERROR  ErrProcessingTask gathering size for directory: " + tree +
                        ", with error: open " + tree + "/locked: Permission denied");
  EXPECT_EQ(got[2], "txn-1 command.cpp:N: ERROR  ErrFetchingData Error while opening the directory");
  EXPECT_EQ(got[3], "txn-1 command.cpp:N: ERROR  ErrFetchingData Error while getting file count; error: open " +
                        link + ": Permission denied");
}

TEST_F(CommandTest, PathsThatCannotBeExamined) {
  // A regular file used as a directory in the path below, which makes the lookup fail in another
  // way than a missing name.
  std::string file = tmp / "file";
  ASSERT_TRUE(WriteFile(file, 1));
  std::vector<std::string> paths = {
      "",
      file + "/below",
      tmp / std::string(5000, 'x'),
      tmp / "bad\xff\xfe",
      std::string("C:\\Windows\\<&>\"name\"\xe2\x80\xa8"),
  };
  std::string body = handleOK(jsonList(paths));
  EXPECT_EQ(body, "[{\"path\":\"\",\"exists\":false,\"platform\":\"windows\"},"
                  "{\"path\":\"" + file + "/below\",\"exists\":false,\"platform\":\"windows\"},"
                  "{\"path\":\"" + (tmp / std::string(5000, 'x')) + "\",\"exists\":false,\"platform\":\"windows\"},"
                  "{\"path\":\"" + tmp.path() + "/bad\xEF\xBF\xBD\xEF\xBF\xBD\",\"exists\":false,"
                  "\"platform\":\"windows\"},"
                  "{\"path\":\"C:\\\\Windows\\\\\\u003c\\u0026\\u003e\\\"name\\\"\\u2028\",\"exists\":false,"
                  "\"platform\":\"windows\"}]");
  // A NUL inside a path must not name the part before it.
  body = handleOK("[\"" + file + "\\u0000/x\"]");
  // The part before the NUL is a file that does exist, so a path cut there would be reported with
  // exists true.
  EXPECT_EQ(body, "[{\"path\":\"" + file + "\\u0000/x\",\"exists\":false,\"platform\":\"windows\"}]");
}

}  // namespace

namespace {

TEST_F(CommandTest, LargeRequests) {
  // 100,000 paths: one entry each, in order.
  std::string file = tmp / "f";
  ASSERT_TRUE(WriteFile(file, 2));
  std::vector<std::string> paths;
  // Odd numbers repeat the one real file and even numbers get a missing name of their own, so
  // m99998 is the last missing entry.
  for (int i = 0; i < 100000; ++i) paths.push_back(i % 2 ? file : tmp / ("m" + std::to_string(i)));
  std::string body = handleOK(jsonList(paths));
  std::size_t entries = 0;
  // Counts entries by their opening text. Moving on by one character is enough, because that text
  // can't overlap itself.
  for (std::size_t at = body.find("{\"path\":"); at != std::string::npos; at = body.find("{\"path\":", at + 1)) ++entries;
  EXPECT_EQ(entries, 100000u);
  EXPECT_NE(body.find("{\"path\":\"" + tmp.path() + "/m99998\",\"exists\":false"), std::string::npos);

  // One path of 1 MiB full of would-be references, Base64-encoded.
  std::string big;
  while (big.size() < (1u << 20)) big += "%%a$-100%\\";
  // The appended piece has 10 characters, one of them a backslash, which JSON doubles. The reply
  // therefore grows by a tenth of the path: 104,858 pieces give 1,048,580 characters plus 104,858.
  // None of the percent or dollar signs may be expanded, or the length would change.
  body = handleOK(util::Base64Encode(jsonList({big})));
  // sizeof counts the terminating NUL of the literal, hence the - 1.
  EXPECT_EQ(body.size(), big.size() + big.size() / 10 + sizeof "[{\"path\":\"\",\"exists\":false,\"platform\":\"windows\"}]" - 1);
}

}  // namespace

#else
// Windows build: these tests make their trees with POSIX calls
// (tests/unit/fs/fstree.h). There the command runs end to end under Wine
// in tests/e2e (trees, references, versions, error replies).
#include <gtest/gtest.h>
// Stands in for the tests above, so that a Windows run reports a skip with its reason instead of
// showing nothing. The name CommandTest is free here because the fixture class is compiled only in
// the other branch.
TEST(CommandTest, TreesMadeWithPosixCalls) {
  GTEST_SKIP() << "trees made with POSIX calls; on Windows tests/e2e covers the command";
}
#endif

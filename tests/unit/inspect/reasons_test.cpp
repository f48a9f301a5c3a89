// The opt-in reasons over the in-memory file system, on every build: why an
// entry does not exist (with the codes each system reports), and a size
// walk that goes on past what it cannot read. Off, the replies are those of
// command_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "os/path.h"
#include "os/path_failure.h"
#include "unit/inspect/command_fixture.h"
#include "unit/inspect/fake_file_system.h"

#include "support/environment.h"

namespace {

using commandtest::jsonList;

class Reasons : public commandtest::FakeCommandFixture {
 protected:
  void reasons(bool on) {
    auto cfg = std::make_shared<config::FileSystemPluginConfig>(*cmd->cfg);
    cfg->ReasonsOn = on;
    cmd->cfg = cfg;
  }
  static std::string missing(const std::string& path, const std::string& reason) {
    return "[{\"path\":\"" + path + "\",\"exists\":false,\"platform\":\"windows\"" +
           (reason.empty() ? "" : ",\"reason\":\"" + reason + "\"") + "}]";
  }
};

// The status errors each system gives, as its side classifies them.
TEST_F(Reasons, AnEntryThatDoesNotExistSaysWhy) {
  struct Case {
    const char* name;
    os::PathFailure failure;
    const char* reason;
  };
  const Case cases[] = {
      {"Windows: sharing violation (a locked system file)", os::PathFailureOfWin32(32), "accessDenied"},
      {"Windows: access denied", os::PathFailureOfWin32(5), "accessDenied"},
      {"Windows: cannot access (an app alias)", os::PathFailureOfWin32(1920), "accessDenied"},
      {"Windows: path not found", os::PathFailureOfWin32(3), "notFound"},
      {"Windows: network path not found", os::PathFailureOfWin32(53), "notFound"},
      {"Windows: invalid name", os::PathFailureOfWin32(123), "invalidPath"},
      {"Windows: name too long", os::PathFailureOfWin32(206), "tooLong"},
      {"Windows: device not ready", os::PathFailureOfWin32(21), "ioError"},
      {"POSIX: permission denied", os::PathFailureOfErrno(EACCES), "accessDenied"},
      {"POSIX: not a directory", os::PathFailureOfErrno(ENOTDIR), "notFound"},
      {"POSIX: a NUL inside", os::PathFailureOfErrno(EINVAL), "invalidPath"},
      {"POSIX: name too long", os::PathFailureOfErrno(ENAMETOOLONG), "tooLong"},
      {"POSIX: I/O error", os::PathFailureOfErrno(EIO), "ioError"},
      {"POSIX: a loop of links", os::PathFailureOfErrno(ELOOP), "ioError"},
  };
  const std::string path = "/fake/entry";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeFiles().nodes.clear();
    fakeFiles().File(path, 1).statError = base::NewKindError(c.failure, "stat " + path + ": the system's text");
    reasons(false);
    EXPECT_EQ(handleOK(jsonList({path})), missing(path, ""));
    reasons(true);
    EXPECT_EQ(handleOK(jsonList({path})), missing(path, c.reason));
    // The system's text stays in the log.
    const std::vector<std::string> ls = lines();
    EXPECT_NE(std::find(ls.begin(), ls.end(),
                        "txn-1 command.cpp:N: DEBUG  target file or directory: " + path +
                            ", was not founded with error: stat " + path + ": the system's text"),
              ls.end());
  }
  // Not there at all; an error of no known kind is an I/O error.
  fakeFiles().nodes.clear();
  EXPECT_EQ(handleOK(jsonList({path})), missing(path, "notFound"));
  fakeFiles().File(path, 1).statError = base::NewError("stat: something else");
  EXPECT_EQ(handleOK(jsonList({path})), missing(path, "ioError"));
}

TEST_F(Reasons, EnvironmentReferences) {
  ::unsetenv("FSA_T_NOPE");
  // Long enough that a few references pass the limit: the path stays
  // short enough for its log record to be whole on both systems.
  ::setenv("FSA_T_LONG", std::string(os::kMaxPathBytes / 8, 'v').c_str(), 1);
  reasons(true);
  // An unset variable is left in the path, which then is not found.
  const std::string unset = "%FSA_T_NOPE%/x";
  EXPECT_EQ(handleOK(jsonList({unset})), missing(unset, "unsetVariable"));
  // An expansion longer than any path is not built, nor examined.
  std::string refs;
  for (int i = 0; i < 9; ++i) refs += "$FSA_T_LONG/";
  fakeFiles().calls.clear();
  EXPECT_EQ(handleOK(jsonList({refs})), missing(refs, "tooLong"));
  EXPECT_TRUE(fakeFiles().calls.empty());
  const std::vector<std::string> ls = lines();
  EXPECT_NE(std::find(ls.begin(), ls.end(),
                      "txn-1 command.cpp:N: DEBUG  target file or directory: " + refs +
                          ", was not founded with error: the path with FSA_T_LONG expanded is longer than " +
                          std::to_string(os::kMaxPathBytes) + " bytes"),
            ls.end());
  reasons(false);
  EXPECT_EQ(handleOK(jsonList({refs, unset})),
            "[" + missing(refs, "").substr(1, missing(refs, "").size() - 2) + "," +
                missing(unset, "").substr(1, missing(unset, "").size() - 2) + "]");
  ::unsetenv("FSA_T_LONG");
}

TEST_F(Reasons, AWalkGoesOnPastWhatItCannotRead) {
  struct Case {
    const char* name;
    base::Error walkError;
    std::int64_t unreadable;
    os::CountFailure countFailure;
    std::string off, on;  // the attributes after "lastAccessed":T
  };
  const std::string dir = "/fake/dir";
  const auto denied = base::NewError("open /fake/dir/sub: Access is denied.");
  const Case cases[] = {
      {"everything read", nullptr, 0, os::CountFailure::None, ",\"fileCount\":3,\"dirCount\":2",
       ",\"fileCount\":3,\"dirCount\":2"},
      {"two folders not listed", denied, 2, os::CountFailure::None, "", ",\"fileCount\":3,\"dirCount\":2"},
      {"the walk broke off", denied, 0, os::CountFailure::None, "", ",\"fileCount\":3,\"dirCount\":2"},
      {"children not counted", nullptr, 0, os::CountFailure::Open, "", ",\"countStatus\":\"unreadable\""},
      {"the folder itself not listed", denied, 1, os::CountFailure::Open, "", ",\"countStatus\":\"unreadable\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeFiles().nodes.clear();
    fake::Node& n = fakeFiles().Dir(dir, 321, 3, 2);
    n.walkError = c.walkError;
    n.unreadable = c.unreadable;
    n.unreadableBytes = 1000;
    n.countFailure = c.countFailure;
    n.countError = base::NewError("list failed");
    const std::string head = "[{\"path\":\"" + dir + "\",\"exists\":true,\"platform\":\"windows\",\"attributes\":"
                             "{\"isDirectory\":true,\"sizeInBytes\":";
    const std::string times = ",\"created\":T,\"lastModified\":T,\"lastAccessed\":T";
    reasons(false);
    EXPECT_EQ(withoutTimes(handleOK(jsonList({dir}))),
              head + (c.walkError ? "4096" : "321") + times + (c.walkError ? "" : c.off) + "}}]");
    reasons(true);
    const std::string size = c.walkError ? "1321,\"sizeStatus\":\"partial\",\"unreadable\":" +
                                               std::to_string(c.unreadable > 0 ? c.unreadable : 1)
                                         : "1321";
    EXPECT_EQ(withoutTimes(handleOK(jsonList({dir}))), head + size + times + c.on + "}}]");
    EXPECT_EQ(fakeFiles().calls[fakeFiles().calls.size() - 2], "walk on " + dir);
  }
}

}  // namespace

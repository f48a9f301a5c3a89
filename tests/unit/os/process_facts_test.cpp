/*
 * Checks how the process name and invocation path are derived from argument zero, and when the
 * host name falls back to the caller's default. The path cases share the program path held by the
 * os functions, so each one sets it before reading both results.
 */
#include "os/process_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/environment.h"

namespace {

TEST(Process, NameAndInvocationPathFromArgumentZero) {
  struct Case {
    std::string argv0, name, dir;
  };
  // The folder is worked out from the text alone: "./bin/../sbin/plugin" gives "sbin", and a path
  // without a folder gives ".".
  std::vector<Case> cases = {
      {"/usr/local/bin/plugin", "plugin", "/usr/local/bin"},
      {"plugin", "plugin", "."},
      {"./plugin", "plugin", "."},
      {"bin/plugin.exe", "plugin.exe", "bin"},
      {"./bin/../sbin/plugin", "plugin", "sbin"},
      {"/plugin", "plugin", "/"},
      {"a//plugin", "plugin", "a"},
      {"", "", "."},
  };
#ifdef _WIN32
  cases.push_back({"C:\\Program Files\\x\\plugin.exe", "plugin.exe", "C:\\Program Files\\x"});
  // A drive root keeps its backslash, because "C:" alone names the drive's current folder.
  cases.push_back({"C:\\plugin.exe", "plugin.exe", "C:\\"});
  cases.push_back({"dir/sub\\plugin.exe", "plugin.exe", "dir\\sub"});
#else
  // A backslash is an ordinary character of a POSIX file name.
  cases.push_back({"dir\\plugin", "dir\\plugin", "."});
#endif
  for (const Case& c : cases) {
    os::SetProgramPath(c.argv0);
    std::string dir = c.dir;
#ifdef _WIN32
    // The folder is given in the platform's form.
    std::replace(dir.begin(), dir.end(), '/', '\\');
#endif
    EXPECT_EQ(os::ProcessName(), c.name) << c.argv0;
    EXPECT_EQ(os::InvocationPath(), dir) << c.argv0;
  }
}

TEST(Process, HostnameIsTheSystemsNameOrTheDefault) {
  // The machine's own answer picks the branch, and an empty name counts as none.
  std::optional<std::string> sys = os::Hostname();
  std::string got = os::Hostname("fallback");
  if (sys && !sys->empty()) {
    EXPECT_EQ(got, *sys);
    // Stored: a different default no longer matters.
    EXPECT_EQ(os::Hostname("other"), *sys);
  } else {
    EXPECT_EQ(got, "fallback");
  }
}

}  // namespace

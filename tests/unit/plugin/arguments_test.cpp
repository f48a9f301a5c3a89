/*
 * Checks how a service's start-up paths come out of an argument list: the config and log paths
 * from two positions the caller names, with defaults to fall back on, and the executable path from
 * the folder of argument 0. Each case takes a new object from newServiceInit, calls SetupOsArgs on
 * it and then reads the getters. The last test alone sets up one object twice.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "plugin/arguments.h"

namespace {

using Args = std::vector<std::string>;

struct SetupCase {
  const char* name;
  Args args;
  // Signed, so that a case can pass -1: a position outside the list on either side selects the
  // default.
  std::int64_t configIndex, logIndex;
  std::string wantConfig, wantLog;
};

TEST(ServiceInit, FreshInstanceIsEmpty) {
  auto s = plugin::newServiceInit();
  EXPECT_EQ(s->GetConfigPath(), "");
  EXPECT_EQ(s->GetLogFilePath(), "");
  EXPECT_EQ(s->GetExecutablePath(), "");
}

TEST(ServiceInit, PathsFromPositionsOrDefaults) {
  const SetupCase cases[] = {
      {"no arguments", {"prog"}, 1, 2, "def.json", "def.log"},
      {"both given", {"prog", "a.json", "b.log"}, 1, 2, "a.json", "b.log"},
      {"config only", {"prog", "a.json"}, 1, 2, "a.json", "def.log"},
      {"empty config keeps default", {"prog", "", "b.log"}, 1, 2, "def.json", "b.log"},
      {"empty log keeps default", {"prog", "a.json", ""}, 1, 2, "a.json", "def.log"},
      {"index past the end", {"prog", "a.json"}, 5, 6, "def.json", "def.log"},
      {"negative index names nothing", {"prog", "a.json"}, -1, -1, "def.json", "def.log"},
      {"index zero is the program", {"prog"}, 0, 0, "prog", "prog"},
      {"empty list", {}, 1, 2, "def.json", "def.log"},
  };
  for (const auto& c : cases) {
    auto s = plugin::newServiceInit();
    s->SetupOsArgs("def.json", "def.log", c.args, c.configIndex, c.logIndex);
    EXPECT_EQ(s->GetConfigPath(), c.wantConfig) << c.name;
    EXPECT_EQ(s->GetLogFilePath(), c.wantLog) << c.name;
  }
}

// The folder is cleaned as text: a//b/../c/prog gives a/c. A leading .. survives in a relative
// path, but nothing climbs above the root.
TEST(ServiceInit, ExecutablePathIsDirectoryOfArgumentZero) {
  struct {
    std::string argv0, want;
  } cases[] = {
      {"prog", "."},
      {"./prog", "."},
      {"/usr/bin/prog", "/usr/bin"},
      {"/prog", "/"},
      {"a//b/../c/prog", "a/c"},
      {"../x/prog", "../x"},
      {"a/../../prog", ".."},
      {"/../prog", "/"},
  };
  for (const auto& c : cases) {
    auto s = plugin::newServiceInit();
    s->SetupOsArgs("", "", {c.argv0}, 1, 2);
    std::string want = c.want;
#ifdef _WIN32
    // Windows build: the folder comes in the platform's form.
    std::replace(want.begin(), want.end(), '/', '\\');
#endif
    EXPECT_EQ(s->GetExecutablePath(), want) << c.argv0;
  }
  // An empty argument 0 leaves the path unset.
  auto s = plugin::newServiceInit();
  s->SetupOsArgs("", "", {""}, 1, 2);
  EXPECT_EQ(s->GetExecutablePath(), "");
}

TEST(ServiceInit, SecondSetupReplacesFirst) {
  auto s = plugin::newServiceInit();
  s->SetupOsArgs("d1", "l1", {"/x/prog", "a.json", "b.log"}, 1, 2);
  // The shorter second list must leave nothing of the first, neither a.json nor the folder /x.
  s->SetupOsArgs("d2", "l2", {"prog"}, 1, 2);
  EXPECT_EQ(s->GetConfigPath(), "d2");
  EXPECT_EQ(s->GetLogFilePath(), "l2");
  EXPECT_EQ(s->GetExecutablePath(), ".");
}

}  // namespace

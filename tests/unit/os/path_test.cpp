// Lexical path operations: cleaning (used for the configuration path) and the
// folder of argument 0.
#include "os/path.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Compares os::CleanPath's result with a table of expected spellings, where ".." removes the name
// before it.
TEST(CleanPath, Lexically) {
  // With nothing left to remove, ".." stays in a relative path (a/../.. gives ..) but vanishes at
  // the root (/../a gives /a).
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"../a/../b", "../b"},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"///a///b///", "/a/b"},
      {"filesystem_agent_plugin_cfg.json", "filesystem_agent_plugin_cfg.json"},
      {"..a/.b/...", "..a/.b/..."},
  };
  for (const auto& [in, want] : cases) {
#ifdef _WIN32
    // Expected texts use forward slashes, so a copy is converted here: a/b becomes a\b. The input
    // keeps its slashes, which CleanPath must convert itself.
    std::string w = want;
    for (char& c : w) {
      if (c == '/') c = '\\';
    }
    EXPECT_EQ(os::CleanPath(in), w) << in;
#else
    EXPECT_EQ(os::CleanPath(in), want) << in;
#endif
  }
}

}  // namespace

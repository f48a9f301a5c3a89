// The plugin's frame as plugin::NewFrame sets it up from the build description.
#include <gtest/gtest.h>

#include "plugin/frame.h"

namespace {

// Builds frames from one fixed description and checks the settings taken from it, the help name
// cut from argument zero, and which action a command line reaches. The first two tests can pass
// nullptr actions because they never call Run. The last one records calls in captured locals that
// its three runs share, so the order of those runs matters.
plugin::StringFileInfo info() {
  plugin::StringFileInfo i;
  i.Description = "Inspects files";
  i.Copyright = "(c) us";
  i.Filename = "plugin.exe";
  i.ProductVersion = "4.5.6";
  i.ProductName = "Plugin Product";
  return i;
}

TEST(PluginFrame, SettingsComeFromTheBuildDescription) {
  cli::App a = plugin::NewFrame(info(), "/opt/x/my-plugin", nullptr, nullptr);
  EXPECT_EQ(a.Name, "plugin.exe");
  EXPECT_EQ(a.Usage, "Inspects files");
  EXPECT_EQ(a.Version, "4.5.6");
  EXPECT_EQ(a.Copyright, "(c) us");
  EXPECT_EQ(a.HelpName, "my-plugin");
  EXPECT_FALSE(a.HideHelp);
  EXPECT_FALSE(a.HideHelpCommand);
  EXPECT_FALSE(a.HideVersion);
  ASSERT_EQ(a.Commands.size(), 1u);
  const cli::Command& c = a.Commands[0];
  EXPECT_EQ(c.Name, "Version");
  EXPECT_EQ(c.Aliases, std::vector<std::string>{"Version"});
  EXPECT_EQ(c.Usage, "Binary Version Information");
  EXPECT_EQ(c.Category, "Plugin Product");
  EXPECT_NE(a.Writer, nullptr);
}

// The root path "/" must give an empty name, not "/" itself.
TEST(PluginFrame, HelpNameIsLastElementOfArgumentZero) {
  for (auto [argv0, want] : std::vector<std::pair<std::string, std::string>>{
           {"plugin", "plugin"}, {"./dir/plugin", "plugin"}, {"", ""}, {"/", ""}}) {
    EXPECT_EQ(plugin::NewFrame(info(), argv0, nullptr, nullptr).HelpName, want) << argv0;
  }
}

TEST(PluginFrame, ActionsRunWithWhatTheFrameLeaves) {
  std::vector<std::string> got;
  int versions = 0;
  const base::Error fail = base::NewError("ReadConfigFromJSON");
  cli::App a = plugin::NewFrame(
      info(), "p",
      [&](const std::vector<std::string>& rest) {
        got = rest;
        return fail;
      },
      [&] {
        ++versions;
        return base::Error();
      });
  auto out = std::make_shared<base::StringWriter>();
  a.Writer = out;

  // The "--" is consumed, so only the two file names reach the action, whose error Run returns.
  EXPECT_EQ(a.Run({"p", "--", "a.json", "b.log"}), fail);
  EXPECT_EQ(got, (std::vector<std::string>{"a.json", "b.log"}));
  EXPECT_EQ(versions, 0);

  // Without this reset, the names left by the first run would fail the emptiness check below.
  got.clear();
  EXPECT_EQ(a.Run({"p", "Version", "x"}), nullptr);
  EXPECT_EQ(versions, 1);
  EXPECT_TRUE(got.empty());
  // Still empty here, so the exact match below sees only what "-v" prints.
  EXPECT_EQ(out->str(), "");

  EXPECT_EQ(a.Run({"p", "-v"}), nullptr);
  EXPECT_EQ(out->str(), "plugin.exe version 4.5.6\n");
}

}  // namespace

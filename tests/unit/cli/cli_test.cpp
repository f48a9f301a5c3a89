/*
 * Checks how the command-line frame App parses options, chooses between a command and the default
 * action, and what it writes. Fixture builds an App that writes to a StringWriter and whose
 * actions note their name and arguments; a test runs an argument list and then compares the
 * returned error, the output and those notes. The table tests build a new Fixture for each row, so
 * nothing from one run reaches the next. kHelp is the whole help text of that App and serves both
 * the help requests and the usage errors.
 */
#include <gtest/gtest.h>

#include "cli/cli.h"

namespace {

using cli::App;
using cli::Context;
using Args = std::vector<std::string>;

// A frame like the plugin's, recording which action ran with what.
struct Fixture {
  std::shared_ptr<base::StringWriter> out = std::make_shared<base::StringWriter>();
  // Stays empty when no action ran, which is how the help, version and usage tests see that the
  // run ended early.
  std::string ran;
  Args gotArgs;
  // Both actions read this when they are called, so a test can set it after the Fixture is built.
  base::Error actionErr;
  App app;

  // The actions capture this, so a Fixture has to stay where it was built: the actions of a copy
  // would still write into the first object.
  Fixture() {
    app.Name = "plugin.exe";
    app.HelpName = "plugin";
    app.Usage = "Inspects files";
    app.Version = "1.2.3";
    app.Copyright = "(c) us";
    app.Writer = out;
    // The name is also given as the second name, hence "Version, Version" in the help text. The
    // fourth text is the category heading the command is listed under.
    app.Commands.push_back({"Version", {"Version"}, "Binary Version Information", "Plugin Product",
                            [this](const Context& c) {
                              ran = "Version";
                              gotArgs = c.args;
                              return actionErr;
                            }});
    app.Action = [this](const Context& c) {
      ran = "default";
      gotArgs = c.args;
      return actionErr;
    };
  }
};

const char* const kHelp =
    "NAME:\n"
    "   plugin.exe - Inspects files\n"
    "\n"
    "USAGE:\n"
    "   plugin [global options] command [command options] [arguments...]\n"
    "\n"
    "VERSION:\n"
    "   1.2.3\n"
    "\n"
    "COMMANDS:\n"
    "   help, h           Shows a list of commands or help for one command\n"
    "\n"
    "   Plugin Product:\n"
    "     Version, Version  Binary Version Information\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --help, -h     show help\n"
    "   --version, -v  print the version\n"
    "\n"
    "COPYRIGHT:\n"
    "   (c) us\n";

TEST(Frame, HelpText) {
  Fixture f;
  EXPECT_EQ(f.app.HelpText(), kHelp);
}

TEST(Frame, HelpAndVersionRequestsEndTheRun) {
  // Options are parsed to the end before one takes effect, and the last value given counts: "-h
  // -h=false -v" leaves help off and prints the version.
  const struct {
    Args args;
    std::string want;
  } cases[] = {
      {{"p", "-h"}, kHelp},
      {{"p", "--help"}, kHelp},
      {{"p", "-help"}, kHelp},
      {{"p", "--h"}, kHelp},
      {{"p", "-h=true"}, kHelp},
      {{"p", "help"}, kHelp},
      {{"p", "h"}, kHelp},
      {{"p", "-v"}, "plugin.exe version 1.2.3\n"},
      {{"p", "--version"}, "plugin.exe version 1.2.3\n"},
      {{"p", "-version", "a.json"}, "plugin.exe version 1.2.3\n"},
      // help wins over version, whatever the order
      {{"p", "-v", "-h"}, kHelp},
      // an option switched off again
      {{"p", "-h", "-h=false", "-v"}, "plugin.exe version 1.2.3\n"},
  };
  // Each row has at least two arguments, so c.args[1] can label a failure; a shorter row would
  // read past the end.
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.app.Run(c.args), nullptr) << c.args[1];
    EXPECT_EQ(f.out->str(), c.want) << c.args[1];
    EXPECT_EQ(f.ran, "") << c.args[1];
  }
}

TEST(Frame, UsageErrors) {
  // An undefined option is reported with one dash however it was typed ("--nope" gives "-nope"),
  // while a syntax error quotes the argument unchanged. A bad option also beats an earlier "-h".
  const struct {
    Args args;
    std::string reason;
  } cases[] = {
      {{"p", "-x"}, "flag provided but not defined: -x"},
      {{"p", "--nope", "a.json"}, "flag provided but not defined: -nope"},
      {{"p", "-Version"}, "flag provided but not defined: -Version"},
      {{"p", "-h", "-x"}, "flag provided but not defined: -x"},
      {{"p", "---h"}, "bad flag syntax: ---h"},
      {{"p", "-=1"}, "bad flag syntax: -=1"},
      {{"p", "-h=maybe"}, "invalid boolean value \"maybe\" for -h: parse error"},
  };
  for (const auto& c : cases) {
    Fixture f;
    base::Error err = f.app.Run(c.args);
    ASSERT_NE(err, nullptr) << c.args[1];
    EXPECT_EQ(err->Error(), c.reason);
    EXPECT_EQ(f.out->str(), "Incorrect Usage. " + c.reason + "\n\n" + kHelp);
    EXPECT_EQ(f.ran, "");
  }
}

TEST(Frame, CommandsAndDefaultAction) {
  // The first argument is the program name and is dropped, so {} and {"p"} both reach the default
  // action with nothing. A command's name is taken off as well, but options after it are passed
  // on: "Version -h" hands {"-h"} to the command.
  const struct {
    Args args;
    std::string ran;
    Args rest;
  } cases[] = {
      {{"p"}, "default", {}},
      {{}, "default", {}},
      {{"p", "a.json", "b.log"}, "default", {"a.json", "b.log"}},
      {{"p", "version"}, "default", {"version"}},  // letter case counts
      {{"p", "VERSION"}, "default", {"VERSION"}},
      {{"p", "Help"}, "default", {"Help"}},
      {{"p", "Version"}, "Version", {}},
      {{"p", "Version", "-h"}, "Version", {"-h"}},
      {{"p", "", "b.log"}, "default", {"", "b.log"}},
      {{"p", "-", "x"}, "default", {"-", "x"}},
      // options stop at the first non-option and at "--"
      {{"p", "a.json", "-x"}, "default", {"a.json", "-x"}},
      {{"p", "--", "-h"}, "default", {"-h"}},
      {{"p", "--", "Version"}, "Version", {}},
      {{"p", "-h=false", "a.json"}, "default", {"a.json"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.app.Run(c.args), nullptr);
    // Two rows have no second argument, so the label must check the size first.
    EXPECT_EQ(f.ran, c.ran) << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(f.gotArgs, c.rest);
    EXPECT_EQ(f.out->str(), "");
  }
}

TEST(Frame, ActionErrorsComeBackUnchanged) {
  for (const Args& args : {Args{"p", "a.json"}, Args{"p", "Version"}}) {
    Fixture f;
    f.actionErr = base::NewError("ReadConfigFromJSON");
    EXPECT_EQ(f.app.Run(args), f.actionErr);
    EXPECT_EQ(f.out->str(), "");
  }
}

TEST(Frame, HelpCommandWithTopic) {
  Fixture f;
  EXPECT_EQ(f.app.Run({"p", "help", "Version"}), nullptr);
  EXPECT_EQ(f.out->str(),
            "NAME:\n   plugin Version - Binary Version Information\n\n"
            "USAGE:\n   plugin Version [arguments...]\n\n"
            "CATEGORY:\n   Plugin Product\n");
  EXPECT_EQ(f.ran, "");

  // A topic may be a second name: "h" finds the help command. That command has no category, so its
  // page has no CATEGORY section.
  Fixture g;
  EXPECT_EQ(g.app.Run({"p", "h", "h"}), nullptr);
  EXPECT_EQ(g.out->str(),
            "NAME:\n   plugin help - Shows a list of commands or help for one command\n\n"
            "USAGE:\n   plugin help [arguments...]\n");

  Fixture u;
  base::Error err = u.app.Run({"p", "help", "nosuch"});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "No help topic for 'nosuch'");
  EXPECT_EQ(u.ran, "");
}

TEST(Frame, EmptyTextsLeaveTheirSectionsOut) {
  App a;
  auto out = std::make_shared<base::StringWriter>();
  a.Writer = out;
  a.HelpName = "p";
  a.Commands.push_back({"Version", {"Version"}, "Binary Version Information", "", nullptr});
  EXPECT_EQ(a.Run({"p", "-v"}), nullptr);
  EXPECT_EQ(out->str(), " version \n");
  EXPECT_EQ(a.HelpText(),
            "NAME:\n   \n\n"
            "USAGE:\n   p [global options] command [command options] [arguments...]\n\n"
            "COMMANDS:\n"
            "   help, h           Shows a list of commands or help for one command\n"
            "   Version, Version  Binary Version Information\n\n"
            "GLOBAL OPTIONS:\n"
            "   --help, -h     show help\n"
            "   --version, -v  print the version\n");
}

}  // namespace

namespace {

// The descriptive texts are filled in only when the run shows them or runs
// a command, once; the default action runs without them.
TEST(Frame, DescribeOnlyWhenNeeded) {
  const struct {
    std::vector<std::string> args;
    int wantCalls;
  } cases[] = {
      {{"p", "a.json"}, 0}, {{"p"}, 0},          {{"p", "-h"}, 1},   {{"p", "-v"}, 1},
      {{"p", "-x"}, 1},     {{"p", "Version"}, 1}, {{"p", "help"}, 1}, {{"p", "h", "Version"}, 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    int calls = 0;
    // With the name emptied, "described" in the output can come only from Describe.
    f.app.Name.clear();
    f.app.Describe = [&calls](App& a) {
      ++calls;
      a.Name = "described";
    };
    (void)f.app.Run(c.args);
    EXPECT_EQ(calls, c.wantCalls) << c.args.back();
    // The count is tested first: the row {"p"} expects 0 calls and has no args[1] to read.
    if (c.wantCalls > 0 && c.args[1] != "Version" && c.args[1] != "h") {  // these show no frame name
      EXPECT_NE(f.out->str().find("described"), std::string::npos) << c.args.back();
    }
    if (c.wantCalls == 0) {
      EXPECT_EQ(f.app.Name, "");
    }
  }
}

}  // namespace

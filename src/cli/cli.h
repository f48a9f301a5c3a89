#pragma once
// A small command-line frame: global options read from the front of the
// argument list (one or two dashes, up to the first non-option or "--"),
// named commands, a default action, help and version output.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace cli {

class App;

// What an action sees: the frame and the arguments left to it.
struct Context {
  const App& app;
  std::vector<std::string> args;
};

using ActionFunc = std::function<base::Error(const Context&)>;

struct Command {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Usage;
  std::string Category;
  ActionFunc Action;

  bool HasName(const std::string& s) const;
};

class App {
 public:
  std::string Name;
  std::string HelpName;
  std::string Usage;
  std::string Version;
  std::string Copyright;
  std::vector<Command> Commands;
  // Runs when no option or command ends the run.
  ActionFunc Action;
  // Every piece of frame output goes here.
  std::shared_ptr<base::Writer> Writer;
  bool HideHelp = false;         // the help option
  bool HideHelpCommand = false;  // the help command
  bool HideVersion = false;      // the version option
  // Fills in the descriptive texts above when the run first needs them
  // (help, version line, usage error, a command); the default action never
  // does, so a plain run pays nothing for them. Called at most once.
  std::function<void(App&)> Describe;

  // Runs the frame over args (args[0] is the program). Errors of actions
  // come back unchanged; a usage error comes back as an error whose text is
  // the parser's reason.
  base::Error Run(const std::vector<std::string>& args);

  std::string HelpText() const;
  std::string CommandHelpText(const Command& c) const;
  std::string VersionLine() const;

 private:
  base::Error runHelpCommand(const Context& ctx) const;
  void write(const std::string& text) const;
  void describe();
};

}  // namespace cli

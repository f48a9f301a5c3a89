#pragma once
// The command-line frame of the plugin, set up from the build description:
// help, the version option, the "Version" command and a default action.
#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "plugin/build_description.h"
#include "base/error.h"

namespace plugin {

// The start-up action: takes the arguments the frame left over.
using Execute = std::function<base::Error(const std::vector<std::string>&)>;

// Sets the frame up from GetMetadata and runs it over args, the whole
// process argument list (argument 0 is the program); returns the frame's
// error (a usage error or the error of the action that ran).
Error Create(const std::vector<std::string>& args, Execute action);

// The frame Create runs: named from info, help name the last element of
// argv0, the "Version" command running versionAction, output to standard
// output.
cli::App NewFrame(const StringFileInfo& info, const std::string& argv0, Execute action,
                  std::function<Error()> versionAction);

}  // namespace plugin

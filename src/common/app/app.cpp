/*
 * Holds the process's argument list and builds the command-line frame that runs over it. SetArgs
 * has to come before Create, which takes both the program name and the arguments to parse from the
 * stored list. NewFrame fills the frame from the build description and wraps the caller's action,
 * and Create returns whatever error the run ends with.
 */
#include "common/app/app.h"

#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace app {
namespace {

// The local static is built on first use, so it works even during static initialisation. No lock
// guards it.
std::vector<std::string>& processArgs() {
  static std::vector<std::string> args;
  return args;
}

std::string lastElement(std::string_view p) {
#ifdef _WIN32
  const std::size_t cut = p.find_last_of("/\\");
#else
  const std::size_t cut = p.find_last_of('/');
#endif
  // "/usr/bin/tool" gives "tool". A path ending in a separator gives an empty name, for which the
  // help text falls back to Name.
  return std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

}  // namespace

void SetArgs(std::vector<std::string> args) { processArgs() = std::move(args); }

const std::vector<std::string>& GetArgs() { return processArgs(); }

cli::App NewFrame(const StringFileInfo& info, const std::string& argv0, Execute action,
                  std::function<Error()> versionAction) {
  cli::App a;
  a.Name = info.Filename;
  a.Usage = info.Description;
  a.Version = info.ProductVersion;
  a.Copyright = info.Copyright;
  a.HelpName = lastElement(argv0);
  a.Writer = platform::Stdout();
  a.Commands.push_back({"Version", {"Version"}, "Binary Version Information", info.ProductName,
                        [versionAction = std::move(versionAction)](const cli::Context&) {
                          return versionAction ? versionAction() : nullptr;
                        }});
  // Passes on only the arguments, not the frame; an empty action counts as success.
  a.Action = [action = std::move(action)](const cli::Context& ctx) { return action ? action(ctx.args) : nullptr; };
  return a;
}

Error Create(Execute action) {
  // A build description that could not be read still names the frame, with
  // empty texts; its error is not the run's.
  const Metadata& md = GetMetadata().first;
  const std::vector<std::string>& args = GetArgs();
  cli::App frame = NewFrame(md.StringFileInfo, args.empty() ? std::string() : args[0], std::move(action),
                            [] { return VersionAction(); });
  return frame.Run(args);
}

}  // namespace app

#include "plugin/frame.h"

#include <string_view>
#include <utility>

#include "os/process.h"
#include "os/path.h"

namespace plugin {
namespace {



void describeFrame(cli::App& a, const StringFileInfo& info) {
  a.Name = info.Filename;
  a.Usage = info.Description;
  a.Version = info.ProductVersion;
  a.Copyright = info.Copyright;
  for (auto& c : a.Commands)
    if (c.Name == "Version") c.Category = info.ProductName;
}

}  // namespace

cli::App NewFrame(const StringFileInfo& info, const std::string& argv0, Execute action,
                  std::function<Error()> versionAction) {
  cli::App a;
  a.HelpName = std::string(os::LastElement(argv0));
  a.Writer = os::Stdout();
  a.Commands.push_back({"Version", {"Version"}, "Binary Version Information", "",
                        [versionAction = std::move(versionAction)](const cli::Context&) {
                          return versionAction ? versionAction() : nullptr;
                        }});
  a.Action = [action = std::move(action)](const cli::Context& ctx) { return action ? action(ctx.args) : nullptr; };
  describeFrame(a, info);
  return a;
}

Error Create(const std::vector<std::string>& args, Execute action) {
  cli::App frame = NewFrame(StringFileInfo{}, args.empty() ? std::string() : args[0], std::move(action),
                            [] { return VersionAction(); });
  // The build description names the frame. Reading it is a good part of a
  // request's start-up work, and a request never shows those names, so it is
  // read only when the run prints or runs a command (help, version, usage
  // error, "Version"). A description that could not be read still names the
  // frame, with empty texts; its error is not the run's.
  frame.Describe = [](cli::App& a) { describeFrame(a, GetMetadata().first.StringFileInfo); };
  return frame.Run(args);
}

}  // namespace plugin

// The plugin's entry point: the process logger, the command-line frame and
// the start-up action that serves the one request of the process.
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/frame.h"
#include "plugin/arguments.h"
#include "base/error.h"
#include "log/log.h"
#include "os/program.h"
#include "plugin/dispatch.h"
#include "config/config.h"
#include "os/os.h"

namespace {

constexpr std::string_view kNilID = "00000000-0000-0000-0000-000000000000";

// Replaceable by initArgs before the start-up action reads them.
std::string defaultConfigPath = "filesystem_agent_plugin_cfg.json";
std::string defaultLogPath = "zvk_filesystem_agent_plugin.log";

// With more than five entries (argument 0 included) arguments 1 and 2 become
// the defaults, whatever they hold.
void initArgs(const std::vector<std::string>& args) {
  if (args.size() > 5) {
    defaultLogPath = args[2];
    defaultConfigPath = args[1];
  }
}

// The frame's default action; the arguments it leaves are not used: the
// paths come from fixed positions of the whole argument list.
exception::Error startup(const std::vector<std::string>& /*rest*/) {
  std::shared_ptr<clar::ServiceInit> si = clar::GetServiceInit();
  const std::vector<std::string>& args = app::GetArgs();
  initArgs(args);
  si->SetupOsArgs(defaultConfigPath, defaultLogPath, args, 1, 2);

  auto [cfg, err] = model::LoadConfig(si->GetConfigPath());
  if (err) return err;
  if (!cfg) return exception::NewError("ReadConfigFromJSON");

  handler::FileSystemPluginServer server;
  server.Cfg = cfg;
  server.Logger = logger::Get();
  server.Files = std::make_shared<platform::SystemFileSystem>();
  server.Process();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<std::string> args = platform::Args(argc, argv);
  util::SetProgramPath(args.empty() ? std::string_view() : std::string_view(args[0]));
  platform::InitProcess();

  logger::Config lc;
  lc.Name = "";  // registered under the process name
  lc.FileName = "";
  lc.MaxSize = 10;
  lc.MaxAge = 0;
  lc.MaxBackups = 5;
  lc.ServiceName = "FILESYSTEM-PLUGIN";
  lc.Filler = "";
  lc.LogLevel = logger::level::Info();
  lc.Destination = logger::destination::Stderr();
  lc.CallDepth = 0;
  auto [log, logErr] = logger::Create(std::move(lc));
  if (logErr) {
    (void)platform::Stdout()->Write(logErr->Error() + "\n");
    return 0;
  }

  app::SetArgs(std::move(args));
  // The exit status is 0 however the run ends: nothing thrown may reach the
  // runtime, which would abort. Out of memory is the one real case.
  try {
    if (exception::Error err = app::Create(startup)) {
      log->Error(kNilID, "ErrFetchingData", "Unable to process Request %+v", err);
    }
  } catch (const std::bad_alloc&) {
    log->Error(kNilID, "ErrFetchingData", "Unable to process Request: out of memory");
  } catch (...) {
    log->Error(kNilID, "ErrFetchingData", "Unable to process Request: unexpected failure");
  }
  // The reading task of a request the time limit gave up on may still be in
  // a read that ends now: static objects must not be destroyed under it.
  // Everything has been written through unbuffered descriptors.
  platform::ExitNow(0);
} catch (...) {
  // Before the process logger exists there is nowhere to say it.
  platform::ExitNow(0);
}

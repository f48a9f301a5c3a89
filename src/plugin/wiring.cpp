// Start-up wiring of the plugin server: the transport over the standard
// streams and the inspection command's one route.
#include <utility>

#include "http/server.h"
#include "inspect/command.h"
#include "plugin/dispatch.h"
#include "os/process.h"

namespace plugin {

void FileSystemPluginServer::Process(std::shared_ptr<base::Reader> in, std::shared_ptr<base::Writer> out) {
  // A read of standard input left pending at the deadline is ended, so that
  // the reply's write cannot wait for it.
  input = std::make_shared<DeadlineReader>(std::move(in), os::CancelStdinRead);
  server = http::NewServer(input, std::move(out));
  registerRoutes();
  handleRequest();
}

void FileSystemPluginServer::registerRoutes() {
  std::shared_ptr<inspect::Command> cmd = inspect::newCommand(Cfg, Logger, Files);
  auto route = std::make_shared<http::Route>();
  route->Path = Cfg->PluginPath.Command;
  route->Handle = [cmd](http::Request& req) { return cmd->Handle(req); };
  server->RegisterRoutes({std::move(route)});
}

}  // namespace plugin

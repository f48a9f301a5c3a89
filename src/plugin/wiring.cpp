// Start-up wiring of the plugin server: the transport over the standard
// streams and the inspection command's one route.
#include <utility>

#include "http/server.h"
#include "inspect/command.h"
#include "plugin/dispatch.h"
#include "os/os.h"

namespace handler {

void FileSystemPluginServer::Process() {
  input = std::make_shared<DeadlineReader>(platform::Stdin());
  server = http::NewServer(input, platform::Stdout());
  registerRoutes();
  handleRequest();
}

void FileSystemPluginServer::registerRoutes() {
  std::shared_ptr<Command> cmd = newCommand(Cfg, Logger, Files);
  auto route = std::make_shared<protocol::Route>();
  route->Path = Cfg->PluginPath.Command;
  route->Handle = [cmd](protocol::Request& req) { return cmd->Handle(req); };
  server->RegisterRoutes({std::move(route)});
}

}  // namespace handler

// Start-up wiring of the plugin server: the transport over the standard
// streams and the inspection command's one route.
#include <utility>

#include "common/plugin/protocol/http/server.h"
#include "handler/command.h"
#include "handler/handler.h"
#include "platform/platform.h"

namespace handler {

void FileSystemPluginServer::Process() {
  input = std::make_shared<DeadlineReader>(platform::Stdin());
  server = http::NewServer(input, platform::Stdout());
  registerRoutes();
  handleRequest();
}

void FileSystemPluginServer::registerRoutes() {
  std::shared_ptr<Command> cmd = newCommand(Cfg);
  auto route = std::make_shared<protocol::Route>();
  route->Path = Cfg->PluginPath.Command;
  route->Handle = [cmd](protocol::Request& req) { return cmd->Handle(req); };
  server->RegisterRoutes({std::move(route)});
}

}  // namespace handler

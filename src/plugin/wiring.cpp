// Start-up wiring of the plugin server: the transport over the standard
// streams and the inspection command's one route.
#include <utility>

#include "http/server.h"
#include "inspect/command.h"
#include "plugin/dispatch.h"
#include "os/os.h"

namespace handler {

void FileSystemPluginServer::Process(std::shared_ptr<io::Reader> in, std::shared_ptr<io::Writer> out) {
  input = std::make_shared<DeadlineReader>(std::move(in));
  server = http::NewServer(input, std::move(out));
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

#pragma once
// The plugin server: waits for the one request of the process under a time
// limit, hands it to its route's handler and writes exactly one reply.
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/message.h"
#include "logging/log.h"
#include "config/config.h"
#include "os/file_system.h"
#include "plugin/deadline_reader.h"

namespace plugin {

using logging::kNilTransactionID;

// Used when the configured time limit is empty or unreadable.
inline constexpr std::int64_t kDefaultRequestTimeoutNanos = 5'000'000'000;

class FileSystemPluginServer {
 public:
  std::shared_ptr<http::Server> server;           // the transport, routes registered
  std::shared_ptr<config::FileSystemPluginConfig> Cfg;  // RequestTimeout is read here
  std::shared_ptr<logging::Log> Logger;
  std::shared_ptr<os::FileSystem> Files;  // what the inspection command examines
  // The transport's input stream, when set: the request and its body must
  // come by the deadline of the time limit (without it, reads are not
  // bounded). Process sets it.
  std::shared_ptr<DeadlineReader> input;

  // Start-up wiring: transport over in and out (the standard streams), the inspection
  // command's route, then handleRequest.
  void Process(std::shared_ptr<base::Reader> in, std::shared_ptr<base::Writer> out);

  // Runs the one request of the process from the wait to the reply, on the
  // caller's task: the time limit is a deadline on the reads of `input`.
  void handleRequest();

  // The uniform error reply: two log lines, status, error code, "text/plain",
  // broker path "/errors", the error's detailed form as body.
  void sendErrorResponse(const std::string& transactionID, http::ResponseStatus status,
                         const base::Error& err);

 private:
  // Reads the request. A read that fails gets its error reply here, and
  // the result is empty; one that the deadline ended sets timedOut instead.
  std::unique_ptr<http::Request> receiveRequest(bool& timedOut);
  void registerRoutes();
};

}  // namespace plugin

// The plugin's entry point: the process logger, the command-line frame and
// the start-up action that serves the one request of the process.
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/frame.h"
#include "plugin/arguments.h"
#include "base/error.h"
#include "logging/log.h"
#include "logging/queued_writer.h"
#include "os/process_facts.h"
#include "plugin/dispatch.h"
#include "config/config.h"
#include "os/process.h"

namespace {

// How long the end of the process waits for log records that the agent has
// not read yet, once the reply is complete.
constexpr std::chrono::milliseconds kLogDrainGrace{5000};

// The reply's stream. Before its first byte the log may have to end: an
// agent that reads standard error to its end before it reads standard
// output waits for that end while the reply waits for room in its pipe.
// The log ends when the reply would wait for its reader, so that the
// records drain and the error stream closes while the reply waits; and
// before the reply when both streams are one, so that the reply follows
// the records whole. A failed send's record is then lost: its stream is
// closed, or it is the reply's own.
class replyStream final : public base::Writer {
 public:
  explicit replyStream(std::shared_ptr<logging::QueuedWriter> log) : log_(std::move(log)) {}
  base::Error Write(std::string_view data) override {
    if (!begun_) {
      begun_ = true;
      if (os::StdoutIsStderr()) {
        log_->End(os::CloseStderr);
        log_->Drain();
      } else {
        const os::TryWriteResult took = os::TryWriteStdout(data);
        data.remove_prefix(took.written);
        if (data.empty()) return nullptr;
        if (took.wouldWait) log_->End(os::CloseStderr);
      }
    }
    return os::Stdout()->Write(data);
  }

 private:
  std::shared_ptr<logging::QueuedWriter> log_;
  bool begun_ = false;  // one reply, from one thread
};

// With more than five entries (argument 0 included) arguments 1 and 2 become
// the defaults, whatever they hold.
void chooseDefaults(const std::vector<std::string>& args, std::string& configPath, std::string& logPath) {
  if (args.size() > 5) {
    logPath = args[2];
    configPath = args[1];
  }
}

// The frame's default action: the configuration, then the one request. The
// arguments the frame leaves are not used: the paths come from fixed
// positions of the whole argument list.
base::Error serve(const std::vector<std::string>& args, const std::shared_ptr<logging::Log>& log,
                       const std::shared_ptr<logging::QueuedWriter>& errorStream) {
  std::string configPath = "filesystem_agent_plugin_cfg.json";
  std::string logPath = "zvk_filesystem_agent_plugin.log";
  chooseDefaults(args, configPath, logPath);
  std::shared_ptr<plugin::ServiceInit> si = plugin::newServiceInit();
  si->SetupOsArgs(configPath, logPath, args, 1, 2);

  auto [cfg, err] = config::LoadConfig(si->GetConfigPath());
  if (err) return err;

  plugin::FileSystemPluginServer server;
  server.Cfg = cfg;
  server.Logger = log;
  server.Files = std::make_shared<os::SystemFileSystem>();
  server.Process(os::Stdin(), std::make_shared<replyStream>(errorStream));
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<std::string> args = os::Args(argc, argv);
  os::SetProgramPath(args.empty() ? std::string_view() : std::string_view(args[0]));
  os::InitProcess();

  logging::Config lc;
  lc.Name = "";  // registered under the process name
  lc.FileName = "";
  lc.MaxSize = 10;
  lc.MaxAge = 0;
  lc.MaxBackups = 5;
  lc.ServiceName = "FILESYSTEM-PLUGIN";
  lc.Filler = "";
  lc.LogLevel = logging::level::Info();
  lc.Destination = logging::destination::Stderr();
  lc.CallDepth = 0;
  base::Result<std::shared_ptr<logging::Log>> created = logging::Create(std::move(lc));
  if (!created.ok()) {
    // No reply can follow (the process ends here), so the text goes where
    // the agent reads the answer.
    (void)os::Stdout()->Write(created.error().Text() + "\n");
    os::ExitNow(0);
  }
  const std::shared_ptr<logging::Log> log = std::move(created).value();
  // No record waits for the agent to read standard error: one that the
  // stream does not take at once waits in a queue (see the end of this
  // function).
  const auto errorStream = std::make_shared<logging::QueuedWriter>(
      os::Stderr(), os::TryWriteStderr, logging::QueuedWriter::kDefaultMaxQueued,
      [log = log.get()](std::size_t dropped) {
        log->Warn(logging::kNilTransactionID, "%d log records dropped: standard error was not read fast enough",
                  dropped);
      },
      os::SharesDescriptorTable);
  log->SetWriter(errorStream);

  // The exit status is 0 however the run ends: nothing thrown may reach the
  // runtime, which would abort. Out of memory is the one real case.
  try {
    if (base::Error err = plugin::Create(args, [&](const std::vector<std::string>&) { return serve(args, log, errorStream); })) {
      log->Error(logging::kNilTransactionID, "ErrFetchingData", "Unable to process Request %+v", err);
    }
  } catch (const std::bad_alloc&) {
    log->Error(logging::kNilTransactionID, "ErrFetchingData", "Unable to process Request: out of memory");
  } catch (...) {
    log->Error(logging::kNilTransactionID, "ErrFetchingData", "Unable to process Request: unexpected failure");
  }
  // The reply is out. An agent that reads standard output to its end before
  // it turns to standard error now sees that end, while the queue still
  // feeds the error stream; one that never reads it gets the end of the
  // process after a grace, without the records left.
  os::CloseStdout();
  (void)errorStream->Flush(kLogDrainGrace);
  // Where standard input cannot be polled, a read the time limit gave up on
  // may still be pending on a helper task: static objects must not be
  // destroyed under it. Everything has been written through unbuffered
  // descriptors.
  os::ExitNow(0);
} catch (...) {
  // Before the process logger exists there is nowhere to say it.
  os::ExitNow(0);
}

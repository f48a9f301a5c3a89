#pragma once
// The inspection command: the plugin's one route handler. It takes the task
// input (a JSON list of paths, plain or Base64) from a request header or the
// body, expands one environment reference per path, examines every path and
// answers with the JSON list of entries.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/message.h"
#include "logging/log.h"
#include "os/signature.h"
#include "inspect/entry.h"
#include "inspect/envref.h"
#include "inspect/listing_cache.h"
#include "inspect/match_examiner.h"
#include "inspect/pattern.h"
#include "inspect/thread_crew.h"
#include "config/config.h"
#include "os/file_system.h"
#include "os/file_status.h"
#include "os/path_failure.h"

namespace inspect {

using base::Error;

// The header that carries the task input; when absent, the body does.
inline constexpr const char* kTaskInputHeader = "Quillmont-Plugin-Task-Input";
inline constexpr const char* kRequestIdHeader = "X-Request-Id";
// The platform every entry reports.
inline constexpr const char* kEntryPlatform = "windows";
// Spare bytes reserved behind a reply body, so that the transport can put
// the reply head in front of it without moving it to a new buffer.
inline constexpr std::size_t kReplyHeadRoom = 1024;

class Command {
 public:
  std::shared_ptr<const config::FileSystemPluginConfig> cfg;  // read only
  std::shared_ptr<logging::Log> logger;
  std::shared_ptr<os::FileSystem> fs;  // every path is examined through it
  std::string transactionID;  // of the request in progress
  unsigned hashThreads = 0;   // files hashed at once; 0: one per core
  unsigned matchThreads = 0;  // matches of a pattern examined at once; 0: one per core
  unsigned listThreads = 0;   // folders of a pattern listed at once, the search's own thread too; 0: one per core

  // The route handler: one entry per requested path, in request order. A
  // failed allocation fails the task with ErrProcessingTask.
  base::Result<std::unique_ptr<http::Response>> Handle(http::Request& request);

  // The task input text: the header's first value when the header is there
  // (the body is then not read), else the whole body.
  base::Result<std::string> extractTaskInput(http::Request& request);
  // The paths of the task input: Base64 of the JSON list when it decodes as
  // Base64, else the JSON list itself.
  base::Result<std::vector<std::string>> parseTaskInput(std::string_view text);
  // The success response carrying the entries' JSON array as its body.
  base::Result<std::unique_ptr<http::Response>> makeResponse(std::string json);

  // Fills entry from the path to examine. False when the path cannot be
  // examined or the size walk of a directory fails. The path's status goes
  // to status when given (valid when the entry exists).
  // failure, when given, gets why the status could not be taken.
  bool gatherFileMetaData(const std::string& path, inspect::Entry& entry, os::FileStatus* status = nullptr,
                          os::PathFailure* failure = nullptr);
  // Fills entry for a requested path: expanded into expanded when it holds
  // a set environment reference. Returns the path examined (requested or
  // expanded); with reasons, an entry that does not exist says why.
  const std::string& gatherEntry(const EnvRefPattern& pattern, const std::string& requested, std::string& expanded,
                                 inspect::Entry& entry, os::FileStatus* status = nullptr);
  bool reasons() const { return cfg && cfg->ReasonsOn; }
  // Direct children of a directory, or the error of the count.
  base::Result<os::ChildCounts> getFileAndDirCount(const std::string& path);

 private:
  // Completes a match's entry once it is filled (the hashes, when asked for).
  using FinishMatch = std::function<void(inspect::Entry& entry, const os::FileStatus& status)>;

  base::Result<std::unique_ptr<http::Response>> handle(http::Request& request);
  // With patterns on, fills entry for a requested path that holds a
  // wildcard or token and returns true; false for a plain path.
  bool examinePattern(const std::string& requested, inspect::Entry& entry, const FinishMatch& finish);
  // The users' folders that exist, each once; read once per request.
  const std::vector<os::UserProfile>& profiles();
  std::optional<std::vector<os::UserProfile>> profiles_;
  // The matches' threads, started once a request and ended with it (on
  // Windows a thread once started stays, idle, until the process ends).
  std::unique_ptr<MatchExaminer> examiner_;
  // The threads that list a pattern's folders ahead, kept the same way.
  std::unique_ptr<ThreadCrew> lister_;
  // The folders the request's patterns listed, when several share them.
  std::unique_ptr<ListingCache> listings_;
  bool heapsAllowed_ = false;
  // Appends the JSON of the entries of paths, in order, to json.
  void examine(std::vector<std::string>& paths, std::string& json);
  // The same with content hashes or code signatures: files are read on
  // other threads while the next paths are examined; entries are written
  // in order as their outcomes come.
  void examineWithHashes(std::vector<std::string>& paths, std::string& json);
};

// A command over the configuration that logs to log and examines paths
// through fs; no transaction yet.
std::shared_ptr<Command> newCommand(std::shared_ptr<const config::FileSystemPluginConfig> cfg,
                                    std::shared_ptr<logging::Log> log, std::shared_ptr<os::FileSystem> fs);

// Why a path was not expanded (read with base::KindOf).
enum class NotExpanded {
  None,
  NoReference,  // the path holds no reference
  Unset,        // the variable is not set, or set to nothing
  TooLong,      // the result would be longer than any path the system accepts
};

// The path with its leftmost environment reference expanded; or an error
// saying why nothing was expanded.
base::Result<std::string> isPathWithEnvVariable(const EnvRefPattern& pattern, std::string_view path);
// Expands one found reference: its name is the reference without the leading
// and trailing marker characters; when that variable is set and not empty,
// every occurrence of the reference text in path is replaced by its value,
// unless the result would exceed os::kMaxPathBytes (nothing is then built).
base::Result<std::string> replaceEnvVariable(std::string_view path, std::string_view reference, char marker);

// Sets the three times of the entry's attributes from the status.
void gatherFileDetails(inspect::Entry& entry, const os::FileStatus& status);

}  // namespace inspect

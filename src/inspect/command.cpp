#include "inspect/command.h"

#include <deque>
#include <new>

#include "base/base64.h"
#include "base/io.h"
#include "base/utf8.h"
#include "inspect/content_hash.h"
#include "inspect/version_texts.h"
#include "inspect/response_body.h"
#include "inspect/task_input.h"
#include "os/environment.h"
#include "os/path.h"
#include "os/path_failure.h"
#include "os/winfs.h"

namespace inspect {

std::shared_ptr<Command> newCommand(std::shared_ptr<const config::FileSystemPluginConfig> cfg,
                                    std::shared_ptr<logging::Log> log, std::shared_ptr<os::FileSystem> fs) {
  auto c = std::make_shared<Command>();
  c->cfg = std::move(cfg);
  c->logger = std::move(log);
  c->fs = std::move(fs);
  return c;
}

namespace {

// Entries examined ahead of the oldest one whose file is still being hashed:
// enough to keep every core busy past a large file, few enough that the
// entries held stay small.
constexpr std::size_t kHeldEntriesMax = 1024;

// The task input is logged up to this many bytes: a large one would fill the
// agent's error pipe before the reply is written.
constexpr std::size_t kLoggedInputMax = 4096;

}  // namespace

base::Result<std::unique_ptr<http::Response>> Command::Handle(http::Request& request) {
  transactionID = request.Headers.GetKeyValue(kRequestIdHeader);
  // Out of memory the task fails as a whole, with everything it held freed
  // on the way out; the dispatch answers it like any other failed task.
  try {
    return handle(request);
  } catch (const std::bad_alloc&) {
    logger->Error(transactionID, "ErrProcessingTask", "out of memory while handling the task input");
    return {nullptr, base::NewError("ErrProcessingTask")};
  }
}

base::Result<std::unique_ptr<http::Response>> Command::handle(http::Request& request) {
  auto [input, err] = extractTaskInput(request);
  if (err) return {nullptr, err};
  if (input.empty()) return {nullptr, base::NewError("ErrTaskInputIsBlank")};
  if (input.size() <= kLoggedInputMax) {
    logger->Info(transactionID, "received request body: %s", input);
  } else {
    logger->Info(transactionID, "received request body (%d bytes): %s...", input.size(),
                 std::string_view(input).substr(0, base::Utf8CutEnd(input, kLoggedInputMax)));
  }

  auto [paths, perr] = parseTaskInput(input);
  if (perr) return {nullptr, perr};
  // The body is no longer needed; a large one should not stay around while
  // the paths are examined.
  std::string().swap(input);

  // Each entry goes into the reply as soon as it is filled: the reply is the
  // only copy of the results. Reserved for the case of missing paths, plus
  // room for the reply head that the transport puts in front in place.
  std::size_t size = 2 + kReplyHeadRoom;
  for (const std::string& path : paths) size += inspect::MinJSONSize(path, kEntryPlatform) + 1;
  std::string json;
  json.reserve(size);
  json += '[';
  if (cfg && cfg->HashAlgorithms != 0) {
    examineWithHashes(paths, json);
  } else {
    examine(paths, json);
  }
  json += ']';
  std::vector<std::string>().swap(paths);
  return makeResponse(std::move(json));
}

void Command::examine(std::vector<std::string>& paths, std::string& json) {
  const EnvRefPattern pattern;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    inspect::Entry entry;
    entry.Platform = kEntryPlatform;
    // The result flag is not needed: every path yields its entry.
    std::string expanded;
    gatherEntry(pattern, paths[i], expanded, entry);
    entry.Path = std::move(paths[i]);
    if (i != 0) json += ',';
    inspect::AppendJSON(json, entry);
  }
}

void Command::examineWithHashes(std::vector<std::string>& paths, std::string& json) {
  const EnvRefPattern pattern;
  ContentHasher hasher(*fs, HashSettings{cfg->HashAlgorithms, cfg->HashMaxBytesValue}, hashThreads);
  // Entries examined and not yet written, in order; those whose file is
  // being hashed wait for the hasher's oldest outcome.
  struct held {
    inspect::Entry entry;
    bool hashing = false;
  };
  std::deque<held> waiting;
  bool first = true;

  // Writes the entries at the front that are complete; while more than
  // keep are held, waits for the oldest outcome rather than stop.
  auto write = [&](std::size_t keep) {
    while (!waiting.empty()) {
      held& h = waiting.front();
      if (h.hashing) {
        if (waiting.size() <= keep && !hasher.FrontReady()) break;
        FileHash result = hasher.TakeFront();
        if (result.status == HashStatus::kHashed) {
          h.entry.Attributes->Digests = std::move(result.digests);
        } else {
          h.entry.Attributes->HashStatus = HashStatusName(result.status);
          // A pipe or placeholder found at the open is no failure to report.
          if (result.error && result.status != HashStatus::kNotRegular && result.status != HashStatus::kNotLocal) {
            logger->Warn(transactionID, "hashing file: %s, with error: %s", h.entry.Path,
                         base::ErrorText(result.error));
          }
        }
      }
      if (!first) json += ',';
      first = false;
      inspect::AppendJSON(json, h.entry);
      waiting.pop_front();
    }
  };

  for (std::size_t i = 0; i < paths.size(); ++i) {
    held h;
    h.entry.Platform = kEntryPlatform;
    std::string expanded;
    os::FileStatus status;
    const std::string& path = gatherEntry(pattern, paths[i], expanded, h.entry, &status);
    if (h.entry.Exists) {
      if (auto known = HashStatusWithoutReading(status, cfg->HashMaxBytesValue)) {
        h.entry.Attributes->HashStatus = HashStatusName(*known);
      } else {
        hasher.Submit(path, status);
        h.hashing = true;
      }
    }
    h.entry.Path = std::move(paths[i]);
    waiting.push_back(std::move(h));
    write(kHeldEntriesMax);
  }
  write(0);
}

base::Result<std::string> Command::extractTaskInput(http::Request& request) {
  if (request.Headers.Has(kTaskInputHeader)) return {request.Headers.GetKeyValue(kTaskInputHeader), nullptr};
  if (!request.Body) return {std::string(), nullptr};
  std::string body;
  Error err = base::ReadAll(*request.Body, body);
  if (err) {
    logger->Error(transactionID, "ErrProcessingTask", "error reading task input %s", base::ErrorText(err));
    return {std::string(), err};
  }
  return {std::move(body), nullptr};
}

base::Result<std::vector<std::string>> Command::parseTaskInput(std::string_view text) {
  if (auto [decoded, derr] = base::Base64Decode(text); !derr) {
    auto [paths, err] = parsePathList(decoded);
    if (err) {
      logger->Error(transactionID, "ErrProcessingTask",
                    "error occurred while unmarshaling file paths from decoded task input: %s",
                    base::ErrorText(err));
      return {{}, err};
    }
    return std::move(paths);
  }
  auto [paths, err] = parsePathList(text);
  if (err) {
    logger->Error(transactionID, "ErrProcessingTask",
                  "error occurred while unmarshaling file paths from plain task input: %s", base::ErrorText(err));
    return {{}, err};
  }
  return {std::move(paths), nullptr};
}

base::Result<std::unique_ptr<http::Response>> Command::makeResponse(std::string json) {
  logger->Debug(transactionID, "send response for /command: %s", json);
  return {createResponseBody(std::move(json), cfg ? cfg->AgentPath.Data : std::string(), "true", 200, transactionID),
          nullptr};
}

base::Result<std::string> isPathWithEnvVariable(const EnvRefPattern& pattern, std::string_view path) {
  auto m = pattern.FindLeftmost(path);
  if (!m) return base::NewKindError(NotExpanded::NoReference, "no environment reference");
  std::string_view reference = path.substr(m->pos, m->len);
  char marker = reference.find('%') != std::string_view::npos ? '%' : '$';
  return replaceEnvVariable(path, reference, marker);
}

base::Result<std::string> replaceEnvVariable(std::string_view path, std::string_view reference, char marker) {
  std::size_t b = 0, e = reference.size();
  while (b < e && reference[b] == marker) ++b;
  while (e > b && reference[e - 1] == marker) --e;
  std::string_view name = reference.substr(b, e - b);
  if (name.empty() || reference.empty()) {
    return base::NewKindError(NotExpanded::NoReference, "no variable name in " + std::string(reference));
  }
  // On POSIX the lookup tries the exact name first, then any letter case,
  // as names are matched on Windows.
  std::optional<std::string> value = os::GetEnv(name);
  if (!value || value->empty()) {
    return base::NewKindError(NotExpanded::Unset, "environment variable " + std::string(name) + " is not set");
  }

  // Measured before it is built: a short path of many references to a long
  // value would otherwise take its length times the value's in memory,
  // only for the system to refuse it.
  std::size_t size = path.size();
  for (std::size_t at = path.find(reference); at != std::string_view::npos;
       at = path.find(reference, at + reference.size())) {
    size = size - reference.size() + value->size();
    if (value->size() > reference.size() && size > os::kMaxPathBytes) {
      return base::NewKindError(NotExpanded::TooLong, "the path with " + std::string(name) +
                                                          " expanded is longer than " +
                                                          std::to_string(os::kMaxPathBytes) + " bytes");
    }
  }
  std::string out;
  out.reserve(size);
  std::size_t from = 0;
  for (;;) {
    std::size_t at = path.find(reference, from);
    if (at == std::string_view::npos) break;
    out.append(path.substr(from, at - from));
    out.append(*value);
    from = at + reference.size();
  }
  out.append(path.substr(from));
  return out;
}

void gatherFileDetails(inspect::Entry& entry, const os::FileStatus& status) {
  if (!entry.Attributes) entry.Attributes = std::make_unique<inspect::Attributes>();
  entry.Attributes->Created = status.created;
  entry.Attributes->LastAccessed = status.accessed;
  entry.Attributes->LastModified = status.modified;
}

const std::string& Command::gatherEntry(const EnvRefPattern& pattern, const std::string& requested,
                                        std::string& expanded, inspect::Entry& entry, os::FileStatus* status) {
  base::Result<std::string> result = isPathWithEnvVariable(pattern, requested);
  const Error xerr = result.error();
  expanded = std::move(result).value();
  const NotExpanded why = base::KindOf(xerr, NotExpanded::None);
  if (why == NotExpanded::TooLong) {
    // Not built, so not examined: the system would refuse it.
    logger->Debug(transactionID, "target file or directory: %s, was not founded with error: %s", requested,
                  base::ErrorText(xerr));
    if (reasons()) entry.Reason = os::PathFailureName(os::PathFailure::TooLong);
    return requested;
  }
  const std::string& path = xerr ? requested : expanded;
  gatherFileMetaData(path, entry, status);
  if (why == NotExpanded::Unset && entry.Reason == os::PathFailureName(os::PathFailure::NotFound)) {
    entry.Reason = "unsetVariable";
  }
  return path;
}

os::SignatureFacts Command::checkSignature(const std::string& path) {
  os::SignatureFacts facts;
  auto [content, oerr] = fs->OpenContent(path);
  if (oerr || !content) {
    facts.status = os::SignatureStatus::kUnreadable;
    facts.error = oerr;
  } else {
    facts = os::CheckSignature(*content, cfg->TrustRoots);
  }
  if (facts.status == os::SignatureStatus::kUnreadable || facts.trust == os::SignatureTrust::kError) {
    logger->Warn(transactionID, "checking signature: %s, with error: %s", path, base::ErrorText(facts.error));
  }
  return facts;
}

bool Command::gatherFileMetaData(const std::string& path, inspect::Entry& entry, os::FileStatus* statusOut) {
  const bool withReasons = reasons();
  auto [status, err] = fs->Stat(path);
  if (err) {
    logger->Debug(transactionID, "target file or directory: %s, was not founded with error: %s", path,
                  base::ErrorText(err));
    if (withReasons) entry.Reason = os::PathFailureName(os::PathFailureOf(err));
    return false;
  }
  if (statusOut != nullptr) *statusOut = status;
  entry.Exists = true;
  entry.Attributes = std::make_unique<inspect::Attributes>();
  gatherFileDetails(entry, status);
  // Only a regular file whose data is local is opened for its version
  // texts: a directory has none, a device or pipe must not be opened, and
  // reading a cloud placeholder would fetch it from the network.
  VersionFacts facts;
  if (os::winfs::MayQueryVersion(status.isDir, status.attributes)) {
    facts = getVersionFacts(*fs, path, cfg ? cfg->VersionFieldSet : 0);
  }
  inspect::Attributes& a = *entry.Attributes;
  a.IsDirectory = status.isDir;
  a.SizeInBytes = status.size;
  a.ProductVersion = std::move(facts.product);
  a.FileVersion = std::move(facts.file);
  a.VersionFields = std::move(facts.fields);
  // Opened under the same rule as for the version texts.
  if (cfg && cfg->SignaturesOn && !status.special && os::winfs::MayQueryVersion(status.isDir, status.attributes)) {
    a.Signature = checkSignature(path);
  }
  if (!status.isDir) return true;

  auto [tree, werr] = fs->DirSize(path, withReasons ? os::WalkMode::GoOn : os::WalkMode::StopAtFailure);
  if (werr && !withReasons) {
    // The partial total is dropped: the status's own size stays.
    logger->Error(transactionID, "ErrProcessingTask", "gathering size for directory: %s, with error: %s", path,
                  base::ErrorText(werr));
    return false;
  }
  a.SizeInBytes = tree.bytes;
  if (werr) {
    // The total of what could be read, and how much could not; a walk that
    // broke off counts as one folder not read to the end.
    a.SizeStatus = "partial";
    a.Unreadable = tree.unreadable > 0 ? tree.unreadable : 1;
    logger->Warn(transactionID, "gathering size for directory: %s, %d not read, first with error: %s", path,
                 a.Unreadable, base::ErrorText(werr));
  }

  auto [counts, cerr] = getFileAndDirCount(path);
  if (cerr) {
    logger->Error(transactionID, "ErrFetchingData", "Error while getting file count; error: %s",
                  base::ErrorText(cerr));
    if (withReasons) a.CountStatus = "unreadable";
  } else {
    a.FileCount = counts.files;
    a.DirCount = counts.dirs;
  }
  return true;
}

base::Result<os::ChildCounts> Command::getFileAndDirCount(const std::string& path) {
  auto [counts, err] = fs->CountChildren(path);
  switch (os::CountFailureOf(err)) {
    case os::CountFailure::None:
      return counts;
    case os::CountFailure::Open:
      logger->Error(transactionID, "ErrFetchingData", "Error while opening the directory");
      break;
    case os::CountFailure::Read:
      logger->Error(transactionID, "ErrFetchingData", "Error while reading the directory");
      break;
  }
  return err;
}

}  // namespace inspect

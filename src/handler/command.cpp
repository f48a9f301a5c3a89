/*
 * Answers a request carrying a list of paths with a JSON array holding one entry per path, in the
 * order asked. Handle drives the steps: take the text from header or body, parse it, expand an
 * environment reference in each path, gather what the file system says about it, and serialise.
 * Bad input ends the request with an error, while trouble with a single path only leaves its entry
 * less filled. Handle stores the request's transaction ID in the object first, because the member
 * helpers log with it.
 */
#include "handler/command.h"

#include "common/runtime/util/base64.h"
#include "common/runtime/util/io.h"
#include "handler/filemetadata_windows.h"
#include "handler/pathlist.h"
#include "handler/response_body.h"
#include "platform/winfs.h"

namespace handler {

std::shared_ptr<Command> newCommand(std::shared_ptr<const model::FileSystemPluginConfig> cfg) {
  auto c = std::make_shared<Command>();
  c->cfg = std::move(cfg);
  c->logger = logger::Get();
  return c;
}

std::pair<std::unique_ptr<protocol::Response>, Error> Command::Handle(protocol::Request& request) {
  transactionID = request.Headers.GetKeyValue(kRequestIdHeader);

  auto [input, err] = extractTaskInput(request);
  if (err) return {nullptr, err};
  // Only zero length counts as blank; text made of spaces goes on to the parser.
  if (input.empty()) return {nullptr, exception::NewError("ErrTaskInputIsBlank")};
  logger->Info(transactionID, "received request body: %s", input);

  auto [paths, perr] = parseTaskInput(input);
  if (perr) return {nullptr, perr};
  // The body is no longer needed; a large one should not stay around while
  // the paths are examined.
  std::string().swap(input);

  // Built once and shared by all paths of the request.
  const EnvRefPattern pattern;
  std::vector<filesystem::Entry> entries;
  entries.reserve(paths.size());
  for (std::string& path : paths) {
    filesystem::Entry entry;
    entry.Platform = kEntryPlatform;
    auto [expanded, ok] = isPathWithEnvVariable(pattern, path);
    // The result flag is not needed: every path yields its entry.
    gatherFileMetaData(ok ? expanded : path, entry);
    // The entry reports the path as it was asked for, not its expanded form. The move has to come
    // after gatherFileMetaData, which reads path itself when nothing was expanded.
    entry.Path = std::move(path);
    entries.push_back(std::move(entry));
  }
  return makeResponse(entries);
}

// A header that is present wins even when its value is empty: the body is then not read, and
// Handle reports blank input. A missing body also gives empty text without an error.
std::pair<std::string, Error> Command::extractTaskInput(protocol::Request& request) {
  if (request.Headers.Has(kTaskInputHeader)) return {request.Headers.GetKeyValue(kTaskInputHeader), nullptr};
  if (!request.Body) return {std::string(), nullptr};
  std::string body;
  Error err = io::ReadAll(*request.Body, body);
  if (err) {
    logger->Error(transactionID, "ErrProcessingTask", "error reading task input %s", exception::ErrorText(err));
    return {std::string(), err};
  }
  return {std::move(body), nullptr};
}

std::pair<std::vector<std::string>, Error> Command::parseTaskInput(std::string_view text) {
  std::vector<std::string> paths;
  std::string decoded;
  // Text that decodes as Base64 is judged by its decoded form alone. If that does not parse as a
  // path list the request fails; the plain reading is not tried afterwards.
  if (util::Base64Decode(text, decoded)) {
    Error err = parsePathList(decoded, paths);
    if (err) {
      logger->Error(transactionID, "ErrProcessingTask",
                    "error occurred while unmarshaling file paths from decoded task input: %s",
                    exception::ErrorText(err));
      return {{}, err};
    }
    return {std::move(paths), nullptr};
  }
  Error err = parsePathList(text, paths);
  if (err) {
    logger->Error(transactionID, "ErrProcessingTask",
                  "error occurred while unmarshaling file paths from plain task input: %s", exception::ErrorText(err));
    return {{}, err};
  }
  return {std::move(paths), nullptr};
}

std::pair<std::unique_ptr<protocol::Response>, Error> Command::makeResponse(
    const std::vector<filesystem::Entry>& entries) {
  // Writing the entries cannot fail: every text and time has a JSON form.
  std::string json = filesystem::ToJSON(entries);
  // A null cfg is tolerated here and gives an empty data path.
  auto response = createResponseBody(json, cfg ? cfg->AgentPath.Data : std::string(), "true", 200, transactionID);
  logger->Debug(transactionID, "send response for /command: %s", json);
  return {std::move(response), nullptr};
}

// Only the leftmost reference is looked up. A second, different one stays in the path as literal
// text.
std::pair<std::string, bool> isPathWithEnvVariable(const EnvRefPattern& pattern, std::string_view path) {
  auto m = pattern.FindLeftmost(path);
  if (!m) return {std::string(), false};
  std::string_view reference = path.substr(m->pos, m->len);
  char marker = reference.find('%') != std::string_view::npos ? '%' : '$';
  return replaceEnvVariable(path, reference, marker);
}

std::pair<std::string, bool> replaceEnvVariable(std::string_view path, std::string_view reference, char marker) {
  // Strips the markers from both ends: "%TEMP%" gives b = 1, e = 5 and the name "TEMP", while "%%"
  // leaves no name and is refused below.
  std::size_t b = 0, e = reference.size();
  while (b < e && reference[b] == marker) ++b;
  while (e > b && reference[e - 1] == marker) --e;
  std::string_view name = reference.substr(b, e - b);
  if (name.empty() || reference.empty()) return {std::string(), false};
  // On POSIX the lookup tries the exact name first, then any letter case,
  // as names are matched on Windows.
  std::optional<std::string> value = platform::GetEnv(name);
  // An unset and an empty variable are treated alike: the false flag makes Handle use the path
  // unexpanded.
  if (!value || value->empty()) return {std::string(), false};

  std::string out;
  out.reserve(path.size() + value->size());
  std::size_t from = 0;
  // Replaces every occurrence of the same reference. With "%A%" set to "D:", the path "%A%\x\%A%"
  // matches at 0 and 6 and becomes "D:\x\D:".
  for (;;) {
    std::size_t at = path.find(reference, from);
    if (at == std::string_view::npos) break;
    out.append(path.substr(from, at - from));
    out.append(*value);
    // Continues behind the reference in the original path, so a value that itself contains the
    // reference is not expanded again.
    from = at + reference.size();
  }
  out.append(path.substr(from));
  return {std::move(out), true};
}

void gatherFileDetails(filesystem::Entry& entry, const platform::FileStatus& status) {
  if (!entry.Attributes) entry.Attributes = std::make_unique<filesystem::Attributes>();
  entry.Attributes->Created = status.created;
  entry.Attributes->LastAccessed = status.accessed;
  entry.Attributes->LastModified = status.modified;
}

// The total comes back even beside an error, so callers must check the error before using it.
std::pair<std::int64_t, Error> dirSize(const std::string& path) {
  std::int64_t total = 0;
  Error err = platform::DirSize(path, total);
  return {total, err};
}

// Returns false when the status or a directory's size cannot be had; what was filled in before
// that stays in the entry. A failed count of children still returns true.
bool Command::gatherFileMetaData(const std::string& path, filesystem::Entry& entry) {
  platform::FileStatus status;
  if (Error err = platform::Stat(path, status)) {
    logger->Debug(transactionID, "target file or directory: %s, was not founded with error: %s", path,
                  exception::ErrorText(err));
    return false;
  }
  entry.Exists = true;
  entry.Attributes = std::make_unique<filesystem::Attributes>();
  gatherFileDetails(entry, status);
  // Only a regular file whose data is local is opened for its version
  // texts: a directory has none, a device or pipe must not be opened, and
  // reading a cloud placeholder would fetch it from the network.
  std::string productVersion, fileVersion;
  if (platform::winfs::MayQueryVersion(status.isDir, status.attributes)) {
    std::tie(productVersion, fileVersion) = getVersions(path);
  }
  filesystem::Attributes& a = *entry.Attributes;
  a.IsDirectory = status.isDir;
  a.SizeInBytes = status.size;
  a.ProductVersion = std::move(productVersion);
  a.FileVersion = std::move(fileVersion);
  // Sizes and counts below concern directories only; for anything else the status's size is final.
  if (!status.isDir) return true;

  auto [total, err] = dirSize(path);
  if (err) {
    // The partial total is dropped: the status's own size stays.
    logger->Error(transactionID, "ErrProcessingTask", "gathering size for directory: %s, with error: %s", path,
                  exception::ErrorText(err));
    return false;
  }
  a.SizeInBytes = total;

  // Runs only after the size succeeded. If counting fails, the size is kept and neither count is
  // assigned.
  auto [files, dirs, cerr] = getFileAndDirCount(path);
  if (cerr) {
    logger->Error(transactionID, "ErrFetchingData", "Error while getting file count; error: %s",
                  exception::ErrorText(cerr));
  } else {
    a.FileCount = files;
    a.DirCount = dirs;
  }
  return true;
}

std::tuple<std::int64_t, std::int64_t, Error> Command::getFileAndDirCount(const std::string& path) {
  std::int64_t files = 0, dirs = 0;
  Error err;
  switch (platform::CountChildren(path, files, dirs, err)) {
    case platform::CountFailure::None:
      return {files, dirs, nullptr};
    case platform::CountFailure::Open:
      logger->Error(transactionID, "ErrFetchingData", "Error while opening the directory");
      break;
    case platform::CountFailure::Read:
      logger->Error(transactionID, "ErrFetchingData", "Error while reading the directory");
      break;
  }
  // Reached on every failure. Counts are reset to zero, and an error is made up if none was
  // supplied, so a null error always means the counts are good.
  return {0, 0, err ? err : exception::NewError("ErrFetchingData")};
}

}  // namespace handler

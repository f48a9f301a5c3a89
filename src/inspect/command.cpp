#include "inspect/command.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <new>

#include "base/base64.h"
#include "base/io.h"
#include "base/utf8.h"
#include "inspect/content_hash.h"
#include "inspect/match_examiner.h"
#include "inspect/pattern_search.h"
#include "inspect/version_texts.h"
#include "inspect/response_body.h"
#include "inspect/task_input.h"
#include "os/environment.h"
#include "os/path.h"
#include "os/path_failure.h"
#include "os/process.h"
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
// Matches of a pattern examined ahead of the oldest not yet written: the
// same bound, for the same reasons.
constexpr std::size_t kHeldMatchesMax = 4096;
// What a pattern's entry holds besides its path and matches, at most.
constexpr std::size_t kPatternTailMax = 256;

// The task input is logged up to this many bytes: a large one would fill the
// agent's error pipe before the reply is written.
constexpr std::size_t kLoggedInputMax = 4096;

// Folders of one pattern that could not be listed, each logged; past these,
// only their count.
constexpr std::int64_t kUnlistedLogged = 3;

constexpr PathSyntax kSyntax = os::kWindowsPaths ? PathSyntax::Windows : PathSyntax::Posix;

std::string millisText(std::chrono::steady_clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  std::string frac = std::to_string(us % 1000);
  return std::to_string(us / 1000) + "." + std::string(3 - frac.size(), '0') + frac + "ms";
}

// A hash outcome into the entry of its file; path: the one read (the
// requested one expanded).
void applyHash(inspect::Entry& entry, FileHash result, HashAsked asked, const std::string& path, logging::Log& log,
               const std::string& txid) {
  if (asked.signature && result.signature) {
    const os::SignatureFacts& facts = *result.signature;
    if (facts.status == os::SignatureStatus::kUnreadable || facts.trust == os::SignatureTrust::kError) {
      log.Warn(txid, "checking signature: %s, with error: %s", path, base::ErrorText(facts.error));
    }
    entry.Attributes->Signature = std::move(result.signature);
  }
  if (!asked.hashes) return;
  if (result.status == HashStatus::kHashed) {
    entry.Attributes->Digests = std::move(result.digests);
    return;
  }
  entry.Attributes->HashStatus = HashStatusName(result.status);
  // A pipe or placeholder found at the open is no failure to report.
  if (result.error && result.status != HashStatus::kNotRegular && result.status != HashStatus::kNotLocal) {
    log.Warn(txid, "hashing file: %s, with error: %s", entry.Path, base::ErrorText(result.error));
  }
}

}  // namespace

base::Result<std::unique_ptr<http::Response>> Command::Handle(http::Request& request) {
  transactionID = request.Headers.GetKeyValue(kRequestIdHeader);
  // Out of memory the task fails as a whole, with everything it held freed
  // on the way out; the dispatch answers it like any other failed task.
  // The matches' threads end with the request, before its reply: on Linux
  // each holds a copy of the descriptor table, the standard streams in it,
  // and a stream it held open would not end when the plugin ends it (an
  // agent reading standard error first would wait for ever).
  struct endThreads {
    Command& c;
    ~endThreads() {
      c.examiner_.reset();
      c.lister_.reset();
      c.listings_.reset();
    }
  } end{*this};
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

  profiles_.reset();
  auto [paths, perr] = parseTaskInput(input);
  if (perr) return {nullptr, perr};
  // The body is no longer needed; a large one should not stay around while
  // the paths are examined.
  std::string().swap(input);
  // Patterns over the same folders list each of them once.
  if (cfg && cfg->PatternsOn && PatternsShareFolders(paths, kSyntax)) listings_ = std::make_unique<ListingCache>();

  // Each entry goes into the reply as soon as it is filled: the reply is the
  // only copy of the results. Reserved for the case of missing paths, plus
  // room for the reply head that the transport puts in front in place.
  std::size_t size = 2 + kReplyHeadRoom;
  for (const std::string& path : paths) size += inspect::MinJSONSize(path, kEntryPlatform) + 1;
  std::string json;
  json.reserve(size);
  json += '[';
  if (cfg && (cfg->HashAlgorithms != 0 || cfg->SignaturesOn)) {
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
  // The room planned for the entries (and the reply head), and what the
  // patterns' matches add to it.
  const std::size_t planned = json.capacity();
  std::size_t added = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    inspect::Entry entry;
    entry.Platform = kEntryPlatform;
    // The result flag is not needed: every path yields its entry.
    if (!(cfg && cfg->PatternsOn && examinePattern(paths[i], entry, nullptr))) {
      std::string expanded;
      gatherEntry(pattern, paths[i], expanded, entry);
    }
    entry.Path = std::move(paths[i]);
    if (i != 0) json += ',';
    // The planned room (the other entries, the reply head) kept: a large
    // list of matches must not make the reply grow twice, or be moved for
    // its head; and many patterns do not each move the whole reply (it
    // grows by half at least when it grows).
    if (entry.Pattern) {
      added += entry.Pattern->matchesJSON.size() + kPatternTailMax;
      if (json.capacity() < planned + added) {
        json.reserve(std::max(planned + added, json.capacity() + json.capacity() / 2));
      }
    }
    inspect::AppendJSON(json, entry);
  }
}

void Command::examineWithHashes(std::vector<std::string>& paths, std::string& json) {
  const EnvRefPattern pattern;
  ContentHasher hasher(*fs, HashSettings{cfg->HashAlgorithms, cfg->HashMaxBytesValue, &cfg->TrustRoots},
                       hashThreads);
  // Entries examined and not yet written, in order; those whose file is
  // being read wait for the hasher's oldest outcome.
  struct held {
    inspect::Entry entry;
    bool hashing = false;
    HashAsked asked;
    std::string path;  // the one read, for the signature's log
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
        applyHash(h.entry, hasher.TakeFront(), h.asked, h.path, *logger, transactionID);
      }
      if (!first) json += ',';
      first = false;
      inspect::AppendJSON(json, h.entry);
      waiting.pop_front();
    }
  };

  // What a file is read for: its hashes unless its status answers them, its
  // signature when it is a regular file whose data is local (opened under
  // the rule of the version texts).
  auto askedFor = [&](inspect::Entry& entry, const os::FileStatus& status) {
    HashAsked asked{false, false};
    if (cfg->HashAlgorithms != 0) {
      if (auto known = HashStatusWithoutReading(status, cfg->HashMaxBytesValue)) {
        entry.Attributes->HashStatus = HashStatusName(*known);
      } else {
        asked.hashes = true;
      }
    }
    asked.signature =
        cfg->SignaturesOn && !status.special && os::winfs::MayQueryVersion(status.isDir, status.attributes);
    return asked;
  };

  // A match is read as it is found, after every entry before it: the
  // matches of a pattern are written inside its entry, in order.
  const FinishMatch hashMatch = [&](inspect::Entry& entry, const os::FileStatus& status) {
    const HashAsked asked = askedFor(entry, status);
    if (!asked.hashes && !asked.signature) return;
    hasher.Submit(entry.Path, status, asked);
    applyHash(entry, hasher.TakeFront(), asked, entry.Path, *logger, transactionID);
  };

  for (std::size_t i = 0; i < paths.size(); ++i) {
    held h;
    h.entry.Platform = kEntryPlatform;
    if (cfg->PatternsOn && ParsePattern(paths[i], kSyntax).kind != PatternParse::Plain) {
      write(0);
      examinePattern(paths[i], h.entry, hashMatch);
      h.entry.Path = std::move(paths[i]);
      waiting.push_back(std::move(h));
      write(0);
      continue;
    }
    std::string expanded;
    os::FileStatus status;
    const std::string& path = gatherEntry(pattern, paths[i], expanded, h.entry, &status);
    if (h.entry.Exists) {
      h.asked = askedFor(h.entry, status);
      if (h.asked.hashes || h.asked.signature) {
        if (h.asked.signature) h.path = path;
        hasher.Submit(path, status, h.asked);
        h.hashing = true;
      }
    }
    h.entry.Path = std::move(paths[i]);
    waiting.push_back(std::move(h));
    write(kHeldEntriesMax);
  }
  write(0);
}

const std::vector<os::UserProfile>& Command::profiles() {
  if (profiles_) return *profiles_;
  auto [listed, err] = fs->UserProfiles();
  if (err) logger->Warn(transactionID, "reading the users' folders: %s", base::ErrorText(err));
  std::vector<os::UserProfile> out;
  struct identity {
    std::uint64_t volume, high, low;
    bool operator==(const identity&) const = default;
  };
  std::vector<identity> seen;
  for (os::UserProfile& p : listed) {
    auto [status, serr] = fs->Stat(p.folder);
    if (serr || !status.isDir) continue;
    // One folder recorded twice (two users sharing a home, a short and a
    // long form of one path) is searched once.
    if (status.identified) {
      const identity id{status.volume, status.idHigh, status.idLow};
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
    }
    out.push_back(std::move(p));
  }
  profiles_ = std::move(out);
  return *profiles_;
}

bool Command::examinePattern(const std::string& requested, inspect::Entry& entry, const FinishMatch& finish) {
  PatternParse parse = ParsePattern(requested, kSyntax);
  if (parse.kind == PatternParse::Plain) return false;
  const auto started = std::chrono::steady_clock::now();
  entry.Pattern = std::make_unique<PatternPart>();
  PatternPart& part = *entry.Pattern;
  if (parse.kind == PatternParse::Bad) {
    part.status = "badPattern";
    logger->Warn(transactionID, "pattern: %s, not searched: %s", requested, parse.reason);
    return true;
  }
  const PathPattern& pat = parse.pattern;
  struct start {
    std::string dir;
    std::string user;
  };
  std::vector<start> starts;
  if (pat.users == UserFolder::None) {
    starts.push_back(start{pat.base, std::string()});
  } else {
    for (const os::UserProfile& p : profiles()) {
      starts.push_back(start{pat.base.empty() ? p.folder : JoinName(p.folder, pat.base, kSyntax), p.user});
    }
  }

  std::string user;
  std::int64_t listed = 0;
  bool anyExists = false;
  const SearchLimits limits{cfg->PatternMaxMatchesValue, cfg->PatternMaxDirsValue, cfg->PatternMaxDepthValue};
  // Examines one match into its reply text; on the examiner's threads too.
  auto examine = [&](const std::string& path, const std::string& who, std::string& json,
                     const FinishMatch* then) {
    inspect::Entry m;
    m.Platform = kEntryPlatform;
    m.User = who;
    os::FileStatus status;
    os::PathFailure failure = os::PathFailure::None;
    gatherFileMetaData(path, m, &status, &failure);
    // Gone since its folder was listed: no match. Any other failure leaves
    // a match that is there but could not be examined.
    if (!m.Exists && failure == os::PathFailure::NotFound) return MatchExaminer::Outcome{true, false};
    m.Path = path;
    if (m.Exists && then) (*then)(m, status);
    inspect::AppendJSON(json, m);
    return MatchExaminer::Outcome{false, m.Exists};
  };
  std::int64_t there = 0;  // matches taken that were there
  auto take = [&](const std::string& json, std::int64_t n, bool exists) {
    if (n == 0) return;
    there += n;
    anyExists = anyExists || exists;
    if (listed != 0) part.matchesJSON += ',';
    listed += n;
    part.matchesJSON += json;
  };
  // Matches are examined on threads, outcomes taken in order, except where
  // each must be finished in order on this thread (hashes, signatures: the
  // hasher's own threads read them).
  const bool threaded = !finish;
  if (threaded && !examiner_) {
    examiner_ = std::make_unique<MatchExaminer>(kSyntax, nullptr, nullptr, matchThreads, kHeldMatchesMax);
  }
  if (threaded) {
    examiner_->Use([&](const std::string& path, const std::string& who,
                       std::string& json) { return examine(path, who, json, nullptr); },
                   take);
  }
  // Left early (out of memory): no thread may call back into this frame.
  struct quiesce {
    MatchExaminer* ex;
    ~quiesce() {
      if (ex) ex->Quiesce();
    }
  } guard{threaded ? examiner_.get() : nullptr};
  std::int64_t settled = 0;
  std::string path, json;  // reused for matches examined here
  auto onMatch = [&](std::string_view dir, std::string_view name) {
    if (threaded) {
      examiner_->Submit(dir, name, user);
      return PatternSearch::Examined::kQueued;
    }
    path.assign(dir);
    if (!name.empty()) AppendName(path, name, kSyntax);
    json.clear();
    const MatchExaminer::Outcome o = examine(path, user, json, finish ? &finish : nullptr);
    if (o.gone) return PatternSearch::Examined::kGone;
    take(json, 1, o.exists);
    settled = there;
    return PatternSearch::Examined::kThere;
  };
  auto settle = [&] {
    if (threaded) examiner_->Drain();
    const std::int64_t n = there - settled;
    settled = there;
    return n;
  };
  auto onUnlisted = [&](const std::string& dir, const base::Error& err) {
    if (++part.unlistedDirs <= kUnlistedLogged) {
      logger->Warn(transactionID, "pattern: %s, folder not listed: %s", requested, base::ErrorText(err));
    }
    (void)dir;
  };
  if (!lister_ && listThreads != 1) lister_ = std::make_unique<ThreadCrew>(listThreads == 0 ? 0 : listThreads - 1);
  if (!heapsAllowed_) {
    // Both kinds of threads allocate on every folder or match; asked before
    // either starts (the number of heaps is fixed at the first thread's).
    heapsAllowed_ = true;
    os::AllowHeapsForThreads(MatchExaminer::ThreadsFor(matchThreads) + (lister_ ? lister_->Size() : 0));
  }
  PatternSearch search(*fs, kSyntax, limits, onMatch, onUnlisted, settle, lister_.get(), listings_.get());
  for (const start& s : starts) {
    user = s.user;
    search.Run(s.dir, pat.steps);
  }
  const SearchStats& st = search.Stats();
  if (part.unlistedDirs > kUnlistedLogged) {
    logger->Warn(transactionID, "pattern: %s, %d more folders not listed", requested,
                 part.unlistedDirs - kUnlistedLogged);
  }
  if (st.budgetExceeded) {
    logger->Warn(transactionID, "pattern: %s, search stopped after %d folders listed (patternMaxDirs)", requested,
                 st.dirsListed);
  }
  if (st.truncated) {
    logger->Warn(transactionID, "pattern: %s, %d matches found, %d listed (patternMaxMatches)", requested, st.found,
                 listed);
  }
  if (st.depthLimited) {
    logger->Warn(transactionID, "pattern: %s, \"**\" went no deeper than %d folders (patternMaxDepth)", requested,
                 cfg->PatternMaxDepthValue);
  }
  part.searched = true;
  part.matchCount = st.found;
  part.truncated = st.truncated;
  // Matches past the listed ones were listed by their folders: they are there.
  entry.Exists = anyExists || st.found > listed;
  if (st.budgetExceeded) {
    part.status = "budgetExceeded";
  } else if (st.unlisted > 0) {
    part.status = "partial";
  } else if (pat.users != UserFolder::None && starts.empty()) {
    part.status = "noProfiles";
  }
  logger->Info(transactionID,
               "pattern: %s, profiles: %d, folders listed: %d, matches found: %d, listed: %d, status: %s, took %s",
               requested, pat.users != UserFolder::None ? static_cast<std::int64_t>(starts.size()) : std::int64_t{0},
               st.dirsListed, st.found, listed, part.status.empty() ? std::string("complete") : part.status,
               millisText(std::chrono::steady_clock::now() - started));
  return true;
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

bool Command::gatherFileMetaData(const std::string& path, inspect::Entry& entry, os::FileStatus* statusOut,
                                 os::PathFailure* failure) {
  const bool withReasons = reasons();
  auto [status, err] = fs->Stat(path);
  if (err) {
    if (failure != nullptr) *failure = os::PathFailureOf(err);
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

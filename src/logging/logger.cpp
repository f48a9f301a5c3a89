#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>

#include "logging/log.h"
#include "logging/logger_impl.h"
#include "logging/record.h"
#include "logging/rotating_file.h"
#include "os/process_facts.h"
#include "os/environment.h"
#include "os/process.h"
#include "os/stack.h"

namespace logging {
namespace {

class discardWriter final : public base::Writer {
 public:
  base::Error Write(std::string_view) override { return nullptr; }
};

constexpr int kDefaultCallDepth = 4;

// The source file and line of the frame `depth` calls out, depth 4 being
// the caller of the level operation. Frames from here: this function,
// writeRecord, the one real frame of the level operation (emit), then the
// caller; so depth d is d - 1 frames beyond this one. "????" and 0 when the
// stack is not that deep or the frame cannot be resolved.
[[gnu::noinline]] void lookUpCallSite(int depth, std::string& file, unsigned& line) {
  void* pc = nullptr;
  if (os::CaptureStack(&pc, 1, depth - 1) == 1 && pc) {
    os::Frame f = os::ResolveFrame(pc);
    if (f.file != "unknown" && f.line > 0) {
      file = std::move(f.file);
      line = static_cast<unsigned>(f.line);
      return;
    }
  }
  static const std::string unknown = "????";
  file = unknown;
  line = 0;
}

struct registryT {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<loggerImpl>, std::less<>> loggers;
};

base::Result<std::shared_ptr<Log>> createLocked(registryT& r, Config config);

// Made on first use of the facility, with the discard logger in it, so that
// it exists before any other logger is created. Never destroyed: loggers
// live until the process ends and may be used while it shuts down.
registryT& registry() {
  static registryT* r = [] {
    auto* reg = new registryT;
    Config discard;
    discard.Name = "Discard-Logger";
    discard.Destination = destination::Discard();
    (void)createLocked(*reg, std::move(discard));  // a fresh registry holds no such name
    return reg;
  }();
  return *r;
}

base::Result<std::shared_ptr<Log>> createLocked(registryT& r, Config config) {
  if (config.Name.empty()) config.Name = os::ProcessName();
  if (auto it = r.loggers.find(config.Name); it != r.loggers.end()) {
    return {it->second, base::NewError(base::Format("LoggerAlreadyInitialized for name :: %s and File :: %s",
                                                          config.Name, ResolveFileName(config)))};
  }
  if (config.Filler.empty()) config.Filler.push_back('-');
  std::string host = os::Hostname(config.Filler);
  std::string name = config.Name;
  auto l = std::make_shared<loggerImpl>(std::move(config), std::move(host));
  r.loggers.emplace(std::move(name), l);
  return {l, nullptr};
}

}  // namespace

nopCloser::nopCloser(std::shared_ptr<base::Writer> w) : Writer(std::move(w)) {}

base::Error nopCloser::Write(std::string_view data) { return Writer ? Writer->Write(data) : nullptr; }

base::Error nopCloser::Close() { return nullptr; }

std::shared_ptr<base::Writer> DiscardWriter() {
  static const std::shared_ptr<base::Writer> w = std::make_shared<discardWriter>();
  return w;
}

std::string ResolveFileName(const Config& c) {
  if (!c.FileName.empty()) return c.FileName;
  const std::string& p = os::ProcessName();
  std::string file = p;
  if (c.Name != p) {
    file += '-';
    for (char ch : c.Name) {
      if (ch != ' ') file += ch;
    }
  }
  file += ".log";
  // Joined in lexical short form: beside a program started as "P" the file
  // is "P.log", not "./P.log".
  namespace fs = std::filesystem;
  const std::string& dir = os::InvocationPath();
  fs::path joined = fs::path(std::u8string(dir.begin(), dir.end())) / fs::path(std::u8string(file.begin(), file.end()));
  std::u8string u = joined.lexically_normal().u8string();
  return std::string(u.begin(), u.end());
}

loggerImpl::loggerImpl(Config config, std::string host) : config_(std::move(config)), hostName_(std::move(host)) {
  levelOrder_ = LogLevel().order;
  // Resolved here rather than at the first line: nothing reads it earlier,
  // and records of several threads then never race to write it back.
  if (config_.ServiceName.empty()) config_.ServiceName = os::ProcessName();
  setupOutput();
}

void loggerImpl::setupOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (writer_) (void)writer_->Close();  // the old output's failure has nowhere to go
  if (config_.Destination.order < 1 || config_.Destination.order > 4) config_.Destination = destination::File();
  // The order and the word together choose: a mismatched pair discards.
  if (config_.Destination == destination::Stdout()) {
    writer_ = std::make_shared<nopCloser>(os::Stdout());
  } else if (config_.Destination == destination::Stderr()) {
    writer_ = std::make_shared<nopCloser>(os::Stderr());
  } else if (config_.Destination == destination::File()) {
    config_.FileName = ResolveFileName(config_);
    if (config_.MaxSize <= 0) config_.MaxSize = 20;
    if (config_.MaxBackups <= 0) config_.MaxBackups = 5;
    if (config_.MaxAge <= 0) config_.MaxAge = 30;
    RotatingFileOptions o;
    o.fileName = config_.FileName;
    o.maxSize = config_.MaxSize;
    o.maxBackups = config_.MaxBackups;
    o.maxAgeDays = config_.MaxAge;
    o.compress = true;
    writer_ = std::make_shared<RotatingFile>(std::move(o));
  } else {
    writer_ = std::make_shared<nopCloser>(DiscardWriter());
  }
}

std::shared_ptr<base::WriteCloser> loggerImpl::GetWriter() {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_;
}

logging::LogLevel loggerImpl::LogLevel() const {
  return config_.LogLevel.name.empty() ? level::Info() : config_.LogLevel;
}

void loggerImpl::SetWriter(std::shared_ptr<base::Writer> w) {
  auto wrapped = std::make_shared<nopCloser>(w ? std::move(w) : DiscardWriter());
  std::lock_guard<std::mutex> lock(mutex_);
  if (writer_) (void)writer_->Close();  // the old output's failure has nowhere to go
  writer_ = std::move(wrapped);
}

void loggerImpl::writeRecord(int order, int extraDepth, std::string_view txid, std::string_view code,
                             const Fmt& fmt, std::span<const base::FormatArg> args) {
  // Out of memory the record is lost, as a failed write would lose it: the
  // level operations never fail their caller. (Kept in this frame: the call
  // site is found by counting frames.)
  try {
    std::int64_t depth = config_.CallDepth > 0 ? config_.CallDepth : kDefaultCallDepth;
    depth += extraDepth;
    std::string siteFile;
    std::string_view file;
    unsigned line;
    if (depth > kDefaultCallDepth) {
      lookUpCallSite(static_cast<int>(std::min<std::int64_t>(depth, 1 << 16)), siteFile, line);
      file = record::ShortFile(siteFile);
    } else {
      // Shallower depths would name the logger's own frames: the direct
      // caller, captured at the call, is reported instead.
      file = record::ShortFile(fmt.where.file_name());
      line = fmt.where.line();
    }

    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::int64_t sec = ns / 1000000000;
    std::int64_t rem = ns % 1000000000;
    if (rem < 0) {
      rem += 1000000000;
      --sec;
    }

    std::string rec;
    rec.reserve(96 + hostName_.size() + config_.ServiceName.size() +
                std::min(txid.size(), record::kTransactionIDMax + 3) + file.size() + fmt.text.size() + code.size() +
                16 * args.size());
    record::AppendTime(rec, sec, static_cast<std::uint32_t>(rem));
    rec += ' ';
    rec += hostName_;
    rec += ' ';
    rec += config_.ServiceName;
    rec += ' ';
    record::AppendTransactionID(rec, txid);
    rec += ' ';
    rec += file;
    rec += ':';
    record::AppendPadded(rec, line, 0);
    rec += ':';
    rec += ' ';
    rec += record::LevelName(order);
    rec += ' ';
    std::string msg;
    if (order <= record::kErrorOrder) {
      // The code is part of the format text, so a "%" in it is a verb.
      std::string f;
      f.reserve(code.size() + 1 + fmt.text.size());
      f += code;
      f += ' ';
      f += fmt.text;
      base::AppendFormat(msg, f, args);
    } else {
      base::AppendFormat(msg, fmt.text, args);
    }
    // One record, one line, whatever the arguments hold: a message's own
    // final line feed ends the line, every other one is escaped.
    std::string_view body = msg;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    record::AppendMessage(rec, body);
    rec += '\n';  // an empty message still ends the line

    std::shared_ptr<base::WriteCloser> w;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      w = writer_;
    }
    if (w) (void)w->Write(rec);  // a log line that cannot be written has nowhere to go
  } catch (const std::bad_alloc&) {
  }
}

base::Result<std::shared_ptr<Log>> Create(Config config) {
  registryT& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return createLocked(r, std::move(config));
}

std::shared_ptr<Log> GetViaName(std::string_view name) {
  registryT& r = registry();
  const std::string& processName = os::ProcessName();
  if (name.empty()) name = processName;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (auto it = r.loggers.find(name); it != r.loggers.end()) return it->second;
    if (name == processName) return createLocked(r, Config{}).value();
  }
  // Asking for a logger that was never made is a programming error.
  (void)os::Stderr()->Write(base::Format("logger with Name: %s does not exist", name) + "\n");
  std::_Exit(1);
}

std::shared_ptr<Log> Get() { return GetViaName(os::ProcessName()); }

}  // namespace logging

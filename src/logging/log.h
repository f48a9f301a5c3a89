#pragma once
// Named loggers. Every level operation takes the transaction id first, then
// (Error, Fatal) an error code, then a format and its arguments. The call
// site (file and line) is captured at the call through the format argument.
// A WithLevel operation with extra depth n reports the caller n frames
// further out, found by walking the stack: every function between the call
// and the site reported must keep its own frame, so a function that logs on
// behalf of its caller is marked [[gnu::noinline]], and one that passes
// through must not end in a tail call to it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "base/io.h"

namespace logging {

// Stands for the transaction id in log lines and replies where no request
// is known yet (start-up, configuration, time limit, a failed read).
inline constexpr std::string_view kNilTransactionID = "00000000-0000-0000-0000-000000000000";

struct LogLevel {
  int order = 0;
  std::string name;   // six characters, e.g. "INFO  "; empty = unset
  std::string value;  // the JSON text, e.g. "\"INFO\""
  bool operator==(const LogLevel&) const = default;
};

namespace level {
const LogLevel& Off();
const LogLevel& Fatal();
const LogLevel& Error();
const LogLevel& Warn();
const LogLevel& Info();
const LogLevel& Debug();
const LogLevel& Trace();
}  // namespace level

struct Destination {
  int order = 0;
  std::string value;  // the JSON text, e.g. "\"STDERR\""
  bool operator==(const Destination&) const = default;
};

namespace destination {
const Destination& File();
const Destination& Stdout();
const Destination& Stderr();
const Destination& Discard();
}  // namespace destination

struct Config {
  std::string Name;
  std::string FileName;
  std::int64_t MaxSize = 0;
  std::int64_t MaxAge = 0;
  std::int64_t MaxBackups = 0;
  std::string ServiceName;
  std::string Filler;
  logging::LogLevel LogLevel;
  logging::Destination Destination;
  std::int64_t CallDepth = 0;
};

// The source file and line of a call. Taken with the compiler built-ins
// rather than std::source_location, which Clang 14 lacks with libstdc++.
class CallSite {
 public:
  constexpr CallSite(const char* file, unsigned line) : file_(file), line_(line) {}
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
 private:
  const char* file_;
  unsigned line_;
};

// A format text together with the place of the call that passed it.
struct Fmt {
  template <class S, class = std::enable_if_t<std::is_convertible_v<const S&, std::string_view>>>
  Fmt(const S& s, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
      : text(s), where(file, line) {}
  std::string_view text;
  CallSite where;
};

class Log {
 public:
  virtual ~Log() = default;

  template <class... A>
  [[gnu::always_inline]] void Debug(std::string_view txid, Fmt fmt, const A&... a) {
    if (enabled(50)) emit(50, 0, txid, {}, fmt, a...);
  }
  template <class... A>
  [[gnu::always_inline]] void DebugWithLevel(std::string_view txid, int depth, Fmt fmt, const A&... a) {
    if (enabled(50)) emit(50, depth, txid, {}, fmt, a...);
  }
  template <class... A>
  [[gnu::always_inline]] void Error(std::string_view txid, std::string_view code, Fmt fmt, const A&... a) {
    if (enabled(20)) emit(20, 0, txid, code, fmt, a...);
  }
  template <class... A>
  [[gnu::always_inline]] void ErrorWithLevel(std::string_view txid, int depth, std::string_view code, Fmt fmt, const A&... a) {
    if (enabled(20)) emit(20, depth, txid, code, fmt, a...);
  }
  template <class... A>
  [[gnu::always_inline]] void Fatal(std::string_view txid, std::string_view code, Fmt fmt, const A&... a) {
    if (enabled(10)) emit(10, 0, txid, code, fmt, a...);
  }
  template <class... A>
  [[gnu::always_inline]] void FatalWithLevel(std::string_view txid, int depth, std::string_view code, Fmt fmt, const A&... a) {
    if (enabled(10)) emit(10, depth, txid, code, fmt, a...);
  }
  virtual std::shared_ptr<base::WriteCloser> GetWriter() = 0;
  template <class... A>
  [[gnu::always_inline]] void Info(std::string_view txid, Fmt fmt, const A&... a) {
    if (enabled(40)) emit(40, 0, txid, {}, fmt, a...);
  }
  template <class... A>
  [[gnu::always_inline]] void InfoWithLevel(std::string_view txid, int depth, Fmt fmt, const A&... a) {
    if (enabled(40)) emit(40, depth, txid, {}, fmt, a...);
  }
  // The configured level when set, else INFO.
  virtual logging::LogLevel LogLevel() const = 0;
  // Closes the current writer and writes to w (wrapped so that closing it
  // later never closes w itself).
  virtual void SetWriter(std::shared_ptr<base::Writer> w) = 0;
  template <class... A>
  [[gnu::always_inline]] void Trace(std::string_view txid, Fmt fmt, const A&... a) {
    if (enabled(60)) emit(60, 0, txid, {}, fmt, a...);
  }
  template <class... A>
  [[gnu::always_inline]] void TraceWithLevel(std::string_view txid, int depth, Fmt fmt, const A&... a) {
    if (enabled(60)) emit(60, depth, txid, {}, fmt, a...);
  }
  template <class... A>
  [[gnu::always_inline]] void Warn(std::string_view txid, Fmt fmt, const A&... a) {
    if (enabled(30)) emit(30, 0, txid, {}, fmt, a...);
  }
  template <class... A>
  [[gnu::always_inline]] void WarnWithLevel(std::string_view txid, int depth, Fmt fmt, const A&... a) {
    if (enabled(30)) emit(30, depth, txid, {}, fmt, a...);
  }

 protected:
  // The order of the least severe level written; set by the implementation.
  int levelOrder_ = 40;
  bool enabled(int order) const { return levelOrder_ >= order; }

  // Formats and writes one record of the level with the given order.
  virtual void writeRecord(int order, int extraDepth, std::string_view txid, std::string_view code,
                           const Fmt& fmt, std::span<const base::FormatArg> args) = 0;

 private:
  // Exactly one frame between the caller and writeRecord, whatever the
  // optimiser does: the level operations are always inlined into the caller,
  // this never is, and the empty asm keeps the call out of tail position.
  template <class... A>
  [[gnu::noinline]] void emit(int order, int depth, std::string_view txid, std::string_view code,
                              const Fmt& fmt, const A&... a) {
    if constexpr (sizeof...(A) == 0) {
      writeRecord(order, depth, txid, code, fmt, {});
    } else {
      const base::FormatArg arr[] = {base::FormatArg(a)...};
      writeRecord(order, depth, txid, code, fmt, arr);
    }
    asm volatile("");
  }
};

// JSON forms of levels and destinations. Reading takes the raw JSON text of
// the value, trims white space, upper-cases it and compares it, quotes
// included, with the fixed texts; no match reads as INFO or FILE. Reading
// never fails. Writing gives the stored word as a JSON string (null when
// the word is empty, i.e. never set).
LogLevel LogLevelFromJSON(std::string_view raw);
Destination DestinationFromJSON(std::string_view raw);
std::string LogLevelToJSON(const LogLevel& l);
std::string DestinationToJSON(const Destination& d);

// Creates a logger from a configuration and registers it under its resolved
// name. A name already registered returns that logger and an error.
base::Result<std::shared_ptr<Log>> Create(Config config);
// The logger registered under name (empty: the process name). Stops the
// program when the name is unknown and is not the process name.
std::shared_ptr<Log> GetViaName(std::string_view name);
// The process logger.
std::shared_ptr<Log> Get();

}  // namespace logging

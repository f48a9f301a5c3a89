// The fixed levels and destinations and their JSON forms.
#include <array>

#include "logging/log.h"
#include "logging/record.h"
#include "base/jsontext.h"

namespace logging {

// The levels in order, each with its word in log lines and its JSON text.
namespace {
const std::array<LogLevel, 7>& levels() {
  static const std::array<LogLevel, 7> all = {{{0, "OFF   ", "\"OFF\""},
                                               {10, "FATAL ", "\"FATAL\""},
                                               {20, "ERROR ", "\"ERROR\""},
                                               {30, "WARN  ", "\"WARN\""},
                                               {40, "INFO  ", "\"INFO\""},
                                               {50, "DEBUG ", "\"DEBUG\""},
                                               {60, "TRACE ", "\"TRACE\""}}};
  return all;
}
}  // namespace

namespace level {
const LogLevel& Off() { return levels()[0]; }
const LogLevel& Fatal() { return levels()[1]; }
const LogLevel& Error() { return levels()[2]; }
const LogLevel& Warn() { return levels()[3]; }
const LogLevel& Info() { return levels()[4]; }
const LogLevel& Debug() { return levels()[5]; }
const LogLevel& Trace() { return levels()[6]; }
}  // namespace level

namespace destination {
const Destination& File() {
  static const Destination d{1, "\"FILE\""};
  return d;
}
const Destination& Stdout() {
  static const Destination d{2, "\"STDOUT\""};
  return d;
}
const Destination& Stderr() {
  static const Destination d{3, "\"STDERR\""};
  return d;
}
const Destination& Discard() {
  static const Destination d{4, "\"DISCARD\""};
  return d;
}
}  // namespace destination

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string normalise(std::string_view raw) {
  while (!raw.empty() && isSpace(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && isSpace(raw.back())) raw.remove_suffix(1);
  std::string s(raw);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The stored word as a JSON string. A word is stored as JSON text already
// ("\"INFO\""); one that is not a plain JSON string is written as a string
// whole.
std::string wordToJSON(const std::string& value) {
  if (value.empty()) return "null";
  bool plain = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  for (std::size_t i = 1; plain && i + 1 < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    plain = c != '"' && c != '\\' && c >= 0x20 && c < 0x7f;
  }
  if (plain) return value;
  std::string out;
  base::AppendJsonString(out, value);
  return out;
}

}  // namespace

LogLevel LogLevelFromJSON(std::string_view raw) {
  const std::string s = normalise(raw);
  for (const LogLevel& l : levels()) {
    if (s == l.value) return l;
  }
  return level::Info();
}

Destination DestinationFromJSON(std::string_view raw) {
  const std::string s = normalise(raw);
  static const std::array<const Destination*, 4> all = {&destination::File(), &destination::Stdout(),
                                                        &destination::Stderr(), &destination::Discard()};
  for (const Destination* d : all) {
    if (s == d->value) return *d;
  }
  return destination::File();
}

std::string_view record::LevelName(int order) {
  // Orders are ten apart from 0, as the table lists them.
  if (order < 0 || order % 10 != 0 || static_cast<std::size_t>(order / 10) >= levels().size()) return "      ";
  return levels()[static_cast<std::size_t>(order / 10)].name;
}

std::string LogLevelToJSON(const LogLevel& l) { return wordToJSON(l.value); }

std::string DestinationToJSON(const Destination& d) { return wordToJSON(d.value); }

}  // namespace logging

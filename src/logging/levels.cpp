// The fixed levels and destinations and their JSON forms.
#include <array>

#include "logging/log.h"
#include "base/jsontext.h"

namespace logging {

namespace level {
const LogLevel& Off() {
  static const LogLevel l{0, "OFF   ", "\"OFF\""};
  return l;
}
const LogLevel& Fatal() {
  static const LogLevel l{10, "FATAL ", "\"FATAL\""};
  return l;
}
const LogLevel& Error() {
  static const LogLevel l{20, "ERROR ", "\"ERROR\""};
  return l;
}
const LogLevel& Warn() {
  static const LogLevel l{30, "WARN  ", "\"WARN\""};
  return l;
}
const LogLevel& Info() {
  static const LogLevel l{40, "INFO  ", "\"INFO\""};
  return l;
}
const LogLevel& Debug() {
  static const LogLevel l{50, "DEBUG ", "\"DEBUG\""};
  return l;
}
const LogLevel& Trace() {
  static const LogLevel l{60, "TRACE ", "\"TRACE\""};
  return l;
}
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
  static const std::array<const LogLevel*, 7> all = {&level::Off(),  &level::Fatal(), &level::Error(),
                                                     &level::Warn(), &level::Info(),  &level::Debug(),
                                                     &level::Trace()};
  for (const LogLevel* l : all) {
    if (s == l->value) return *l;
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

std::string LogLevelToJSON(const LogLevel& l) { return wordToJSON(l.value); }

std::string DestinationToJSON(const Destination& d) { return wordToJSON(d.value); }

}  // namespace logging

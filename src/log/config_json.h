#pragma once
// JSON forms of the logger's records, over nlohmann::json. Levels and
// destinations read as their raw-text readers do and never fail.
#include <string>
#include <string_view>

#include "base/error.h"
#include "log/log.h"
#include "nlohmann/json.hpp"

namespace logger {

template <class J>
void to_json(J& j, const LogLevel& l) {
  j = J::parse(LogLevelToJSON(l), nullptr, false);
}
template <class J>
void from_json(const J& j, LogLevel& l) {
  l = LogLevelFromJSON(j.dump(-1, ' ', false, J::error_handler_t::replace));
}
template <class J>
void to_json(J& j, const Destination& d) {
  j = J::parse(DestinationToJSON(d), nullptr, false);
}
template <class J>
void from_json(const J& j, Destination& d) {
  d = DestinationFromJSON(j.dump(-1, ' ', false, J::error_handler_t::replace));
}

// The configuration as a compact JSON object, keys in field order.
std::string ConfigToJSON(const Config& c);

// Reads a configuration from JSON text whose first value is an object. Keys
// match without regard to letter case and apply in document order; unknown
// keys are skipped; null leaves a field as it was; a value of the wrong type
// fails the read, leaving the fields read before it set.
exception::Error ConfigFromJSON(std::string_view text, Config& out);

}  // namespace logger

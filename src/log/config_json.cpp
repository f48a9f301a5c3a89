/*
 * Converts a Config to JSON text and back, both ways driven by one table that ties each key to a
 * value kind and, for texts and integers, to the member holding it. Writing walks the table, so
 * the table fixes the key order; reading walks the document and looks each key up. Levels and
 * destinations go through the header's to_json and from_json templates, which defer to the
 * raw-text readers and writers.
 */
#include "log/config_json.h"

#include <cstdint>
#include <limits>

#include "base/format.h"

namespace logger {
namespace {

using ojson = nlohmann::ordered_json;

enum class kind { Text, Int, Level, Dest };

struct field {
  const char* key;
  // Decides which pointer below is valid: text for Text, num for Int, neither for Level and Dest.
  // The switches follow the pointer unchecked, so a row whose kind and pointer disagree would
  // dereference a null member pointer.
  kind k;
  std::string Config::* text;
  std::int64_t Config::* num;
};

const field kFields[] = {
    {"name", kind::Text, &Config::Name, nullptr},
    {"filename", kind::Text, &Config::FileName, nullptr},
    {"maxsize", kind::Int, nullptr, &Config::MaxSize},
    {"maxage", kind::Int, nullptr, &Config::MaxAge},
    {"maxbackups", kind::Int, nullptr, &Config::MaxBackups},
    {"servicename", kind::Text, &Config::ServiceName, nullptr},
    {"filler", kind::Text, &Config::Filler, nullptr},
    {"logLevel", kind::Level, nullptr, nullptr},
    {"destination", kind::Dest, nullptr, nullptr},
    {"CallDepth", kind::Int, nullptr, &Config::CallDepth},
};

bool sameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters fold; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// No two keys of the table differ only in case, so a case-blind match is
// the only match.
const field* findField(std::string_view key) {
  for (const field& f : kFields) {
    if (sameFold(key, f.key)) return &f;
  }
  return nullptr;
}

exception::Error typeError(const ojson& v, const field& f, const char* want) {
  return exception::NewError(
      util::Format("json: cannot unmarshal %s into Config field %s of type %s", v.type_name(), f.key, want));
}

}  // namespace

std::string ConfigToJSON(const Config& c) {
  ojson j = ojson::object();
  for (const field& f : kFields) {
    switch (f.k) {
      case kind::Text: j[f.key] = c.*f.text; break;
      case kind::Int: j[f.key] = c.*f.num; break;
      case kind::Level: j[f.key] = c.LogLevel; break;
      case kind::Dest: j[f.key] = c.Destination; break;
    }
  }
  // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
  // throw on them.
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

exception::Error ConfigFromJSON(std::string_view text, Config& out) {
  // With exceptions off, a syntax error comes back as a discarded value, so that is tested before
  // the type.
  ojson j = ojson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return exception::NewError("json: invalid JSON text");
  if (!j.is_object()) return exception::NewError(util::Format("json: cannot unmarshal %s into Config", j.type_name()));
  // Keys differing only in case are separate entries here: with "maxage":1 then "MaxAge":2, the
  // later one wins and MaxAge ends as 2.
  for (const auto& [key, v] : j.items()) {
    const field* f = findField(key);
    if (!f) continue;
    switch (f->k) {
      case kind::Text:
        if (v.is_null()) break;
        if (!v.is_string()) return typeError(v, *f, "string");
        out.*f->text = v.get<std::string>();
        break;
      case kind::Int:
        if (v.is_null()) break;
        // Must come before the is_number_integer test, which also holds for unsigned values.
        // 9223372036854775808 is refused here instead of wrapping to a negative number.
        if (v.is_number_unsigned()) {
          if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return typeError(v, *f, "int64");
          out.*f->num = static_cast<std::int64_t>(v.get<std::uint64_t>());
        } else if (v.is_number_integer()) {
          out.*f->num = v.get<std::int64_t>();
        } else {
          // Floating-point numbers land here too, so 20.0 is refused although it is whole.
          return typeError(v, *f, "int64");
        }
        break;
      case kind::Level: from_json(v, out.LogLevel); break;
      case kind::Dest: from_json(v, out.Destination); break;
    }
  }
  return nullptr;
}

}  // namespace logger

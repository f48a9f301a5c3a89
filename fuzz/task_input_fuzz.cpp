// The task input as the command reads it (parseTaskInput: Base64 first, else
// the JSON list), checked against independent readings: a plain decoder for
// the Base64 rules, and nlohmann/json for the list of paths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "base/base64.h"
#include "utf8_reference.h"
#include "inspect/command.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The Base64 rules read literally: line breaks dropped, whole groups of four,
// "=" only at the end of the last group (one or two), leftover bits ignored.
std::optional<std::string> referenceBase64(std::string_view text) {
  std::string t;
  for (char c : text) {
    if (c != '\r' && c != '\n') t += c;
  }
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t g = 0; g < t.size(); g += 4) {
    const bool last = g + 4 == t.size();
    int pad = 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = t[g + k];
      if (c == '=') {
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v <<= 6;
        continue;
      }
      if (pad != 0) return std::nullopt;  // data after padding
      const char* at = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
      if (at == nullptr) return std::nullopt;
      v = v << 6 | static_cast<std::uint32_t>(at - kAlphabet);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// Whether a \u escape of a surrogate appears; the system turns a lone one
// into U+FFFD where a strict reader refuses the text.
bool hasSurrogateEscape(std::string_view s) {
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D') &&
        std::strchr("89abcdefABCDEF", s[i + 3]) != nullptr && s[i + 3] != '\0') {
      return true;
    }
  }
  return false;
}

std::shared_ptr<inspect::Command> makeCommand() {
  logging::Config c;
  c.Name = "task-input-fuzz";
  c.ServiceName = "FILESYSTEM-PLUGIN";
  c.LogLevel = logging::level::Debug();  // the error lines are formatted too
  c.Destination = logging::destination::Discard();
  auto [log, err] = logging::Create(c);
  if (err || !log) __builtin_trap();
  auto cmd = std::make_shared<inspect::Command>();
  cmd->logger = log;
  return cmd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<inspect::Command> cmd = makeCommand();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The decoder against the reference, and the encoder's round trip.
  const std::optional<std::string> ref = referenceBase64(text);
  const auto [got, gerr] = base::Base64Decode(text);
  if (ref.has_value() == (gerr != nullptr)) __builtin_trap();
  if (ref && *ref != got) __builtin_trap();
  const auto [back, berr] = base::Base64Decode(base::Base64Encode(text));
  if (berr || back != text) __builtin_trap();

  auto [paths, err] = cmd->parseTaskInput(text);
  if (err) {
    if (!paths.empty() || !fuzzref::Printable(err->Error())) __builtin_trap();
  }

  // What the JSON list reader saw: the decoded bytes when the text is Base64.
  const std::string json = ref ? *ref : std::string(text);
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  // A byte order mark is no JSON white space (nlohmann/json skips it), and a
  // raw NUL is never valid JSON (nlohmann/json takes it for the end).
  const bool bom = json.size() >= 3 && std::memcmp(json.data(), "\xEF\xBB\xBF", 3) == 0;
  const bool nul = json.find('\0') != std::string::npos;
  if ((bom || nul) && !err) __builtin_trap();
  if (!doc.is_discarded() && !bom && !nul) {
    std::optional<std::vector<std::string>> want;
    if (doc.is_null()) {
      want.emplace();
    } else if (doc.is_array()) {
      want.emplace();
      for (const auto& v : doc) {
        if (v.is_string()) {
          want->push_back(v.get<std::string>());
        } else if (v.is_null()) {
          want->emplace_back();
        } else {
          want.reset();
          break;
        }
      }
    }
    if (want.has_value() == (err != nullptr)) __builtin_trap();
    if (want && *want != paths) __builtin_trap();
  } else if (!err) {
    // Accepted where a strict reader refuses: only raw bytes that are not
    // UTF-8 (kept, so such a path still names its file) or a lone surrogate.
    if (fuzzref::IsValidUtf8(json) && !hasSurrogateEscape(json)) __builtin_trap();
  }
  return 0;
}

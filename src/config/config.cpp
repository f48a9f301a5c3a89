#include "config/config.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "base/io.h"
#include "os/environment.h"
#include "os/file_status.h"
#include "os/path.h"
#include "os/signature.h"
#include "base/ascii.h"
#include "base/pem.h"

namespace config {
namespace {

constexpr std::string_view kCode = "ReadConfigFromJSON";
// A configuration is a few hundred bytes; anything near this is no
// configuration, and is refused before it is read.
constexpr std::size_t kMaxConfigBytes = 1 << 20;
// A bundle of every root a system trusts is a few hundred KiB.
constexpr std::size_t kMaxTrustStoreBytes = 16 << 20;

// The configuration cache: written on the main thread before any other
// thread starts, read afterwards. The lock only keeps tests honest.
std::mutex heldMu;
std::shared_ptr<FileSystemPluginConfig> held;

std::shared_ptr<FileSystemPluginConfig> getHeld() {
  std::lock_guard<std::mutex> lk(heldMu);
  return held;
}

// --- environment binding -----------------------------------------------------

struct envField {
  std::string name;  // composed name
  std::string tag;   // empty when the field has none
  std::optional<std::string> def;
  bool required;
  std::string& (*field)(FileSystemPluginConfig&);
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// prefix + "_" + (tag or field name), in capitals.
std::string compose(std::string_view prefix, std::string_view tagOrField) {
  return upper(std::string(prefix) + "_" + std::string(tagOrField));
}

const std::vector<envField>& envFields() {
  static const std::vector<envField> fields = [] {
    const std::string plugin = compose("FSO", "PluginPath");
    const std::string agent = compose("FSO", "AgentPath");
    return std::vector<envField>{
        {compose(plugin, "FSO_COMMAND_PATH"), "FSO_COMMAND_PATH", "/filesystem/command", true,
         [](FileSystemPluginConfig& c) -> std::string& { return c.PluginPath.Command; }},
        {compose(agent, "FSO_DATA_PATH"), "FSO_DATA_PATH", "/filesystem", true,
         [](FileSystemPluginConfig& c) -> std::string& { return c.AgentPath.Data; }},
        {compose("FSO", "RequestTimeout"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.RequestTimeout; }},
        {compose("FSO", "FSO_LOG_LEVEL"), "FSO_LOG_LEVEL", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.LogLevel; }},
        {compose("FSO", "Hashes"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.Hashes; }},
        {compose("FSO", "HashMaxBytes"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.HashMaxBytes; }},
        {compose("FSO", "Reasons"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.Reasons; }},
        {compose("FSO", "VersionFields"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.VersionFields; }},
        {compose("FSO", "Signatures"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.Signatures; }},
        {compose("FSO", "SignatureTrustStore"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.SignatureTrustStore; }},
        {compose("FSO", "Patterns"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.Patterns; }},
        {compose("FSO", "PatternMaxMatches"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.PatternMaxMatches; }},
        {compose("FSO", "PatternMaxDirs"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.PatternMaxDirs; }},
        {compose("FSO", "PatternMaxDepth"), "", std::nullopt, false,
         [](FileSystemPluginConfig& c) -> std::string& { return c.PatternMaxDepth; }},
    };
  }();
  return fields;
}

// --- JSON decoding -------------------------------------------------------------

// Where the next value goes.
// A count is text or a JSON number that is a whole count (kept as its
// decimal text); a flag is text or a JSON boolean (kept as "true"/"false").
enum class target { skip, config, pluginPath, agentPath, text, count, flag };

struct fieldDef {
  std::string_view key;
  target kind;
  std::string& (*field)(FileSystemPluginConfig&);  // for text fields
};

constexpr std::string_view kNoField;

const std::vector<fieldDef>& fieldsOf(target object) {
  static const std::vector<fieldDef> config{
      {"pluginPath", target::pluginPath, nullptr},
      {"agentPath", target::agentPath, nullptr},
      {"requestTimeout", target::text, [](FileSystemPluginConfig& c) -> std::string& { return c.RequestTimeout; }},
      {"logLevel", target::text, [](FileSystemPluginConfig& c) -> std::string& { return c.LogLevel; }},
      {"hashes", target::text, [](FileSystemPluginConfig& c) -> std::string& { return c.Hashes; }},
      {"hashMaxBytes", target::count, [](FileSystemPluginConfig& c) -> std::string& { return c.HashMaxBytes; }},
      {"reasons", target::flag, [](FileSystemPluginConfig& c) -> std::string& { return c.Reasons; }},
      {"versionFields", target::text, [](FileSystemPluginConfig& c) -> std::string& { return c.VersionFields; }},
      {"signatures", target::flag, [](FileSystemPluginConfig& c) -> std::string& { return c.Signatures; }},
      {"signatureTrustStore", target::text,
       [](FileSystemPluginConfig& c) -> std::string& { return c.SignatureTrustStore; }},
      {"patterns", target::flag, [](FileSystemPluginConfig& c) -> std::string& { return c.Patterns; }},
      {"patternMaxMatches", target::count,
       [](FileSystemPluginConfig& c) -> std::string& { return c.PatternMaxMatches; }},
      {"patternMaxDirs", target::count, [](FileSystemPluginConfig& c) -> std::string& { return c.PatternMaxDirs; }},
      {"patternMaxDepth", target::count, [](FileSystemPluginConfig& c) -> std::string& { return c.PatternMaxDepth; }},
  };
  static const std::vector<fieldDef> plugin{
      {"command", target::text, [](FileSystemPluginConfig& c) -> std::string& { return c.PluginPath.Command; }},
  };
  static const std::vector<fieldDef> agent{
      {"data", target::text, [](FileSystemPluginConfig& c) -> std::string& { return c.AgentPath.Data; }},
  };
  static const std::vector<fieldDef> none;
  switch (object) {
    case target::config: return config;
    case target::pluginPath: return plugin;
    case target::agentPath: return agent;
    default: return none;
  }
}

// An exact match wins over a case-blind one.
const fieldDef* findField(target object, std::string_view key) {
  const auto& fields = fieldsOf(object);
  for (const auto& f : fields) {
    if (f.key == key) return &f;
  }
  for (const auto& f : fields) {
    if (base::JsonKeyEquals(key, f.key)) return &f;
  }
  return nullptr;
}

// Decodes SAX events straight into the record. Syntax is checked for the
// whole first value; the first type mismatch is kept and reported once the
// value has been read completely, so a syntax error is what a broken file
// reports.
class decoder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  decoder(FileSystemPluginConfig& cfg, std::size_t inputSize) : cfg_(cfg), inputSize_(inputSize) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override {
    if (skipDepth_ == 0 && next_ == target::flag) {
      if (text_ != nullptr) *text_ = v ? "true" : "false";
      return true;
    }
    return scalar("bool");
  }
  bool number_integer(number_integer_t v) override {
    if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
    return scalar("number");
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (skipDepth_ == 0 && next_ == target::count) {
      if (text_ != nullptr) *text_ = std::to_string(v);
      return true;
    }
    return scalar("number");
  }
  bool number_float(number_float_t, const string_t&) override { return scalar("number"); }
  bool binary(binary_t&) override { return scalar("binary"); }

  bool string(string_t& val) override {
    if (skipDepth_ > 0 || next_ == target::skip) return true;
    if (next_ == target::text || next_ == target::count || next_ == target::flag) {
      if (text_ != nullptr) *text_ = val;
      return true;
    }
    mismatch("string");
    return true;
  }

  bool start_object(std::size_t) override {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    if (next_ == target::config || next_ == target::pluginPath || next_ == target::agentPath) {
      stack_.push_back(next_);
      return true;
    }
    if (next_ != target::skip) mismatch("object");
    skipDepth_ = 1;
    return true;
  }

  bool key(string_t& k) override {
    if (skipDepth_ > 0) return true;
    const fieldDef* f = stack_.empty() ? nullptr : findField(stack_.back(), k);
    if (f == nullptr) {
      next_ = target::skip;
      text_ = nullptr;
      where_ = kNoField;
      return true;
    }
    next_ = f->kind;
    text_ = f->field ? &f->field(cfg_) : nullptr;
    where_ = f->key;
    return true;
  }

  bool end_object() override {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }

  bool start_array(std::size_t) override {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    if (next_ != target::skip) mismatch("array");
    skipDepth_ = 1;
    return true;
  }

  bool end_array() override {
    if (skipDepth_ > 0) --skipDepth_;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The lexer counts the end of input as one more character read.
    if (position > inputSize_) {
      syntaxErr_ = base::ErrUnexpectedEOF();
      return false;
    }
    std::string_view what = ex.what();
    if (auto p = what.find("] "); what.substr(0, 1) == "[" && p != std::string_view::npos) {
      what.remove_prefix(p + 2);
    }
    syntaxErr_ = base::NewError("invalid JSON: " + base::PrintableAscii(what));
    return false;
  }

  base::Error result() const { return syntaxErr_ ? syntaxErr_ : typeErr_; }

 private:
  bool scalar(const char* kind) {
    if (skipDepth_ > 0 || kind == nullptr || next_ == target::skip) return true;  // null changes nothing
    mismatch(kind);
    return true;
  }

  void mismatch(const char* kind) {
    if (typeErr_) return;
    std::string field;
    if (stack_.empty()) {
      field = "the configuration";
    } else {
      for (std::size_t i = 1; i < stack_.size(); ++i) {
        field += stack_[i] == target::pluginPath ? "pluginPath." : "agentPath.";
      }
      field = "field " + field + std::string(where_);
    }
    const char* want = next_ == target::text    ? "text"
                       : next_ == target::count ? "text or count"
                       : next_ == target::flag  ? "text or boolean"
                                                : "object";
    typeErr_ = base::NewError(std::string("json: cannot decode ") + kind + " into " + field + " (" + want +
                                   " expected)");
  }

  FileSystemPluginConfig& cfg_;
  std::size_t inputSize_;
  std::vector<target> stack_;  // objects being decoded
  target next_ = target::config;
  std::string* text_ = nullptr;
  std::string_view where_ = kNoField;
  std::size_t skipDepth_ = 0;  // > 0 inside a skipped value
  base::Error typeErr_;
  base::Error syntaxErr_;
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Empty, "false" or "0" is off, "true" or "1" on (any letter case).
base::Error parseFlag(std::string_view key, std::string_view text, bool& out) {
  text = trimmed(text);
  if (text.empty() || base::EqualsIgnoreCase(text, "false") || text == "0") {
    out = false;
  } else if (base::EqualsIgnoreCase(text, "true") || text == "1") {
    out = true;
  } else {
    return base::NewError(std::string(key) + ": \"" + base::PrintableAscii(text) +
                          "\" is not a boolean (true or false)");
  }
  return nullptr;
}

// Decimal digits only, at most 18: a sign, a unit or a fraction is refused
// rather than read as something the writer did not mean. Empty keeps out.
bool parseCount(std::string_view text, std::int64_t& out) {
  text = trimmed(text);
  if (text.empty()) return true;
  if (text.size() > 18) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

base::Error parseLimit(std::string_view key, std::string_view text, std::int64_t& out) {
  std::int64_t v = out;
  if (!parseCount(text, v) || v == 0) {
    return base::NewError(std::string(key) + ": \"" + base::PrintableAscii(trimmed(text)) +
                          "\" is not a limit (a decimal count from 1, at most 18 digits)");
  }
  out = v;
  return nullptr;
}

}  // namespace

base::Error ResolveHashSettings(FileSystemPluginConfig& cfg) {
  auto [set, err] = os::ParseDigestSet(cfg.Hashes);
  if (err) return base::NewError("hashes: " + err.Text());
  // An algorithm the system refuses fails here, as an unknown name does,
  // rather than every file of every request.
  if (set != 0) {
    if (base::Error oerr = os::OpenDigests(set)) return base::NewError("hashes: " + oerr.Text());
  }
  std::int64_t max = FileSystemPluginConfig::kDefaultHashMaxBytes;
  std::string_view text = cfg.HashMaxBytes;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty()) {
    // Decimal digits only: a sign, a unit or a fraction is refused rather
    // than read as something the writer did not mean.
    max = 0;
    bool ok = text.size() <= 18;
    for (char c : text) {
      if (c < '0' || c > '9') ok = false;
      if (ok) max = max * 10 + (c - '0');
    }
    if (!ok) {
      return base::NewError("hashMaxBytes: \"" + base::PrintableAscii(text) +
                                 "\" is not a number of bytes (decimal digits, at most 18)");
    }
  }
  cfg.HashAlgorithms = set;
  cfg.HashMaxBytesValue = max;
  return nullptr;
}

base::Error ResolveReasons(FileSystemPluginConfig& cfg) { return parseFlag("reasons", cfg.Reasons, cfg.ReasonsOn); }

base::Error ResolvePatternSettings(FileSystemPluginConfig& cfg) {
  bool on = false;
  std::int64_t matches = FileSystemPluginConfig::kDefaultPatternMaxMatches;
  std::int64_t dirs = FileSystemPluginConfig::kDefaultPatternMaxDirs;
  std::int64_t depth = FileSystemPluginConfig::kDefaultPatternMaxDepth;
  base::Error err = parseFlag("patterns", cfg.Patterns, on);
  if (!err) err = parseLimit("patternMaxMatches", cfg.PatternMaxMatches, matches);
  if (!err) err = parseLimit("patternMaxDirs", cfg.PatternMaxDirs, dirs);
  if (!err) err = parseLimit("patternMaxDepth", cfg.PatternMaxDepth, depth);
  if (err) return err;
  cfg.PatternsOn = on;
  cfg.PatternMaxMatchesValue = matches;
  cfg.PatternMaxDirsValue = dirs;
  cfg.PatternMaxDepthValue = depth;
  return nullptr;
}

base::Error ResolveSignatures(FileSystemPluginConfig& cfg) {
  if (base::Error err = parseFlag("signatures", cfg.Signatures, cfg.SignaturesOn)) return err;
  cfg.TrustRoots.clear();
  if (!cfg.SignaturesOn || cfg.SignatureTrustStore.empty()) return nullptr;
  // A store that would be ignored is refused: its roots would not decide trust.
  if (!os::TrustStoreUsed()) {
    return base::NewError("signatureTrustStore: not used on this system: trust is the system's own verification");
  }
  const std::string& path = cfg.SignatureTrustStore;
  auto [text, rerr] = os::ReadFile(os::CleanPath(path), kMaxTrustStoreBytes);
  if (rerr) return base::NewError("signatureTrustStore: " + rerr.Text());
  auto [roots, perr] = base::PemCertificates(text);
  if (perr) return base::NewError("signatureTrustStore: " + path + ": " + perr.Text());
  cfg.TrustRoots = std::move(roots);
  return nullptr;
}

base::Error ResolveVersionFields(FileSystemPluginConfig& cfg) {
  auto [set, err] = image::ParseVersionFields(cfg.VersionFields);
  if (err) return base::NewError("versionFields: " + err.Text());
  cfg.VersionFieldSet = set;
  return nullptr;
}

base::Error BindEnv(FileSystemPluginConfig& cfg) {
  for (const envField& f : envFields()) {
    std::optional<std::string> value = os::GetEnv(f.name);
    if (!value && !f.tag.empty()) value = os::GetEnv(f.tag);
    if (value) {
      f.field(cfg) = std::move(*value);  // set to empty counts as set
    } else if (f.def) {
      f.field(cfg) = *f.def;
    } else if (f.required) {
      return base::NewError("required key " + (f.tag.empty() ? f.name : f.tag) + " missing value");
    }
  }
  return nullptr;
}

base::Error DecodeConfigJSON(std::string_view content, FileSystemPluginConfig& cfg) {
  // Windows editors start a UTF-8 file with a byte-order mark: not JSON,
  // but no part of the content either. Only one, only at the very start.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  // The JSON library would skip one more; JSON itself has none.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") {
    return base::NewError("invalid JSON: a byte-order mark (0xEF 0xBB 0xBF) is not JSON");
  }
  std::size_t start = 0;
  while (start < content.size() &&
         (content[start] == ' ' || content[start] == '\t' || content[start] == '\n' || content[start] == '\r')) {
    ++start;
  }
  if (start == content.size()) return base::ErrEOF();
  decoder d(cfg, content.size());
  nlohmann::json::sax_parse(content.begin(), content.end(), &d, nlohmann::json::input_format_t::json,
                            /*strict=*/false);
  return d.result();
}

ConfigResult ReadConfigFromJSON(const std::string& path) {
  std::shared_ptr<logging::Log> log = logging::Get();
  log->Debug(logging::kNilTransactionID, "Looking for JSON config file (%s)", path);

  // Start from the held record's values, but never change a record that
  // others may already be reading.
  auto cfg = std::make_shared<FileSystemPluginConfig>();
  if (auto h = getHeld()) *cfg = *h;
  if (base::Error err = BindEnv(*cfg)) {
    log->Error(logging::kNilTransactionID, kCode, "Reading env variables failed: %s", err);
  }

  auto [content, rerr] = os::ReadFile(os::CleanPath(path), kMaxConfigBytes);
  if (base::Error err = rerr) {
    log->Error(logging::kNilTransactionID, kCode, "Reading configuration from JSON (%s) failed: %s", path, err);
    return {nullptr, err};
  }
  // A file holding only null leaves the record as the environment made it.
  if (base::Error err = DecodeConfigJSON(content, *cfg)) {
    log->Error(logging::kNilTransactionID, kCode, "Reading configuration from JSON (%s) failed: %s", path, err);
    return {nullptr, err};
  }
  // Checked once environment and file have both had their say: either may
  // set them, and the file wins.
  base::Error err = ResolveHashSettings(*cfg);
  if (!err) err = ResolveReasons(*cfg);
  if (!err) err = ResolveVersionFields(*cfg);
  if (!err) err = ResolveSignatures(*cfg);
  if (!err) err = ResolvePatternSettings(*cfg);
  if (err) {
    log->Error(logging::kNilTransactionID, kCode, "Reading configuration from JSON (%s) failed: %s", path, err);
    return {nullptr, err};
  }
  log->Debug(logging::kNilTransactionID, "Configuration has been read from JSON (%s) successfully", path);
  return {cfg, nullptr};
}

ConfigResult LoadConfig(const std::string& path) {
  if (auto h = getHeld()) return {h, nullptr};
  ConfigResult res = ReadConfigFromJSON(path);
  std::lock_guard<std::mutex> lk(heldMu);
  held = res.value();
  return res;
}

void ResetConfigForTest() {
  std::lock_guard<std::mutex> lk(heldMu);
  held.reset();
}

}  // namespace config

#pragma once
// The plugin configuration: defaults, then "FSO" environment variables, then
// the keys of a JSON file. Loaded once per process and only read afterwards.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "image/version_fields.h"
#include "os/digest.h"

namespace config {

struct PluginPath {
  std::string Command;  // env FSO_COMMAND_PATH, default "/filesystem/command"
};

struct AgentPath {
  std::string Data;  // env FSO_DATA_PATH, default "/filesystem"
};

struct FileSystemPluginConfig {
  config::PluginPath PluginPath;  // JSON "pluginPath"
  config::AgentPath AgentPath;    // JSON "agentPath"
  std::string RequestTimeout;    // JSON "requestTimeout", env FSO_REQUESTTIMEOUT
  std::string LogLevel;          // JSON "logLevel", env FSO_LOG_LEVEL; kept, changes nothing
  std::string Hashes;            // JSON "hashes", env FSO_HASHES: "sha256,sha1,md5" or a part; empty: none
  std::string HashMaxBytes;      // JSON "hashMaxBytes", env FSO_HASHMAXBYTES: decimal bytes; empty: the default
  std::string Reasons;           // JSON "reasons", env FSO_REASONS: true or false; empty: false
  std::string VersionFields;     // JSON "versionFields", env FSO_VERSIONFIELDS: names of version facts; empty: none
  std::string Signatures;        // JSON "signatures", env FSO_SIGNATURES: true or false; empty: false
  std::string SignatureTrustStore;  // JSON "signatureTrustStore", env FSO_SIGNATURETRUSTSTORE: a PEM file; empty: none
  std::string Patterns;          // JSON "patterns", env FSO_PATTERNS: true or false; empty: false
  std::string PatternMaxMatches;  // JSON "patternMaxMatches", env FSO_PATTERNMAXMATCHES; empty: the default
  std::string PatternMaxDirs;     // JSON "patternMaxDirs", env FSO_PATTERNMAXDIRS; empty: the default
  std::string PatternMaxDepth;    // JSON "patternMaxDepth", env FSO_PATTERNMAXDEPTH; empty: the default

  // Read from the two texts above when the configuration is loaded.
  os::DigestSet HashAlgorithms = 0;
  std::int64_t HashMaxBytesValue = kDefaultHashMaxBytes;
  // Why an entry does not exist, and what a directory walk could not read,
  // are written into the reply.
  bool ReasonsOn = false;
  // Read from VersionFields when the configuration is loaded.
  image::VersionFieldSet VersionFieldSet = 0;
  // Code signatures of executables are checked and written into the reply.
  bool SignaturesOn = false;
  // The trusted roots (DER), read from SignatureTrustStore once, only with
  // signatures on; empty: trust is not checked.
  std::vector<std::string> TrustRoots;
  // Wildcards and per-user tokens in requested paths, and the limits of
  // one pattern's search.
  bool PatternsOn = false;
  std::int64_t PatternMaxMatchesValue = kDefaultPatternMaxMatches;
  std::int64_t PatternMaxDirsValue = kDefaultPatternMaxDirs;
  std::int64_t PatternMaxDepthValue = kDefaultPatternMaxDepth;

  static constexpr std::int64_t kDefaultHashMaxBytes = std::int64_t{1} << 30;
  static constexpr std::int64_t kDefaultPatternMaxMatches = 1000;
  static constexpr std::int64_t kDefaultPatternMaxDirs = 100000;
  static constexpr std::int64_t kDefaultPatternMaxDepth = 32;
};

// Reads the hash settings' texts into their values; an unknown algorithm
// or a size that is no decimal number of bytes is an error.
base::Error ResolveHashSettings(FileSystemPluginConfig& cfg);
// Reads the reasons flag's text into its value: empty, "false" or "0" is
// off, "true" or "1" on (any letter case); anything else is an error.
base::Error ResolveReasons(FileSystemPluginConfig& cfg);

// Reads the pattern flag (as the reasons flag) and the three limits
// (decimal counts; empty: the default; 0 is refused for a limit).
base::Error ResolvePatternSettings(FileSystemPluginConfig& cfg);

// Reads the version fields' text into its set; an unknown name is an error.
base::Error ResolveVersionFields(FileSystemPluginConfig& cfg);

// Reads the signatures flag (as the reasons flag) and, with it on and a
// trust store named, the store's certificates; a store that cannot be read
// or holds no certificate is an error.
base::Error ResolveSignatures(FileSystemPluginConfig& cfg);

using ConfigResult = base::Result<std::shared_ptr<FileSystemPluginConfig>>;

// The held configuration when there is one (path not looked at); else reads
// it with ReadConfigFromJSON and holds the result (nothing after a failure).
ConfigResult LoadConfig(const std::string& path);

// Binds the environment onto a record and decodes the file at path into it.
ConfigResult ReadConfigFromJSON(const std::string& path);

// Binds the "FSO" environment variables onto cfg: a variable found sets the
// field (empty value included), else the field's default, if any.
base::Error BindEnv(FileSystemPluginConfig& cfg);

// Decodes the first JSON value of content into cfg; what follows it is
// ignored. The value must be an object (or null, which changes nothing).
base::Error DecodeConfigJSON(std::string_view content, FileSystemPluginConfig& cfg);

// Tests only: forgets the held configuration.
void ResetConfigForTest();

}  // namespace config

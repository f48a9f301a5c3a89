#pragma once
// The description of the program's own build: version numbers and texts from
// the build metadata, the source revision, the compile date and the moment the
// process started; and the version report printed by the "Version" command.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace plugin {

using base::Error;

// A point in time and the offset from UTC it is shown in.
struct Time {
  // 0001-01-01T00:00:00Z, the zero time, in seconds since 1970-01-01 UTC.
  static constexpr std::int64_t kZeroSec = -62135596800;

  std::int64_t sec = kZeroSec;  // seconds since 1970-01-01 UTC
  std::uint32_t nsec = 0;
  int offsetSeconds = 0;  // east of UTC

  bool IsZero() const { return sec == kZeroSec && nsec == 0; }
  bool operator==(const Time&) const = default;
};

struct SymanticVersion {
  std::int64_t Major = 0;  // "major"
  std::int64_t Minor = 0;  // "minor"
  std::int64_t Patch = 0;  // "patch"
  std::int64_t Build = 0;  // "build"

  // The four numbers joined by ".": 1.2.3.0.
  std::string String() const;
};

struct FixedFileInfo {
  SymanticVersion FileVersion;     // "FileVersion"
  SymanticVersion ProductVersion;  // "ProductVersion"
  std::string FileType;            // "FileType"
};

struct StringFileInfo {
  std::string Description;     // "FileDescription"
  std::string Copyright;       // "LegalCopyright"
  std::string Filename;        // "OriginalFilename"
  std::string ProductVersion;  // "ProductVersion"
  std::string ProductName;     // "ProductName"
};

struct Metadata {
  plugin::FixedFileInfo FixedFileInfo;    // "FixedFileInfo"
  plugin::StringFileInfo StringFileInfo;  // "StringFileInfo"
  Time RunningSince;                   // "RunningSince", local time zone
  Time CompiledOn;                     // "CompiledOn", offset of the compile date text
  std::string BuildSHA;                // "BuildSHA"
};

// The version report.
struct Version {
  std::string Name;
  std::string FileVersion;
  std::string ProductVersion;
  Time LastModifiedOn;  // never set: the zero time
  std::string BuildSHA;
  Time CompiledOn;
  Time RunningSince;

  // JSON keys and storage column names, in field order.
  static constexpr std::array<std::string_view, 7> kJSONKeys = {
      "name", "file_version", "product_version", "lastModifiedOn", "build_sha", "compiled_on", "running_since"};
};

// The process's build description, made on the first call from the texts
// fixed at build time and held for the life of the process. Only the first
// call can report an error (from reading the build metadata text); the record
// is usable either way. Not locked: called on the main thread at start-up.
std::pair<const Metadata&, Error> GetMetadata();

// The version report of the process's build description.
base::Result<Version> CreateVersion();

// Writes the version report as compact JSON to w, in one write.
Error WriteVersion(base::Writer& w);

// The "Version" command: the report on standard output, which is closed
// afterwards whatever happened.
Error VersionAction();

// --- the pieces, with their inputs as parameters -----------------------------

// The current time in the local time zone.
Time Now();

// Parses a compile date of the form "Mon, 02 Jan 2006 15:04:05 -0700",
// keeping its offset.
Error ParseCompileDate(std::string_view text, Time& out);

// Reads the build metadata JSON into md: keys match field keys without
// regard to letter case, an exact match winning; unknown keys are skipped;
// fields the text lacks keep their values. The whole text is validated first:
// an invalid text changes nothing. A value of the wrong type is skipped and
// reported, the rest is still read.
Error ReadBuildMetadata(std::string_view json, Metadata& md);

// Makes a build description from the three build texts and the current time;
// an unparsable compile date prints the parse error and a line feed to
// diagnostics and takes now instead.
base::Result<Metadata> NewMetadata(std::string_view compileDate, std::string_view buildSHA,
                                       std::string_view metadataJSON, const Time& now, base::Writer& diagnostics);

Version VersionOf(const Metadata& md);

// The report's JSON: members in field order, no spaces, no final line feed.
std::string VersionJSON(const Version& v);

}  // namespace plugin

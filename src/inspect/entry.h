#pragma once
// The result records of the inspection command: one Entry per requested path,
// and its JSON form as the agent reads it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/version_fields.h"
#include "os/digest.h"
#include "os/signature.h"
#include "os/time.h"

namespace inspect {

// A point in time in UTC.
using Time = os::TimePoint;

struct Attributes {
  bool IsDirectory = false;
  std::int64_t SizeInBytes = 0;
  std::optional<Time> Created;
  std::optional<Time> LastModified;
  std::optional<Time> LastAccessed;
  std::string FileVersion;
  std::string ProductVersion;
  // The version facts asked for, by image::VersionField; empty: not written.
  std::array<std::string, image::kVersionFields> VersionFields;
  // Only with signatures on, for an executable image (or a file that could
  // not be read to tell).
  std::optional<os::SignatureFacts> Signature;
  std::int64_t FileCount = 0;
  std::int64_t DirCount = 0;
  // Only with reasons: "partial" when the walk went on past folders or
  // entries it could not read (Unreadable counts them); CountStatus
  // "unreadable" when the children could not be counted.
  std::string SizeStatus;
  std::int64_t Unreadable = 0;
  std::string CountStatus;
  // Content hashes, when asked for: the digests (lower-case hex, empty for
  // an algorithm not asked for) or the status that says why there are none.
  os::DigestTexts Digests;
  std::string HashStatus;
};

// What a path with a pattern found: written in place of attributes.
struct PatternPart {
  bool searched = false;     // false: nothing was looked at (a bad pattern)
  std::string matchesJSON;   // the matches' entries, comma-separated
  std::int64_t matchCount = 0;
  bool truncated = false;    // more matches than listed
  std::string status;        // empty: the answer is complete
  std::int64_t unlistedDirs = 0;
};

struct Entry {
  std::string Path;
  bool Exists = false;
  std::string Platform;
  // A match reached through a per-user token: whose folder it is in.
  std::string User;
  // Only with reasons: why a path that does not exist could not be examined.
  std::string Reason;
  // Present exactly when Exists is true.
  std::unique_ptr<inspect::Attributes> Attributes;
  // Only for a path with a pattern.
  std::unique_ptr<PatternPart> Pattern;
};

// Appends the JSON object of one entry: compact, members in field order,
// members that are not written left out (never null).
void AppendJSON(std::string& out, const Entry& entry);

// The size of the JSON object of an entry with the given path and platform
// when it has no attributes; never more than its real size, so a buffer
// reserved from it for many entries holds no unused tail.
std::size_t MinJSONSize(std::string_view path, std::string_view platform);

// The JSON array of the entries, in order. The form has no failure: every
// text is written (bytes that are not UTF-8 as U+FFFD), every time in full.
std::string ToJSON(const std::vector<Entry>& entries);

}  // namespace inspect

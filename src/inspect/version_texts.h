#pragma once
// The version texts of a file, read from its version resource through the
// version service (os/file_system.h, os/version.h). Nothing here logs
// and nothing fails: every failure leaves the affected text empty.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/version_fields.h"
#include "os/file_system.h"

namespace inspect {

// The product version and the file version texts ("ProductVersion", then
// "FileVersion") of the string table that the file's first translation names.
// Both are empty when the file has no usable version resource; a failed
// string query empties only its own text.
std::pair<std::string, std::string> getVersions(os::FileSystem& fs, const std::string& path);

// What a file's version resource says: the two texts above, and the
// fields asked for (by image::VersionField; empty when the file has none).
struct VersionFacts {
  std::string product;
  std::string file;
  std::array<std::string, image::kVersionFields> fields;
};

// The facts of a file: its version block is read once. With no fields asked
// for, exactly what getVersions reads is read.
VersionFacts getVersionFacts(os::FileSystem& fs, const std::string& path, image::VersionFieldSet fields);

// The facts of a version block, as getVersionFacts gives them after the copy.
// The numbers come from the fixed part, only when its signature is right;
// each text from the first table that has it non-empty, in the order of the
// translation list, then the fallback code pages 040904B0, 040904E4,
// 04090000. A part that does not end inside the block's own length (the
// first node's) is none of it.
VersionFacts versionFactsOfBlock(std::span<const std::uint8_t> block, image::VersionFieldSet fields);

// The translation keys of a version block, each eight lower-case hex digits
// (language, then code page), and whether the list could be read.
std::pair<std::vector<std::string>, bool> verQueryValueTranslations(std::span<const std::uint8_t> block);

// The text of \StringFileInfo\<translation>\<name> in a version block, up to
// its first NUL, as UTF-8; and whether it could be read.
std::pair<std::string, bool> verQueryValueString(std::span<const std::uint8_t> block, std::string_view translation,
                                                 std::string_view name);

}  // namespace inspect

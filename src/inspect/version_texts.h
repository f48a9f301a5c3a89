#pragma once
// The version texts of a file, read from its version resource through the
// version service (os/file_system.h, os/version.h). Nothing here logs
// and nothing fails: every failure leaves the affected text empty.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/file_system.h"

namespace inspect {

// The product version and the file version texts ("ProductVersion", then
// "FileVersion") of the string table that the file's first translation names.
// Both are empty when the file has no usable version resource; a failed
// string query empties only its own text.
std::pair<std::string, std::string> getVersions(os::FileSystem& fs, const std::string& path);

// The translation keys of a version block, each eight lower-case hex digits
// (language, then code page), and whether the list could be read.
std::pair<std::vector<std::string>, bool> verQueryValueTranslations(std::span<const std::uint8_t> block);

// The text of \StringFileInfo\<translation>\<name> in a version block, up to
// its first NUL, as UTF-8; and whether it could be read.
std::pair<std::string, bool> verQueryValueString(std::span<const std::uint8_t> block, std::string_view translation,
                                                 std::string_view name);

}  // namespace inspect

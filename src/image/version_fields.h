#pragma once
// The version facts a reply may carry beside the file and product version
// texts, asked for by name in the configuration: the two numbers of the
// fixed part of the version resource and the common texts of its string
// tables.
#include <array>
#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace image {

// In reply order.
enum class VersionField : unsigned {
  kFileVersionNumber,
  kProductVersionNumber,
  kCompanyName,
  kFileDescription,
  kOriginalFilename,
  kInternalName,
  kProductName,
  kLegalCopyright,
};
inline constexpr std::size_t kVersionFields = 8;
inline constexpr std::array<VersionField, kVersionFields> kAllVersionFields{
    VersionField::kFileVersionNumber, VersionField::kProductVersionNumber, VersionField::kCompanyName,
    VersionField::kFileDescription,   VersionField::kOriginalFilename,     VersionField::kInternalName,
    VersionField::kProductName,       VersionField::kLegalCopyright};

// A set of fields, one bit each; 0 is the empty set.
using VersionFieldSet = unsigned;
constexpr VersionFieldSet VersionFieldBit(VersionField f) { return 1u << static_cast<unsigned>(f); }
inline constexpr VersionFieldSet kVersionNumberFields =
    VersionFieldBit(VersionField::kFileVersionNumber) | VersionFieldBit(VersionField::kProductVersionNumber);

// The name as the configuration and the reply spell it ("companyName").
std::string_view VersionFieldName(VersionField f);

// The key of the text in a string table ("CompanyName"); empty for the
// numbers, which come from the fixed part.
std::u16string_view VersionFieldKey(VersionField f);

// Reads a comma-separated list of names: letter case ignored, blanks around
// a name and empty items skipped; an unknown name is an error naming the
// known ones.
base::Result<VersionFieldSet> ParseVersionFields(std::string_view list);

}  // namespace image

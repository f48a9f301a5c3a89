#include "image/version_fields.h"

#include <string>

#include "base/ascii.h"

namespace image {
namespace {

struct fieldNames {
  std::string_view name;
  std::u16string_view key;
};

constexpr std::array<fieldNames, kVersionFields> kNames{{
    {"fileVersionNumber", u""},
    {"productVersionNumber", u""},
    {"companyName", u"CompanyName"},
    {"fileDescription", u"FileDescription"},
    {"originalFilename", u"OriginalFilename"},
    {"internalName", u"InternalName"},
    {"productName", u"ProductName"},
    {"legalCopyright", u"LegalCopyright"},
}};

}  // namespace

std::string_view VersionFieldName(VersionField f) { return kNames[static_cast<std::size_t>(f)].name; }

std::u16string_view VersionFieldKey(VersionField f) { return kNames[static_cast<std::size_t>(f)].key; }

base::Result<VersionFieldSet> ParseVersionFields(std::string_view list) {
  VersionFieldSet set = 0;
  std::size_t from = 0;
  while (from <= list.size()) {
    std::size_t comma = list.find(',', from);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = list.substr(from, comma - from);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) {
      bool known = false;
      for (VersionField f : kAllVersionFields) {
        if (base::EqualsIgnoreCase(name, VersionFieldName(f))) {
          set |= VersionFieldBit(f);
          known = true;
        }
      }
      if (!known) {
        std::string names;
        for (VersionField f : kAllVersionFields) {
          if (!names.empty()) names += ", ";
          names += VersionFieldName(f);
        }
        return {0u, base::NewError("unknown version field \"" + base::PrintableAscii(name) + "\" (known: " + names +
                                   ")")};
      }
    }
    from = comma + 1;
  }
  return set;
}

}  // namespace image

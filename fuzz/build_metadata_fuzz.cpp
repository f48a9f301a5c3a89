// The build metadata reader over arbitrary text: never a crash, the same
// answer twice, nothing filled from an invalid text, and a version report
// that is valid JSON whatever the texts hold. The compile date parser runs on
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plugin/build_description.h"

namespace {

bool same(const plugin::Metadata& a, const plugin::Metadata& b) {
  const auto &fa = a.FixedFileInfo, &fb = b.FixedFileInfo;
  const auto &sa = a.StringFileInfo, &sb = b.StringFileInfo;
  return fa.FileVersion.String() == fb.FileVersion.String() &&
         fa.ProductVersion.String() == fb.ProductVersion.String() && fa.FileType == fb.FileType &&
         sa.Description == sb.Description && sa.Copyright == sb.Copyright && sa.Filename == sb.Filename &&
         sa.ProductVersion == sb.ProductVersion && sa.ProductName == sb.ProductName &&
         a.RunningSince == b.RunningSince && a.CompiledOn == b.CompiledOn && a.BuildSHA == b.BuildSHA;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  plugin::Metadata a, b;
  base::Error ea = plugin::ReadBuildMetadata(text, a);
  base::Error eb = plugin::ReadBuildMetadata(text, b);
  if ((ea == nullptr) != (eb == nullptr) || (ea && ea->Error() != eb->Error()) || !same(a, b)) __builtin_trap();
  if (!nlohmann::json::accept(text) && (ea == nullptr || !same(a, plugin::Metadata{}))) __builtin_trap();

  std::string report = plugin::VersionJSON(plugin::VersionOf(a));
  if (!nlohmann::json::accept(report) || report.back() != '}') __builtin_trap();

  plugin::Time t;
  if (plugin::ParseCompileDate(text, t) == nullptr) {
    if (size != 31 || t.nsec != 0) __builtin_trap();
  }
  return 0;
}

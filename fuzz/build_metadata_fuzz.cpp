// The build metadata reader over arbitrary text: never a crash, the same
// answer twice, nothing filled from an invalid text, and a version report
// that is valid JSON whatever the texts hold. The compile date parser runs on
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plugin/metadata.h"

namespace {

bool same(const app::Metadata& a, const app::Metadata& b) {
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
  app::Metadata a, b;
  exception::Error ea = app::ReadBuildMetadata(text, a);
  exception::Error eb = app::ReadBuildMetadata(text, b);
  if ((ea == nullptr) != (eb == nullptr) || (ea && ea->Error() != eb->Error()) || !same(a, b)) __builtin_trap();
  if (!nlohmann::json::accept(text) && (ea == nullptr || !same(a, app::Metadata{}))) __builtin_trap();

  std::string report = app::VersionJSON(app::VersionOf(a));
  if (!nlohmann::json::accept(report) || report.back() != '}') __builtin_trap();

  app::Time t;
  if (app::ParseCompileDate(text, t) == nullptr) {
    if (size != 31 || t.nsec != 0) __builtin_trap();
  }
  return 0;
}

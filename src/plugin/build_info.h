#pragma once
// Texts fixed when the program is built (see cmake/BuildInfo.cmake).
namespace plugin::buildinfo {
extern const char* const kCompileDate;    // e.g. "Tue, 02 Jan 2024 13:04:05 +0200"
extern const char* const kBuildSHA;       // 40 lower-case hex digits
extern const char* const kBuildMetadata;  // the build metadata JSON object
}  // namespace plugin::buildinfo

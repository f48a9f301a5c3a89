#pragma once
// The version service: the three operations of version.dll (on Linux read
// from the file itself).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace os {

// Size of the version block of a file; 0 when it has none or on failure.
std::uint32_t GetFileVersionInfoSize(const std::string& path);
// Copies the version block into buf (sized by GetFileVersionInfoSize).
bool GetFileVersionInfo(const std::string& path, std::span<std::uint8_t> buf);
// Looks up a value; on success value points into block and len counts bytes
// for "\VarFileInfo\Translation" and UTF-16 units for a string value.
bool VerQueryValue(std::span<const std::uint8_t> block, std::u16string_view subBlock, const std::uint8_t*& value,
                   std::uint32_t& len);

}  // namespace os

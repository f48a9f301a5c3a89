#pragma once
// Lexical path operations in the platform's own form: '/' on Linux; '\' and
// '/' both separators on Windows, where a drive ("C:") or a UNC share
// ("\\host\share") is the volume that cleaning leaves alone. Nothing here
// touches the file system.
#include <cstddef>
#include <string>
#include <string_view>

namespace os {

bool IsPathSeparator(char c);

// More bytes than any path the system accepts: Linux refuses a path of
// PATH_MAX (4096) bytes or more; Windows one of more than 32,767 UTF-16
// units, which UTF-8 never writes in fewer than this many bytes.
#ifdef _WIN32
inline constexpr std::size_t kMaxPathBytes = 3 * 32767;
#else
inline constexpr std::size_t kMaxPathBytes = 4095;
#endif

// Whether paths take Windows rules ('\' separators, names compared
// without regard to case).
#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// The length of the volume at the start of path; 0 on Linux.
std::size_t VolumeLength(std::string_view path);

// The shortest equivalent path: repeated separators and "." elements
// dropped, ".." resolved against the element before it (above the root it
// is the root; leading ".." of a relative path stay), "." for nothing left.
std::string CleanPath(std::string_view path);

// Everything but the last element, cleaned ("." when path has no folder).
std::string DirOf(std::string_view path);

// The last element (the whole path when it has no separator).
std::string_view LastElement(std::string_view path);

}  // namespace os

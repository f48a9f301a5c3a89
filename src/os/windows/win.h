#pragma once
// Shared pieces of the Windows side: the system headers with the names that
// collide with ours removed, UTF-8 <-> UTF-16 conversion, long-path forms and
// error texts.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// winver.h maps these to their A/W variants; platform.h declares our own.
#undef GetFileVersionInfoSize
#undef GetFileVersionInfo
#undef VerQueryValue

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "os/time.h"
#include "os/version.h"
#include "os/winfs.h"

namespace os::windows {

// UTF-8 to UTF-16; false when the text is not valid UTF-8 (such a text can
// name no file on Windows).
bool ToWide(std::string_view s, std::wstring& out);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view w);

// The form of a path to hand to the file API. Paths too long for the classic
// limit are made absolute and given the \\?\ (or \\?\UNC\) prefix; with
// `always` every path gets that form (the walk appends names to it).
// False when the text is not valid UTF-8 or the path cannot be made absolute.
bool ApiPath(std::string_view path, std::wstring& out, bool always = false);
// The path as users write it: the prefix ApiPath added removed, as UTF-8.
std::string DisplayPath(std::wstring_view apiPath);
// The absolute form of a path, as the system makes it (GetFullPathNameW);
// empty on failure.
std::wstring FullPath(const std::wstring& path);
// ApiPath's form made absolute, so that what it names no longer depends on
// the working folder, and reserved names such as NUL show as the devices
// they are (\\.\NUL). Verbatim and device forms stay as given.
bool AbsoluteApiPath(std::string_view path, std::wstring& out);
// The same text as winfs sees it.
inline std::u16string_view U16(std::wstring_view w) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return {reinterpret_cast<const char16_t*>(w.data()), w.size()};
}
// What an absolute API path names (winfs::KindOfPath).
winfs::PathKind KindOfPath(std::wstring_view absolutePath, std::size_t* nameStart = nullptr);
// Whether a path's status may come from its listing (winfs::MayListEntry).
bool MayListEntry(std::wstring_view path);

// A command line split into arguments by the C runtime's rules.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

// The system's English message for an error code, without the line break.
std::string Message(DWORD code);
// A status or error code as the system's documents write it: "0xC0000225".
std::string CodeHex(unsigned long code);
// "<op> <path>: <message>", and the same as an error value.
std::string PathErrorText(std::string_view op, std::string_view path, DWORD code);
base::Error PathError(std::string_view op, std::string_view path, DWORD code);

// 100-ns intervals since 1601-01-01 UTC.
inline unsigned long long Ticks(const FILETIME& ft) {
  return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
// A time in such intervals as a point since 1970 (files.cpp).
TimePoint FromFileTime(unsigned long long ticks);

// Loads a library of the system folder only: one planted beside the
// program or in the working folder is never loaded. Null on failure.
HMODULE LoadSystemLibrary(const wchar_t* name);

// A function of a loaded library, or null.
template <typename Fn>
Fn Bind(HMODULE lib, const char* name) {
  // The cast through void(*)() keeps GCC's -Wcast-function-type quiet.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(lib, name)));
}

}  // namespace os::windows

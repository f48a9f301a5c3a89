// UTF-8 <-> UTF-16, the long-path form of paths and error texts.
#include <cstdio>
#include <cwchar>

#include "os/path_failure.h"
#include "os/windows/win.h"
#include "os/winfs.h"

namespace os::windows {
namespace {

// Below this length a path works without the \\?\ form everywhere, also as a
// directory to which the walk appends "\*" (CreateDirectory's 248 is the
// tightest classic limit).
constexpr std::size_t kClassicLimit = MAX_PATH - 12;
// The longest path the system takes in any form (a counted string of at
// most 65,534 bytes). Wine's own path functions take longer ones and would
// shorten "\.\." runs to a real folder that Windows never reaches.
constexpr std::size_t kLongestPath = 32767;

bool hasPrefix(std::wstring_view s, std::wstring_view p) {
  return s.substr(0, p.size()) == p;
}

}  // namespace

bool ToWide(std::string_view s, std::wstring& out) {
  out.clear();
  if (s.empty()) return true;
  if (s.size() > 0x7fffffff) return false;
  int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(),
                            n);
  if (n <= 0) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  return true;
}

std::string ToUtf8(std::wstring_view w) {
  std::string out;
  if (w.empty() || w.size() > 0x7fffffff) return out;
  int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                            nullptr);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

bool ApiPath(std::string_view path, std::wstring& out, bool always) {
  std::wstring w;
  if (!ToWide(path, w)) return false;
  // An embedded NUL would silently cut the name short at the API.
  if (w.find(L'\0') != std::wstring::npos) return false;
  if (w.size() > kLongestPath) return false;
  // Already in a device or verbatim form: the caller meant exactly this.
  if (hasPrefix(w, LR"(\\?\)") || hasPrefix(w, LR"(\\.\)") || hasPrefix(w, LR"(\??\)")) {
    out = std::move(w);
    return true;
  }
  if (!always && w.size() < kClassicLimit) {
    out = std::move(w);
    return true;
  }
  if (w.empty()) return false;
  // The verbatim form skips the system's normalisation ("/" as separator,
  // "." and "..", trailing dots and spaces), so do it here first.
  DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return false;
  full.resize(got);
  if (hasPrefix(full, LR"(\\?\)") || hasPrefix(full, LR"(\\.\)")) {
    out = std::move(full);  // a device name such as NUL
  } else if (hasPrefix(full, LR"(\\)")) {
    out = LR"(\\?\UNC\)" + full.substr(2);
  } else {
    out = LR"(\\?\)" + full;
  }
  return true;
}

std::string DisplayPath(std::wstring_view p) {
  if (hasPrefix(p, LR"(\\?\UNC\)")) return "\\\\" + ToUtf8(p.substr(8));
  if (hasPrefix(p, LR"(\\?\)")) return ToUtf8(p.substr(4));
  return ToUtf8(p);
}

std::wstring FullPath(const std::wstring& path) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  DWORD got = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return {};
  full.resize(got);
  return full;
}

bool AbsoluteApiPath(std::string_view path, std::wstring& out) {
  std::wstring w;
  if (!ApiPath(path, w)) return false;
  if (!hasPrefix(w, LR"(\\?\)") && !hasPrefix(w, LR"(\??\)")) {
    std::wstring full = FullPath(w);
    // Long once absolute: the verbatim form.
    if (full.empty() || !ApiPath(ToUtf8(full), w)) return false;
  }
  out = std::move(w);
  return true;
}

winfs::PathKind KindOfPath(std::wstring_view absolutePath, std::size_t* nameStart) {
  return winfs::KindOfPath(U16(absolutePath), nameStart);
}

bool MayListEntry(std::wstring_view path) { return winfs::MayListEntry(U16(path)); }

std::string CodeHex(unsigned long code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", code);
  return hex;
}

std::string Message(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    // No English text installed: any language is better than a number.
    n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n > 0 && buf) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.remove_suffix(1);
    text = ToUtf8(w);
  }
  if (buf) ::LocalFree(buf);
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

std::string PathErrorText(std::string_view op, std::string_view path, DWORD code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += Message(code);
  return text;
}

base::Error PathError(std::string_view op, std::string_view path, DWORD code) {
  return base::NewKindError(PathFailureOfWin32(code), PathErrorText(op, path, code));
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  HMODULE lib = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (lib || ::GetLastError() != ERROR_INVALID_PARAMETER) return lib;
  // Systems without the search flags: name the file in the system folder.
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring full(dir, n);
  full += L'\\';
  full += name;
  return ::LoadLibraryW(full.c_str());
}

}  // namespace os::windows

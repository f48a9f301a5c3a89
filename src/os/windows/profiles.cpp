// The users' profile folders from the registry's profile list. SIDs are
// never resolved to names: a lookup may ask a domain controller and stall
// for seconds per user.
#include <string>
#include <vector>

#include "os/profiles.h"
#include "os/windows/calls.h"
#include "os/windows/win.h"

namespace os {
namespace {

constexpr const wchar_t* kProfileList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

using windows::Calls;

class regKey {
 public:
  explicit regKey(const Calls& sys) : sys_(sys) {}
  regKey(const regKey&) = delete;
  regKey& operator=(const regKey&) = delete;
  ~regKey() {
    if (k_ != nullptr) sys_.RegCloseKey(k_);
  }
  HKEY* put() { return &k_; }
  HKEY get() const { return k_; }

 private:
  const Calls& sys_;
  HKEY k_ = nullptr;
};

// The value's text with its %SystemDrive%-style references expanded.
bool profilePath(const Calls& sys, HKEY key, std::wstring& out) {
  DWORD type = 0, size = 0;
  if (sys.RegQueryValueExW(key, L"ProfileImagePath", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_EXPAND_SZ && type != REG_SZ) || size == 0 || size > 64 * 1024) return false;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (sys.RegQueryValueExW(key, L"ProfileImagePath", nullptr, &type, reinterpret_cast<BYTE*>(raw.data()), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  raw.resize(size / sizeof(wchar_t));
  while (!raw.empty() && raw.back() == L'\0') raw.pop_back();
  if (raw.empty()) return false;
  DWORD n = sys.ExpandEnvironmentStringsW(raw.c_str(), nullptr, 0);
  if (n == 0) return false;
  out.assign(n, L'\0');
  n = sys.ExpandEnvironmentStringsW(raw.c_str(), out.data(), n);
  if (n == 0) return false;
  out.resize(n - 1);
  return !out.empty();
}

}  // namespace

base::Result<std::vector<UserProfile>> UserProfiles() { return windows::UserProfiles(windows::SystemCalls()); }

base::Result<std::vector<UserProfile>> windows::UserProfiles(const Calls& sys) {
  regKey list(sys);
  LONG rc = sys.RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_READ, list.put());
  if (rc != ERROR_SUCCESS) {
    return base::NewError("open the profile list: " + windows::PathErrorText("RegOpenKeyEx", "ProfileList",
                                                                              static_cast<DWORD>(rc)));
  }
  std::vector<UserProfile> out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    rc = sys.RegEnumKeyExW(list.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;  // a name too long for a SID
    const std::string sid = windows::ToUtf8(std::wstring_view(name, len));
    if (!IsUserProfileKey(sid)) continue;
    regKey key(sys);
    if (sys.RegOpenKeyExW(list.get(), name, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) continue;
    std::wstring folder;
    if (!profilePath(sys, key.get(), folder)) continue;
    const std::string utf8 = windows::ToUtf8(folder);
    if (!IsLocalProfileFolder(utf8)) continue;
    // A profile folder that is a reparse point could lead anywhere; a
    // missing one has nothing to find.
    const DWORD attrs = sys.GetFileAttributesW(folder.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    out.push_back(UserProfile{sid, utf8});
  }
  return out;
}

}  // namespace os

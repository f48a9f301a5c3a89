/*
 * Gives the Windows file code its system calls and connects the portable file system class to it.
 * SystemCalls builds one process-wide table, with the version.dll and wintrust.dll entries
 * pointing at wrappers that load their library on first use. Each SystemFileSystem method picks a
 * table through callsOf and forwards to the function in os::windows that does the work, so no file
 * logic lives here.
 */
#include "os/windows/calls.h"

#include "os/file_system.h"

namespace os::windows {

// version.cpp: version.dll's functions, loaded on first use.
DWORD WINAPI VersionInfoSizeOnDemand(LPCWSTR path, LPDWORD handle);
BOOL WINAPI VersionInfoOnDemand(LPCWSTR path, DWORD handle, DWORD len, LPVOID data);
// trust.cpp: wintrust.dll's functions, loaded on first use.
LONG WINAPI VerifyTrustOnDemand(HWND, GUID*, LPVOID);
BOOL WINAPI AcquireCatalogAdminOnDemand(HCATADMIN*, const GUID*, const WCHAR*, const CERT_STRONG_SIGN_PARA*, DWORD);
BOOL WINAPI CatalogHashOnDemand(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);
HCATINFO WINAPI CatalogFromHashOnDemand(HCATADMIN, BYTE*, DWORD, DWORD, HCATINFO*);
BOOL WINAPI CatalogInfoOnDemand(HCATINFO, CATALOG_INFO*, DWORD);
BOOL WINAPI ReleaseCatalogOnDemand(HCATADMIN, HCATINFO, DWORD);
BOOL WINAPI ReleaseCatalogAdminOnDemand(HCATADMIN, DWORD);

const Calls& SystemCalls() {
  // Entries fill the fields of Calls by position, so their order must follow the struct. One left
  // off the end would still compile, as a null pointer that crashes when called.
  static const Calls calls{
      ::FindFirstFileExW,           ::FindNextFileW,         ::FindClose,
      ::GetFileAttributesExW,       ::GetFileAttributesW,    ::CreateFileW,
      ::GetFileInformationByHandle, ::GetFileInformationByHandleEx, ::GetFileType,
      VersionInfoSizeOnDemand,      VersionInfoOnDemand,
      ::RegOpenKeyExW,              ::RegEnumKeyExW,         ::RegQueryValueExW,
      ::RegCloseKey,                ::ExpandEnvironmentStringsW,
      VerifyTrustOnDemand,          AcquireCatalogAdminOnDemand, CatalogHashOnDemand,
      CatalogFromHashOnDemand,      CatalogInfoOnDemand,   ReleaseCatalogOnDemand,
      ReleaseCatalogAdminOnDemand,
  };
  return calls;
}

}  // namespace os::windows

namespace os {

// SystemFileSystem on Windows: the calls through the table given.
namespace {
const windows::Calls& callsOf(const windows::Calls* given) { return given ? *given : windows::SystemCalls(); }
}  // namespace

base::Result<FileStatus> SystemFileSystem::Stat(const std::string& path) {
  return windows::Stat(callsOf(calls_), path);
}

// With GoOn an error can come beside a usable size: three folders that cannot be listed give
// unreadable 3, the bytes counted elsewhere and the first folder's error.
base::Result<TreeSize> SystemFileSystem::DirSize(const std::string& path, WalkMode mode) {
  return windows::DirSize(callsOf(calls_), path, mode == WalkMode::GoOn);
}

base::Result<ChildCounts> SystemFileSystem::CountChildren(const std::string& path) {
  return windows::CountChildren(callsOf(calls_), path);
}

// The content object keeps a reference to the table, so a table given must outlive it.
base::Result<std::unique_ptr<FileContent>> SystemFileSystem::OpenContent(const std::string& path) {
  return windows::OpenContent(callsOf(calls_), path);
}

base::Result<std::vector<ListedEntry>> SystemFileSystem::ListDir(const std::string& path, bool below) {
  return windows::ListDir(callsOf(calls_), path, below);
}

// Entries need not pair up with names: missing ones are left out, "a.txt" and "A.TXT" finding one
// file give one entry, and a case-sensitive folder returns its whole listing.
base::Result<std::vector<ListedEntry>> SystemFileSystem::LookUpNames(const std::string& path,
                                                                     const std::vector<std::string>& names,
                                                                     bool below) {
  return windows::LookUpNames(callsOf(calls_), path, names, below);
}

base::Result<std::vector<UserProfile>> SystemFileSystem::UserProfiles() {
  return windows::UserProfiles(callsOf(calls_));
}

std::uint32_t SystemFileSystem::versionSize(const std::string& path) {
  return windows::GetFileVersionInfoSize(callsOf(calls_), path);
}

bool SystemFileSystem::versionInfo(const std::string& path, std::span<std::uint8_t> buf) {
  return windows::GetFileVersionInfo(callsOf(calls_), path, buf);
}

}  // namespace os

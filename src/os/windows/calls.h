#pragma once
// The system calls the Windows file side makes, as one table: the system's
// own by default, another in tests, so that answers Wine cannot give (a
// reparse tag, a locked file, a pipe, a shadow copy) are tested all the
// same. Only calls whose answer decides something are here; what acts on a
// handle such a call gave (reading, closing) stays direct.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/content.h"
#include "os/file_status.h"
#include "os/profiles.h"
#include "os/signature.h"
#include "os/windows/win.h"
// After windows.h, which they need.
#include <wintrust.h>
#include <mscat.h>

namespace os::windows {

struct Calls {
  HANDLE(WINAPI* FindFirstFileExW)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
  BOOL(WINAPI* FindNextFileW)(HANDLE, LPWIN32_FIND_DATAW);
  BOOL(WINAPI* FindClose)(HANDLE);
  BOOL(WINAPI* GetFileAttributesExW)(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID);
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR);
  HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* GetFileInformationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
  BOOL(WINAPI* GetFileInformationByHandleEx)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  DWORD(WINAPI* GetFileType)(HANDLE);
  // version.dll's, which the system's table binds on first use (without
  // the library every file has no version block).
  DWORD(WINAPI* GetFileVersionInfoSizeW)(LPCWSTR, LPDWORD);
  BOOL(WINAPI* GetFileVersionInfoW)(LPCWSTR, DWORD, DWORD, LPVOID);
  // The profile list in the registry.
  LSTATUS(WINAPI* RegOpenKeyExW)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
  LSTATUS(WINAPI* RegEnumKeyExW)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPWSTR, LPDWORD, PFILETIME);
  LSTATUS(WINAPI* RegQueryValueExW)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
  LSTATUS(WINAPI* RegCloseKey)(HKEY);
  DWORD(WINAPI* ExpandEnvironmentStringsW)(LPCWSTR, LPWSTR, DWORD);
  // wintrust.dll's, which the system's table binds on first use (without
  // the library every such call fails with ERROR_PROC_NOT_FOUND): the
  // system's verification of a signature and its catalogs.
  LONG(WINAPI* WinVerifyTrust)(HWND, GUID*, LPVOID);
  BOOL(WINAPI* CryptCATAdminAcquireContext2)(HCATADMIN*, const GUID*, const WCHAR*, const CERT_STRONG_SIGN_PARA*,
                                             DWORD);
  BOOL(WINAPI* CryptCATAdminCalcHashFromFileHandle2)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);
  HCATINFO(WINAPI* CryptCATAdminEnumCatalogFromHash)(HCATADMIN, BYTE*, DWORD, DWORD, HCATINFO*);
  BOOL(WINAPI* CryptCATCatalogInfoFromContext)(HCATINFO, CATALOG_INFO*, DWORD);
  BOOL(WINAPI* CryptCATAdminReleaseCatalogContext)(HCATADMIN, HCATINFO, DWORD);
  BOOL(WINAPI* CryptCATAdminReleaseContext)(HCATADMIN, DWORD);
};

// The running system's calls.
const Calls& SystemCalls();

// The calls of file_status.h, content.h and version.h, made through a
// given table. DirSize goes on past what it cannot read when goOn is set
// (DirSizeGoingOn); otherwise unreadable is 0.
base::Result<FileStatus> Stat(const Calls& sys, const std::string& path);
base::Result<TreeSize> DirSize(const Calls& sys, const std::string& path, bool goOn);
base::Result<ChildCounts> CountChildren(const Calls& sys, const std::string& path);
base::Result<std::vector<ListedEntry>> ListDir(const Calls& sys, const std::string& path, bool below);
base::Result<std::vector<ListedEntry>> LookUpNames(const Calls& sys, const std::string& path,
                                                   const std::vector<std::string>& names, bool below);
base::Result<std::unique_ptr<FileContent>> OpenContent(const Calls& sys, const std::string& path);
std::uint32_t GetFileVersionInfoSize(const Calls& sys, const std::string& path);
bool GetFileVersionInfo(const Calls& sys, const std::string& path, std::span<std::uint8_t> buf);
base::Result<std::vector<UserProfile>> UserProfiles(const Calls& sys);

// The system's trust in the signature of the file open as h (trust.cpp),
// given what its bytes showed: WinVerifyTrust for an embedded signature
// that holds; for a file without one, its catalogs (a SHA-256 catalog hash
// first, then SHA-1), and a catalog member is then signed, source
// "catalog". Never the network: revocation is not checked and only cached
// data is used.
void CheckTrust(const Calls& sys, HANDLE h, const std::string& path, SignatureFacts& facts);
// What a WinVerifyTrust result says of trust; kError for a result that
// says none of it.
SignatureTrust TrustOfResult(LONG result);

}  // namespace os::windows

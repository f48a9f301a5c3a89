// The system's trust in a file's signature: WinVerifyTrust on the handle
// the file was read through (opened with full sharing and without recall
// of remote data), and the system's catalogs for a file that carries no
// signature. No user interface, no revocation check and only cached
// retrieval, so nothing here reaches the network. wintrust.dll is loaded
// on first use: a run that checks no signature loads nothing more.
#include <cstdio>
#include <vector>

#include "base/hex.h"
#include "os/windows/calls.h"
// After windows.h, which it needs.
#include <softpub.h>

namespace os::windows {
namespace {

struct trustService {
  LONG(WINAPI* verify)(HWND, GUID*, LPVOID) = nullptr;
  decltype(Calls::CryptCATAdminAcquireContext2) acquire = nullptr;
  decltype(Calls::CryptCATAdminCalcHashFromFileHandle2) hash = nullptr;
  decltype(Calls::CryptCATAdminEnumCatalogFromHash) find = nullptr;
  decltype(Calls::CryptCATCatalogInfoFromContext) info = nullptr;
  decltype(Calls::CryptCATAdminReleaseCatalogContext) releaseCatalog = nullptr;
  decltype(Calls::CryptCATAdminReleaseContext) releaseAdmin = nullptr;
};

const trustService& service() {
  static const trustService svc = [] {
    trustService s;
    if (HMODULE lib = LoadSystemLibrary(L"wintrust.dll")) {
      s.verify = Bind<decltype(s.verify)>(lib, "WinVerifyTrust");
      s.acquire = Bind<decltype(s.acquire)>(lib, "CryptCATAdminAcquireContext2");
      s.hash = Bind<decltype(s.hash)>(lib, "CryptCATAdminCalcHashFromFileHandle2");
      s.find = Bind<decltype(s.find)>(lib, "CryptCATAdminEnumCatalogFromHash");
      s.info = Bind<decltype(s.info)>(lib, "CryptCATCatalogInfoFromContext");
      s.releaseCatalog = Bind<decltype(s.releaseCatalog)>(lib, "CryptCATAdminReleaseCatalogContext");
      s.releaseAdmin = Bind<decltype(s.releaseAdmin)>(lib, "CryptCATAdminReleaseContext");
    }
    return s;
  }();
  return svc;
}

BOOL missing() {
  ::SetLastError(ERROR_PROC_NOT_FOUND);
  return FALSE;
}

std::string codeText(DWORD code) { return CodeHex(code) + " (" + Message(code) + ")"; }

// One verification: verify, then close the state it kept.
LONG verify(const Calls& sys, WINTRUST_DATA& data) {
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  const HWND noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
  const LONG result = sys.WinVerifyTrust(noUser, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  (void)sys.WinVerifyTrust(noUser, &action, &data);
  return result;
}

void setTrust(SignatureFacts& f, LONG result) {
  f.trust = TrustOfResult(result);
  if (f.trust == SignatureTrust::kError) {
    f.error = base::NewError("trust: WinVerifyTrust: " + codeText(static_cast<DWORD>(result)));
  }
}

// The file's hash as a catalog of one algorithm holds it; false with why
// when the system could not tell.
bool catalogHash(const Calls& sys, HCATADMIN admin, HANDLE h, std::vector<BYTE>& hash, std::string& why) {
  DWORD size = 0;
  if (!sys.CryptCATAdminCalcHashFromFileHandle2(admin, h, &size, nullptr, 0) && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    why = "trust: catalog hash: " + codeText(::GetLastError());
    return false;
  }
  hash.assign(size, 0);
  if (size == 0 || !sys.CryptCATAdminCalcHashFromFileHandle2(admin, h, &size, hash.data(), 0)) {
    why = "trust: catalog hash: " + codeText(size == 0 ? ERROR_INVALID_DATA : ::GetLastError());
    return false;
  }
  hash.resize(size);
  return true;
}

enum class lookup { notMember, member, failed };

// Looks the file up in the catalogs of one hash algorithm and, when one
// names it, verifies it as that catalog's member.
lookup inCatalogs(const Calls& sys, HANDLE h, const std::wstring& wpath, const wchar_t* algorithm,
                  SignatureFacts& f, std::string& why) {
  HCATADMIN admin = nullptr;
  if (!sys.CryptCATAdminAcquireContext2(&admin, nullptr, algorithm, nullptr, 0)) {
    why = "trust: catalogs: " + codeText(::GetLastError());
    return lookup::failed;
  }
  std::vector<BYTE> hash;
  lookup out = lookup::failed;
  if (catalogHash(sys, admin, h, hash, why)) {
    out = lookup::notMember;
    if (HCATINFO cat = sys.CryptCATAdminEnumCatalogFromHash(admin, hash.data(), static_cast<DWORD>(hash.size()), 0,
                                                            nullptr)) {
      CATALOG_INFO info{};
      info.cbStruct = sizeof info;
      if (!sys.CryptCATCatalogInfoFromContext(cat, &info, 0)) {
        why = "trust: catalog of the file: " + codeText(::GetLastError());
        out = lookup::failed;
      } else {
        // The member tag is the hash in upper-case hex.
        std::string hex;
        for (BYTE b : hash) base::AppendHexByte(hex, b, true);
        const std::wstring tag(hex.begin(), hex.end());
        WINTRUST_CATALOG_INFO member{};
        member.cbStruct = sizeof member;
        member.pcwszCatalogFilePath = info.wszCatalogFile;
        member.pcwszMemberTag = tag.c_str();
        member.pcwszMemberFilePath = wpath.c_str();
        member.hMemberFile = h;
        member.pbCalculatedFileHash = hash.data();
        member.cbCalculatedFileHash = static_cast<DWORD>(hash.size());
        member.hCatAdmin = admin;
        WINTRUST_DATA data{};
        data.dwUnionChoice = WTD_CHOICE_CATALOG;
        data.pCatalog = &member;
        const LONG result = verify(sys, data);
        // The file is the member its hash names; the catalog's own signature
        // may still fail, and then nothing signs the file.
        f.status = result == TRUST_E_BAD_DIGEST || result == TRUST_E_NOSIGNATURE ? SignatureStatus::kBadSignature
                                                                                 : SignatureStatus::kSigned;
        f.catalog = ToUtf8(info.wszCatalogFile);
        f.digestAlgorithm = algorithm[3] == L'2' ? "sha256" : "sha1";
        setTrust(f, result);
        out = lookup::member;
      }
      (void)sys.CryptCATAdminReleaseCatalogContext(admin, cat, 0);
    }
  }
  (void)sys.CryptCATAdminReleaseContext(admin, 0);
  return out;
}

}  // namespace

LONG WINAPI VerifyTrustOnDemand(HWND w, GUID* action, LPVOID data) {
  const trustService& s = service();
  return s.verify ? s.verify(w, action, data) : TRUST_E_PROVIDER_UNKNOWN;
}
BOOL WINAPI AcquireCatalogAdminOnDemand(HCATADMIN* admin, const GUID* subsystem, const WCHAR* algorithm,
                                        const CERT_STRONG_SIGN_PARA* para, DWORD flags) {
  const trustService& s = service();
  return s.acquire ? s.acquire(admin, subsystem, algorithm, para, flags) : missing();
}
BOOL WINAPI CatalogHashOnDemand(HCATADMIN admin, HANDLE h, DWORD* size, BYTE* hash, DWORD flags) {
  const trustService& s = service();
  return s.hash ? s.hash(admin, h, size, hash, flags) : missing();
}
HCATINFO WINAPI CatalogFromHashOnDemand(HCATADMIN admin, BYTE* hash, DWORD size, DWORD flags, HCATINFO* prev) {
  const trustService& s = service();
  if (s.find) return s.find(admin, hash, size, flags, prev);
  (void)missing();
  return nullptr;
}
BOOL WINAPI CatalogInfoOnDemand(HCATINFO cat, CATALOG_INFO* info, DWORD flags) {
  const trustService& s = service();
  return s.info ? s.info(cat, info, flags) : missing();
}
BOOL WINAPI ReleaseCatalogOnDemand(HCATADMIN admin, HCATINFO cat, DWORD flags) {
  const trustService& s = service();
  return s.releaseCatalog ? s.releaseCatalog(admin, cat, flags) : missing();
}
BOOL WINAPI ReleaseCatalogAdminOnDemand(HCATADMIN admin, DWORD flags) {
  const trustService& s = service();
  return s.releaseAdmin ? s.releaseAdmin(admin, flags) : missing();
}

SignatureTrust TrustOfResult(LONG result) {
  switch (static_cast<HRESULT>(result)) {
    case ERROR_SUCCESS:
      return SignatureTrust::kTrusted;
    case CERT_E_EXPIRED:
      return SignatureTrust::kExpired;
    case CERT_E_REVOKED:
      return SignatureTrust::kRevoked;
    case TRUST_E_EXPLICIT_DISTRUST:
      return SignatureTrust::kDistrusted;
    // The chain ends nowhere the system trusts, or is not one for code.
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_UNTRUSTEDCA:
    case CERT_E_CHAINING:
    case CERT_E_WRONG_USAGE:
    case TRUST_E_SUBJECT_NOT_TRUSTED:
    case CRYPT_E_SECURITY_SETTINGS:
      return SignatureTrust::kUntrusted;
    default:
      // Among them: a digest or signature the system finds bad where the
      // file's bytes held, no signature found, a revocation check that
      // could not be made.
      return SignatureTrust::kError;
  }
}

void CheckTrust(const Calls& sys, HANDLE h, const std::string& path, SignatureFacts& f) {
  std::wstring wpath;
  if (!ApiPath(path, wpath)) {
    f.trust = SignatureTrust::kError;
    f.error = base::NewError("trust: " + path + ": not a path the system takes");
    return;
  }
  if (f.status == SignatureStatus::kSigned) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wpath.c_str();
    file.hFile = h;
    WINTRUST_DATA data{};
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    setTrust(f, verify(sys, data));
    return;
  }
  if (f.status != SignatureStatus::kUnsigned) return;
  // Newer catalogs hold SHA-256 hashes, older ones SHA-1. The file is no
  // member only when every lookup could be made and none named it.
  std::string why;
  bool failed = false;
  for (const wchar_t* algorithm : {L"SHA256", L"SHA1"}) {
    const lookup l = inCatalogs(sys, h, wpath, algorithm, f, why);
    if (l == lookup::member) return;
    failed |= l == lookup::failed;
  }
  if (failed) {
    f.trust = SignatureTrust::kError;
    f.error = base::NewError(why);
  }
}

}  // namespace os::windows

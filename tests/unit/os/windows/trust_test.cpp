// The system's trust through the calls table: what each WinVerifyTrust
// result reads as, how the verification is asked (no interface, no
// revocation, cached data only, verify then close, the file's own handle),
// and the catalog lookup for a file without a signature: SHA-256 first,
// then SHA-1, a member verified as one, every context released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/windows/calls.h"
// After windows.h, which it needs.
#include <softpub.h>

namespace {

using os::SignatureFacts;
using os::SignatureStatus;
using os::SignatureTrust;

// Checks how CheckTrust turns the system's answers into SignatureFacts, with the wintrust entries
// of the calls table replaced by the functions below. A test puts a fakeTrustSystem on its stack,
// points the global sys at it and calls CheckTrust; the replacements take their scripted answers
// from that object and record in it what they were asked. The test then compares both the facts
// and the record. Since sys is one plain global, it must be set before a replacement runs, and two
// tests cannot run in parallel threads. The first test needs none of this, as TrustOfResult is a
// mapping of one number.
TEST(WinTrust, EachResultReadsAsATrust) {
  struct row {
    LONG result;
    SignatureTrust trust;
  };
  const row rows[] = {
      {ERROR_SUCCESS, SignatureTrust::kTrusted},
      {CERT_E_EXPIRED, SignatureTrust::kExpired},
      {CERT_E_REVOKED, SignatureTrust::kRevoked},
      {TRUST_E_EXPLICIT_DISTRUST, SignatureTrust::kDistrusted},
      {CERT_E_UNTRUSTEDROOT, SignatureTrust::kUntrusted},
      {CERT_E_UNTRUSTEDTESTROOT, SignatureTrust::kUntrusted},
      {CERT_E_UNTRUSTEDCA, SignatureTrust::kUntrusted},
      {CERT_E_CHAINING, SignatureTrust::kUntrusted},
      {CERT_E_WRONG_USAGE, SignatureTrust::kUntrusted},
      {TRUST_E_SUBJECT_NOT_TRUSTED, SignatureTrust::kUntrusted},
      {CRYPT_E_SECURITY_SETTINGS, SignatureTrust::kUntrusted},
      // The system disagrees with the bytes, or could not decide: the code is logged.
      {TRUST_E_BAD_DIGEST, SignatureTrust::kError},
      {TRUST_E_NOSIGNATURE, SignatureTrust::kError},
      {TRUST_E_CERT_SIGNATURE, SignatureTrust::kError},
      {CERT_E_REVOCATION_FAILURE, SignatureTrust::kError},
      {TRUST_E_PROVIDER_UNKNOWN, SignatureTrust::kError},
      {static_cast<LONG>(ERROR_ACCESS_DENIED), SignatureTrust::kError},
  };
  for (const row& r : rows) {
    // In hex a negative LONG prints as its 32-bit pattern, so a failing row for CERT_E_EXPIRED
    // shows 800b0101, the form in which such codes are looked up.
    EXPECT_EQ(os::windows::TrustOfResult(r.result), r.trust) << std::hex << r.result;
  }
}

// What the fake system holds and what was asked of it.
struct fakeTrustSystem {
  LONG result = ERROR_SUCCESS;
  bool acquireFails[2] = {false, false};  // SHA256, SHA1
  bool hashFails = false;
  bool inCatalog[2] = {false, false};
  bool infoFails = false;
  // Asked:
  std::vector<std::string> calls;
  // The copies are shallow: pFile and pCatalog in them still point at structures of the caller.
  // Tests read only the plain fields from here; the texts and handles behind the pointers are
  // copied out during the call, into the members below.
  std::vector<WINTRUST_DATA> verified;  // as given, per call
  std::wstring memberTag, memberPath, catalogPath;
  HANDLE memberHandle = nullptr, fileHandle = nullptr;
  // Raised on each successful acquire or lookup and lowered on each release. After a run, 1 would
  // mean a context left held and -1 one released twice.
  int admins = 0, catalogs = 0;  // held now
};
// The table's entries are plain function pointers and carry no state, so they reach the current
// test's object through this pointer.
fakeTrustSystem* sys = nullptr;
// The handle values are only compared, so they need to be distinct and non-null, not real.
const HANDLE kFile = reinterpret_cast<HANDLE>(0x4711);
const HCATADMIN kAdmin[2] = {reinterpret_cast<HCATADMIN>(0x100), reinterpret_cast<HCATADMIN>(0x200)};
const HCATINFO kCatalog = reinterpret_cast<HCATINFO>(0x300);

int indexOf(HCATADMIN a) { return a == kAdmin[0] ? 0 : 1; }

LONG WINAPI verifyTrust(HWND w, GUID* action, LPVOID data) {
  // The macro expands to a braced initializer, so IsEqualGUID needs a named object to refer to.
  const GUID v2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window tells WinVerifyTrust that there is no user to ask.
  EXPECT_EQ(w, static_cast<HWND>(INVALID_HANDLE_VALUE));
  EXPECT_TRUE(IsEqualGUID(*action, v2));
  auto* d = static_cast<WINTRUST_DATA*>(data);
  sys->verified.push_back(*d);
  sys->calls.push_back(d->dwStateAction == WTD_STATEACTION_VERIFY ? "verify" : "close");
  // dwUnionChoice says which pointer of the union is valid. This runs for the close call too, so
  // what the tests compare later is what the last call carried: the close must name the same file
  // or catalog as the verify.
  if (d->dwUnionChoice == WTD_CHOICE_FILE) {
    sys->fileHandle = d->pFile->hFile;
  } else if (d->dwUnionChoice == WTD_CHOICE_CATALOG) {
    sys->memberTag = d->pCatalog->pcwszMemberTag;
    sys->memberPath = d->pCatalog->pcwszMemberFilePath;
    sys->catalogPath = d->pCatalog->pcwszCatalogFilePath;
    sys->memberHandle = d->pCatalog->hMemberFile;
  }
  // Only the verify call gives the scripted result. Code that took its answer from the close would
  // read success in every row and fail those that expect another trust.
  return d->dwStateAction == WTD_STATEACTION_VERIFY ? sys->result : ERROR_SUCCESS;
}
BOOL WINAPI acquire(HCATADMIN* admin, const GUID* subsystem, const WCHAR* algorithm, const CERT_STRONG_SIGN_PARA*,
                    DWORD) {
  EXPECT_EQ(subsystem, nullptr);
  const int i = std::wstring(algorithm) == L"SHA256" ? 0 : 1;
  sys->calls.push_back(i == 0 ? "acquire SHA256" : "acquire SHA1");
  // A refused acquire neither sets the context nor counts it, so a release after a failure would
  // show as -1 held.
  if (sys->acquireFails[i]) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  *admin = kAdmin[i];
  ++sys->admins;
  return TRUE;
}
BOOL WINAPI calcHash(HCATADMIN admin, HANDLE h, DWORD* size, BYTE* hash, DWORD) {
  EXPECT_EQ(h, kFile);
  if (sys->hashFails) {
    ::SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // The context alone decides the hash size: 32 bytes for the SHA-256 one, 20 for the SHA-1 one.
  const DWORD want = indexOf(admin) == 0 ? 32 : 20;
  // Follows the usual two-step protocol: a missing or short buffer gets the needed size and
  // ERROR_INSUFFICIENT_BUFFER. Callers may ask for the size first or pass a buffer that is large
  // enough at once.
  if (hash == nullptr || *size < want) {
    *size = want;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Counting up from A0 gives A0 to BF for 32 bytes and A0 to B3 for 20, so the shorter hash is
  // the start of the longer one. The expected member tags rely on this.
  for (DWORD i = 0; i < want; ++i) hash[i] = static_cast<BYTE>(0xA0 + i);
  *size = want;
  return TRUE;
}
HCATINFO WINAPI fromHash(HCATADMIN admin, BYTE*, DWORD size, DWORD, HCATINFO*) {
  // The hash must arrive with the size that belongs to the context it was computed with, which
  // catches a SHA-256 hash looked up in the SHA-1 catalogs.
  EXPECT_EQ(size, indexOf(admin) == 0 ? 32u : 20u);
  if (!sys->inCatalog[indexOf(admin)]) {
    ::SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  ++sys->catalogs;
  return kCatalog;
}
BOOL WINAPI catalogInfo(HCATINFO, CATALOG_INFO* info, DWORD) {
  if (sys->infoFails) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The caller has to fill in the structure size before the call, as the system's version
  // requires.
  EXPECT_EQ(info->cbStruct, sizeof *info);
  wcscpy(info->wszCatalogFile, L"C:\\Windows\\System32\\CatRoot\\{F750E6C3}\\nt.cat");
  return TRUE;
}
BOOL WINAPI releaseCatalog(HCATADMIN, HCATINFO, DWORD) {
  --sys->catalogs;
  return TRUE;
}
BOOL WINAPI releaseAdmin(HCATADMIN, DWORD) {
  --sys->admins;
  return TRUE;
}

os::windows::Calls fakeCalls() {
  // Starts from the system's table, so entries that are not replaced here stay real calls.
  os::windows::Calls c = os::windows::SystemCalls();
  c.WinVerifyTrust = verifyTrust;
  c.CryptCATAdminAcquireContext2 = acquire;
  c.CryptCATAdminCalcHashFromFileHandle2 = calcHash;
  c.CryptCATAdminEnumCatalogFromHash = fromHash;
  c.CryptCATCatalogInfoFromContext = catalogInfo;
  c.CryptCATAdminReleaseCatalogContext = releaseCatalog;
  c.CryptCATAdminReleaseContext = releaseAdmin;
  return c;
}

void expectAskedWithoutNetwork(const fakeTrustSystem& s) {
  for (const WINTRUST_DATA& d : s.verified) {
    EXPECT_EQ(d.cbStruct, sizeof d);
    EXPECT_EQ(d.dwUIChoice, static_cast<DWORD>(WTD_UI_NONE));
    EXPECT_EQ(d.fdwRevocationChecks, static_cast<DWORD>(WTD_REVOKE_NONE));
    // The two provider flags are tested bit by bit, so further flags may be set beside them.
    EXPECT_TRUE(d.dwProvFlags & WTD_CACHE_ONLY_URL_RETRIEVAL);
    EXPECT_TRUE(d.dwProvFlags & WTD_REVOCATION_CHECK_NONE);
  }
}

TEST(WinTrust, AnEmbeddedSignatureIsVerifiedThroughTheFilesHandle) {
  struct row {
    LONG result;
    SignatureTrust trust;
    const char* error;  // empty: none
  };
  const row rows[] = {
      {ERROR_SUCCESS, SignatureTrust::kTrusted, ""},
      {CERT_E_UNTRUSTEDROOT, SignatureTrust::kUntrusted, ""},
      {TRUST_E_BAD_DIGEST, SignatureTrust::kError, "trust: WinVerifyTrust: 0x80096010 ("},
  };
  const os::windows::Calls calls = fakeCalls();
  for (const row& r : rows) {
    // A fresh object per row, so that no calls or counts carry over.
    fakeTrustSystem s;
    s.result = r.result;
    sys = &s;
    SignatureFacts f;
    f.status = SignatureStatus::kSigned;
    os::windows::CheckTrust(calls, kFile, "C:\\dir\\a.exe", f);
    EXPECT_EQ(f.trust, r.trust);
    EXPECT_EQ(base::ErrorText(f.error).rfind(r.error, 0), 0u) << base::ErrorText(f.error);
    // The close follows also when the verify failed, since the state it opened has to be released
    // either way.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"verify", "close"}));
    EXPECT_EQ(s.fileHandle, kFile);
    // Stops here on a wrong count, before the first element is read.
    ASSERT_EQ(s.verified.size(), 2u);
    EXPECT_EQ(s.verified[0].dwUnionChoice, static_cast<DWORD>(WTD_CHOICE_FILE));
    expectAskedWithoutNetwork(s);
    EXPECT_EQ(f.catalog, "");
  }
}

TEST(WinTrust, OnlyASignatureThatHoldsOrNoneIsAskedAbout) {
  const os::windows::Calls calls = fakeCalls();
  for (SignatureStatus st : {SignatureStatus::kBadDigest, SignatureStatus::kBadSignature, SignatureStatus::kMalformed,
                             SignatureStatus::kUnsupportedAlgorithm}) {
    fakeTrustSystem s;
    sys = &s;
    SignatureFacts f;
    f.status = st;
    os::windows::CheckTrust(calls, kFile, "C:\\dir\\a.exe", f);
    EXPECT_EQ(f.trust, SignatureTrust::kNone);
    // Neither a verification nor a catalog context was asked for: a signature already found bad is
    // settled without the system.
    EXPECT_TRUE(s.calls.empty());
  }
}

TEST(WinTrust, AFileWithoutSignatureIsLookedUpInTheCatalogs) {
  struct row {
    const char* what;
    bool acquireFails[2];
    bool inCatalog[2];
    bool hashFails, infoFails;
    LONG result;
    SignatureStatus status;
    SignatureTrust trust;
    const char* digest;  // for a member
    // The exact order of calls. In the first row both algorithms would find the file, yet only
    // SHA-256 is acquired: the first hit ends the search. With no hash, SHA-1 is still tried after
    // SHA-256 has failed.
    std::vector<std::string> calls;
  };
  const row rows[] = {
      {"a SHA-256 member", {false, false}, {true, true}, false, false, ERROR_SUCCESS, SignatureStatus::kSigned,
       SignatureTrust::kTrusted, "sha256", {"acquire SHA256", "verify", "close"}},
      {"a SHA-1 member of an older catalog", {false, false}, {false, true}, false, false, CERT_E_EXPIRED,
       SignatureStatus::kSigned, SignatureTrust::kExpired, "sha1",
       {"acquire SHA256", "acquire SHA1", "verify", "close"}},
      // The catalog's own signature fails: nothing signs the member.
      {"a member of a catalog whose signature fails", {false, false}, {true, true}, false, false, TRUST_E_BAD_DIGEST,
       SignatureStatus::kBadSignature, SignatureTrust::kError, "sha256", {"acquire SHA256", "verify", "close"}},
      {"no member", {false, false}, {false, false}, false, false, ERROR_SUCCESS, SignatureStatus::kUnsigned,
       SignatureTrust::kNone, "", {"acquire SHA256", "acquire SHA1"}},
      {"no SHA-256 catalogs, a SHA-1 member", {true, false}, {false, true}, false, false, ERROR_SUCCESS,
       SignatureStatus::kSigned, SignatureTrust::kTrusted, "sha1",
       {"acquire SHA256", "acquire SHA1", "verify", "close"}},
      // One lookup that could not be made leaves membership unknown.
      {"no SHA-256 catalogs, no SHA-1 member", {true, false}, {false, false}, false, false, ERROR_SUCCESS,
       SignatureStatus::kUnsigned, SignatureTrust::kError, "", {"acquire SHA256", "acquire SHA1"}},
      {"no catalogs at all", {true, true}, {false, false}, false, false, ERROR_SUCCESS, SignatureStatus::kUnsigned,
       SignatureTrust::kError, "", {"acquire SHA256", "acquire SHA1"}},
      {"no hash", {false, false}, {true, true}, true, false, ERROR_SUCCESS, SignatureStatus::kUnsigned,
       SignatureTrust::kError, "", {"acquire SHA256", "acquire SHA1"}},
      {"a catalog without its path", {false, false}, {true, true}, false, true, ERROR_SUCCESS,
       SignatureStatus::kUnsigned, SignatureTrust::kError, "", {"acquire SHA256", "acquire SHA1"}},
  };
  const os::windows::Calls calls = fakeCalls();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fakeTrustSystem s;
    s.acquireFails[0] = r.acquireFails[0];
    s.acquireFails[1] = r.acquireFails[1];
    s.inCatalog[0] = r.inCatalog[0];
    s.inCatalog[1] = r.inCatalog[1];
    s.hashFails = r.hashFails;
    s.infoFails = r.infoFails;
    s.result = r.result;
    sys = &s;
    SignatureFacts f;
    // The unsigned status is what sends CheckTrust to the catalogs; for a member it is overwritten
    // with the outcome of the catalog's verification.
    f.status = SignatureStatus::kUnsigned;
    os::windows::CheckTrust(calls, kFile, "C:\\dir\\a.exe", f);
    EXPECT_EQ(f.status, r.status);
    EXPECT_EQ(f.trust, r.trust);
    EXPECT_EQ(s.calls, r.calls);
    // Both directions at once: an error text exists exactly when the trust is kError.
    EXPECT_EQ(f.trust == SignatureTrust::kError, f.error != nullptr) << base::ErrorText(f.error);
    EXPECT_EQ(s.admins, 0) << "a catalog context left held";
    EXPECT_EQ(s.catalogs, 0) << "a catalog left held";
    expectAskedWithoutNetwork(s);
    if (r.status == SignatureStatus::kUnsigned) {  // no member
      EXPECT_EQ(f.catalog, "");
      // Without a member nothing was verified, so the checks below would read the first element of
      // an empty list.
      continue;
    }
    EXPECT_EQ(f.catalog, "C:\\Windows\\System32\\CatRoot\\{F750E6C3}\\nt.cat");
    EXPECT_EQ(f.digestAlgorithm, r.digest);
    EXPECT_EQ(s.verified[0].dwUnionChoice, static_cast<DWORD>(WTD_CHOICE_CATALOG));
    EXPECT_EQ(s.catalogPath, L"C:\\Windows\\System32\\CatRoot\\{F750E6C3}\\nt.cat");
    EXPECT_EQ(s.memberHandle, kFile);
    EXPECT_NE(s.memberPath.find(L"C:\\dir\\a.exe"), std::wstring::npos);
    // The hash in upper-case hex: A0 A1 ... of the algorithm's size.
    const std::wstring sha1Tag = L"A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3";
    // For SHA-1 the tag is 40 hex digits, A0 to B3; for SHA-256 the twelve bytes B4 to BF follow,
    // which makes 64.
    EXPECT_EQ(s.memberTag, std::string(r.digest) == "sha1" ? sha1Tag : sha1Tag + L"B4B5B6B7B8B9BABBBCBDBEBF");
  }
}

}  // namespace

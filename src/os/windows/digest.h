#pragma once
// The system calls the Windows digests and signature checks make (CNG), in
// one replaceable table, so that a test can make the system refuse an
// algorithm.
#include "os/windows/win.h"
// After windows.h, which it needs.
#include <bcrypt.h>

namespace os::windows {

struct DigestCalls {
  NTSTATUS(WINAPI* open)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG) = nullptr;
  NTSTATUS(WINAPI* close)(BCRYPT_ALG_HANDLE, ULONG) = nullptr;
  NTSTATUS(WINAPI* create)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG) = nullptr;
  NTSTATUS(WINAPI* destroy)(BCRYPT_HASH_HANDLE) = nullptr;
  NTSTATUS(WINAPI* hash)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG) = nullptr;
  NTSTATUS(WINAPI* finish)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG) = nullptr;
  // A signer's public key and the check of its signature (signer.cpp).
  NTSTATUS(WINAPI* importKey)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR, ULONG,
                              ULONG) = nullptr;
  NTSTATUS(WINAPI* destroyKey)(BCRYPT_KEY_HANDLE) = nullptr;
  NTSTATUS(WINAPI* verify)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG) = nullptr;
};

// bcrypt.dll's calls (loaded on first use; all null where it is missing).
DigestCalls SystemDigestCalls();
// Tests only: the calls every digest makes from now on; the providers
// opened so far are closed and opened again through them. No digester may
// be alive.
void SetDigestCalls(const DigestCalls& calls);

}  // namespace os::windows

#include "os/windows/calls.h"

namespace os::windows {

// version.cpp: version.dll's functions, loaded on first use.
DWORD WINAPI VersionInfoSizeOnDemand(LPCWSTR path, LPDWORD handle);
BOOL WINAPI VersionInfoOnDemand(LPCWSTR path, DWORD handle, DWORD len, LPVOID data);

const Calls& SystemCalls() {
  static const Calls calls{
      ::FindFirstFileExW,           ::FindNextFileW,         ::FindClose,
      ::GetFileAttributesExW,       ::GetFileAttributesW,    ::CreateFileW,
      ::GetFileInformationByHandle, ::GetFileInformationByHandleEx, ::GetFileType,
      VersionInfoSizeOnDemand,      VersionInfoOnDemand,
  };
  return calls;
}

}  // namespace os::windows

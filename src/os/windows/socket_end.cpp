/*
 * Ends the sending direction of a handle only when it turns out to be a socket. ShutdownIfSocket
 * drops empty handles, then other file types, then real pipes, and what remains goes to
 * shutdownSend, which loads and starts Winsock at that point.
 */
#include "os/windows/socket_end.h"

namespace os::windows {
namespace {

bool shutdownSend(HANDLE h) {
  using startupFn = int(WINAPI*)(WORD, void*);
  using shutdownFn = int(WINAPI*)(UINT_PTR, int);
  HMODULE ws = ::LoadLibraryW(L"ws2_32.dll");
  if (ws == nullptr) return false;
  auto startup = reinterpret_cast<startupFn>(reinterpret_cast<void*>(::GetProcAddress(ws, "WSAStartup")));
  auto shut = reinterpret_cast<shutdownFn>(reinterpret_cast<void*>(::GetProcAddress(ws, "shutdown")));
  if (startup == nullptr || shut == nullptr) return false;
  // WSADATA is at most a few hundred bytes; its layout is not needed.
  alignas(8) unsigned char data[1024];
  // Asks for Winsock 2.2; shutdown fails in a process where no startup has succeeded.
  if (startup(0x0202, data) != 0) return false;
  constexpr int kSend = 1;  // SD_SEND
  return shut(reinterpret_cast<UINT_PTR>(h), kSend) == 0;
}

}  // namespace

const StreamCalls& SystemStreamCalls() {
  static const StreamCalls calls{::GetFileType, ::GetNamedPipeInfo, shutdownSend};
  return calls;
}

bool ShutdownIfSocket(const StreamCalls& sys, HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  if (sys.GetFileType(h) != FILE_TYPE_PIPE) return false;
  DWORD flags = 0;
  // Success means a real pipe, anonymous ones included, which must be left alone.
  if (sys.GetNamedPipeInfo(h, &flags, nullptr, nullptr, nullptr)) return false;
  return sys.ShutdownSend(h);
}

}  // namespace os::windows

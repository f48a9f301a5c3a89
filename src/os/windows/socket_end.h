#pragma once
// The end of a reply sent through a socket that is standard input too:
// closing our handle ends nothing while the socket stays open for input,
// so its sending side is shut down instead. The calls are a table, so the
// decision is tested without a Winsock socket (Wine gives none: its
// standard handles around Unix sockets are plain files to Winsock).
#include "os/windows/win.h"

namespace os::windows {

struct StreamCalls {
  DWORD(WINAPI* GetFileType)(HANDLE);
  BOOL(WINAPI* GetNamedPipeInfo)(HANDLE, LPDWORD, LPDWORD, LPDWORD, LPDWORD);
  // Winsock's shutdown(SD_SEND) on the handle; ws2_32 is loaded on first
  // use only, so a reply into a pipe or file never loads it.
  bool (*ShutdownSend)(HANDLE);
};

const StreamCalls& SystemStreamCalls();

// A handle of pipe type that is no pipe is a socket: its sending side is
// shut down. True when it was.
bool ShutdownIfSocket(const StreamCalls& sys, HANDLE h);

}  // namespace os::windows

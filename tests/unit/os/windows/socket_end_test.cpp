// The reply's end through a socket: only a handle of pipe type that is no
// named pipe is shut down, never a pipe, a file or a missing handle.
#include <gtest/gtest.h>

#include "os/windows/socket_end.h"

namespace {

using os::windows::StreamCalls;

// One fake handle at a time: the table's entries are plain functions.
struct fake {
  DWORD type = FILE_TYPE_PIPE;
  bool namedPipe = false;
  bool shutdownWorks = true;
  int shutdowns = 0;
};
fake* current = nullptr;

DWORD WINAPI fileType(HANDLE) { return current->type; }
BOOL WINAPI pipeInfo(HANDLE, LPDWORD, LPDWORD, LPDWORD, LPDWORD) { return current->namedPipe ? TRUE : FALSE; }
bool shutdownSend(HANDLE) {
  ++current->shutdowns;
  return current->shutdownWorks;
}
constexpr StreamCalls kFake{fileType, pipeInfo, shutdownSend};

TEST(SocketEnd, OnlyASocketIsShutDown) {
  struct row {
    const char* what;
    DWORD type;
    bool namedPipe;
    bool shutdownWorks;
    bool shutDown;  // the outcome
    int shutdowns;  // calls of shutdown made
  };
  const row rows[] = {
      {"a socket", FILE_TYPE_PIPE, false, true, true, 1},
      {"a socket Winsock refuses", FILE_TYPE_PIPE, false, false, false, 1},
      {"a pipe", FILE_TYPE_PIPE, true, true, false, 0},
      {"a file", FILE_TYPE_DISK, false, true, false, 0},
      {"a console", FILE_TYPE_CHAR, false, true, false, 0},
  };
  for (const row& r : rows) {
    fake f{r.type, r.namedPipe, r.shutdownWorks, 0};
    current = &f;
    EXPECT_EQ(os::windows::ShutdownIfSocket(kFake, reinterpret_cast<HANDLE>(0x40)), r.shutDown) << r.what;
    EXPECT_EQ(f.shutdowns, r.shutdowns) << r.what;
  }
  fake none;
  current = &none;
  EXPECT_FALSE(os::windows::ShutdownIfSocket(kFake, INVALID_HANDLE_VALUE));
  EXPECT_FALSE(os::windows::ShutdownIfSocket(kFake, nullptr));
  EXPECT_EQ(none.shutdowns, 0);
  current = nullptr;
}

TEST(SocketEnd, AHandleThatIsNoSocketIsLeftAloneBySystemCalls) {
  // A real pipe of this process: the system's table leaves it open.
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
  EXPECT_FALSE(os::windows::ShutdownIfSocket(os::windows::SystemStreamCalls(), w));
  DWORD n = 0;
  EXPECT_TRUE(::WriteFile(w, "x", 1, &n, nullptr));
  char c = 0;
  EXPECT_TRUE(::ReadFile(r, &c, 1, &n, nullptr));
  EXPECT_EQ(c, 'x');
  ::CloseHandle(r);
  ::CloseHandle(w);
}

}  // namespace

// The process side on Windows: standard streams in binary mode, the wide
// command line, the environment and the host name.
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "os/environment.h"
#include "os/file_status.h"
#include "os/process.h"
#include "os/windows/socket_end.h"
#include "os/windows/win.h"

namespace os {
namespace {

Error streamError(const char* what, DWORD code) {
  return base::NewError(std::string(what) + ": " + windows::Message(code));
}

// The system handle behind a runtime descriptor, looked up on every call so
// that a closed descriptor fails instead of reaching a reused handle.
HANDLE handleOf(int fd) {
  intptr_t h = ::_get_osfhandle(fd);
  return h == -1 || h == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// The read of standard input, for CancelStdinRead: which thread reads, and
// whether a read runs, none does, or none may start any more.
struct stdinRead {
  enum : int { idle, reading, cancelled };
  std::atomic<int> state{idle};
  std::atomic<DWORD> thread{0};
  std::atomic<bool> inCall{false};  // the thread is inside ReadFile
};
stdinRead& stdinReadState() {
  static stdinRead s;
  return s;
}

// Reads and writes go to the system handles directly: the runtime's own
// layer turns system errors into errno values that lose their meaning.
class handleReader final : public base::Reader {
 public:
  explicit handleReader(int fd) : fd_(fd) {}
  base::ReadResult Read(std::span<char> buf) override {
    if (buf.empty()) return {0, nullptr};
    HANDLE h = handleOf(fd_);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return {0, streamError("read", ERROR_INVALID_HANDLE)};
    DWORD want = buf.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(buf.size());
    DWORD n = 0;
    stdinRead* st = fd_ == 0 ? &stdinReadState() : nullptr;
    if (st) {
      st->thread.store(::GetCurrentThreadId());
      st->inCall.store(true);
      int expected = stdinRead::idle;
      if (!st->state.compare_exchange_strong(expected, stdinRead::reading)) {
        st->inCall.store(false);
        return {0, streamError("read", ERROR_OPERATION_ABORTED)};
      }
    }
    const BOOL ok = ::ReadFile(h, buf.data(), want, &n, nullptr);
    const DWORD readErr = ok ? ERROR_SUCCESS : ::GetLastError();
    if (st) {
      int expected = stdinRead::reading;
      st->state.compare_exchange_strong(expected, stdinRead::idle);
      st->inCall.store(false);
    }
    if (!ok) {
      DWORD e = readErr;
      // A pipe whose writer has gone reports its end this way.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return {0, base::ErrEOF()};
      return {0, streamError("read", e)};
    }
    if (n == 0) return {0, base::ErrEOF()};
    return {n, nullptr};
  }

 private:
  int fd_;
};

// One write at a time, so that records of several threads never mix.
class handleWriter final : public base::Writer {
 public:
  explicit handleWriter(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return streamError("write", ERROR_INVALID_HANDLE);
    HANDLE h = handleOf(fd_);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return streamError("write", ERROR_INVALID_HANDLE);
    while (!data.empty()) {
      DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
      DWORD n = 0;
      if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return streamError("write", ::GetLastError());
      if (n == 0) return streamError("write", ERROR_WRITE_FAULT);
      data.remove_prefix(n);
    }
    return nullptr;
  }
  // Closes the descriptor and its handle, never in the middle of a write;
  // once (the runtime takes a second close of a descriptor as a fault).
  // With keepHandle only later writes are refused: the handle serves
  // another descriptor too.
  void Close(bool keepHandle = false) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    if (!keepHandle) ::_close(fd_);
  }

 private:
  int fd_;
  bool closed_ = false;
  std::mutex mu_;
};

const std::shared_ptr<handleWriter>& stdoutWriter() {
  static auto w = std::make_shared<handleWriter>(1);
  return w;
}
const std::shared_ptr<handleWriter>& stderrWriter() {
  static auto w = std::make_shared<handleWriter>(2);
  return w;
}

}  // namespace

// The process heap serves every thread without one lock for all.
void AllowHeapsForThreads(unsigned) {}

unsigned ProcessorsAvailable() {
  DWORD_PTR mine = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &mine, &system) && mine != 0) {
    unsigned n = 0;
    for (; mine != 0; mine &= mine - 1) ++n;
    return n;  // one processor group's, on a machine of several
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Handles are the process's; opening one takes no lock shared by every thread.
void OwnDescriptorTable() {}
void LeaveDescriptorTable() {}
bool SharesDescriptorTable() { return true; }

void InitProcess() {
  // Text mode would turn LF into CR LF on output and stop reading at a
  // Ctrl-Z byte: both corrupt the HTTP messages. Our streams use the system
  // handles, but anything that prints through the runtime gets the same
  // bytes; standard error is binary too, so that log lines are the same
  // bytes on every system.
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  // A requested path on a drive without media must fail, not open a
  // dialog, and a crash must not wait on a dialog nobody sees. The flags are
  // added to the inherited mode, which SetErrorMode would replace.
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// The C runtime's rules for splitting a command line, as its argv has them:
// argument 0 runs to the first blank outside quotes, quotes dropped; in the
// others 2N backslashes and a quote give N backslashes and open or close a
// quoted part, 2N+1 backslashes and a quote give N backslashes and a quote,
// other backslashes are plain, and "" inside a quoted part is one quote.
// Done here rather than by CommandLineToArgvW, whose shell32.dll would load
// user32, gdi32 and a dozen more libraries at every start.
std::vector<std::wstring> windows::SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };

  std::wstring arg;
  bool quoted = false;
  for (; i < n && (quoted || !blank(line[i])); ++i) {
    if (line[i] == L'"') {
      quoted = !quoted;
    } else {
      arg += line[i];
    }
  }
  args.push_back(std::move(arg));

  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    arg.clear();
    quoted = false;
    for (;;) {
      std::size_t slashes = 0;
      while (i < n && line[i] == L'\\') {
        ++slashes;
        ++i;
      }
      bool copy = true;
      if (i < n && line[i] == L'"') {
        if (slashes % 2 == 0) {
          if (quoted && i + 1 < n && line[i + 1] == L'"') {
            ++i;  // "" inside quotes: the second one is kept
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        slashes /= 2;
      }
      arg.append(slashes, L'\\');
      if (i >= n || (!quoted && blank(line[i]))) break;
      if (copy) arg += line[i];
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

// The runtime's argv is in the ANSI code page and loses characters outside
// it; the wide command line keeps them.
std::vector<std::string> Args(int, char**) {
  std::vector<std::string> out;
  for (const std::wstring& a : windows::SplitCommandLine(::GetCommandLineW())) out.push_back(windows::ToUtf8(a));
  return out;
}

std::shared_ptr<base::Reader> Stdin() {
  static auto r = std::make_shared<handleReader>(0);
  return r;
}
std::shared_ptr<base::Writer> Stdout() {
  return stdoutWriter();
}
std::shared_ptr<base::Writer> Stderr() {
  return stderrWriter();
}
// A pipe's free room cannot be known without waiting, and its mode is
// shared with the agent: every record takes the queue.
std::size_t TryWriteStderr(std::string_view) { return 0; }

// A file on disk never waits for a reader; a closed stream fails at once.
// Anything else may wait: a pipe's free room cannot be known without
// waiting, and a console waits while text is being selected in it.
TryWriteResult TryWriteStdout(std::string_view) {
  TryWriteResult r;
  HANDLE h = handleOf(1);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return r;
  r.wouldWait = ::GetFileType(h) != FILE_TYPE_DISK;
  return r;
}

// One handle for both, two handles of one object (Windows 10 and later
// tell), or two objects of one file or pipe by its volume and identity. The
// last is Wine's: each standard handle is an object of its own around the
// Unix descriptor it was given (2>&1 from a Linux parent), and the
// identity is that descriptor's inode. An identity of 0 says nothing;
// Windows' pipes have none.
namespace {
bool oneObject(HANDLE a, HANDLE b) {
  if (a == INVALID_HANDLE_VALUE || a == nullptr || b == INVALID_HANDLE_VALUE || b == nullptr) return false;
  if (a == b) return true;
  using compareFn = BOOL(WINAPI*)(HANDLE, HANDLE);
  HMODULE base = ::GetModuleHandleW(L"kernelbase.dll");
  auto compare = base ? reinterpret_cast<compareFn>(reinterpret_cast<void*>(::GetProcAddress(base, "CompareObjectHandles")))
                      : nullptr;
  if (compare != nullptr && compare(a, b) != FALSE) return true;
  FILE_ID_INFO x, y;
  if (!::GetFileInformationByHandleEx(a, FileIdInfo, &x, sizeof x) ||
      !::GetFileInformationByHandleEx(b, FileIdInfo, &y, sizeof y)) {
    return false;
  }
  static constexpr unsigned char kNone[sizeof x.FileId.Identifier] = {};
  if (std::memcmp(x.FileId.Identifier, kNone, sizeof kNone) == 0) return false;
  return x.VolumeSerialNumber == y.VolumeSerialNumber &&
         std::memcmp(x.FileId.Identifier, y.FileId.Identifier, sizeof kNone) == 0;
}
}  // namespace

bool StdoutIsStderr() { return oneObject(handleOf(1), handleOf(2)); }

// Later writes fail: the descriptor no longer names a handle. A socket
// that is standard input too stays open for input, so its sending side is
// shut down first: the agent sees the reply's end now, not at exit.
void CloseStdout() {
  (void)windows::ShutdownIfSocket(windows::SystemStreamCalls(), handleOf(1));
  stdoutWriter()->Close();
}

// The reader of standard error sees its end once no handle of the pipe is
// left open for writing here.
void CloseStderr() {
  // One handle for both streams (2>&1): closing it would end the reply.
  stderrWriter()->Close(handleOf(2) == handleOf(1));
}

// TerminateProcess rather than ExitProcess: no library is told of the end
// (nothing is buffered in them), and under Wine the detach round that
// ExitProcess runs can outlast the grace the Wine server gives an exiting
// process, which it then kills (exit status 137 seen from Linux).
void ExitNow(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // not reached
}

// CancelSynchronousIo on the reading thread. A read about to start is
// refused by the state; one between that check and the system call is not
// cancellable yet. A read pending on the reply's own object (a socket or a
// duplex pipe for both) would hold the reply's write back, so there the
// cancel is repeated until the thread has left the call (bounded: a reply
// is written anyway after a second). Elsewhere the read holds nothing back
// and one try is enough: Wine cannot cancel a read of a Unix pipe at all
// (ERROR_NOT_FOUND), and waiting would only make the reply late.
void CancelStdinRead() {
  stdinRead& st = stdinReadState();
  if (st.state.exchange(stdinRead::cancelled) != stdinRead::reading) return;
  HANDLE t = ::OpenThread(THREAD_TERMINATE, FALSE, st.thread.load());
  if (t == nullptr) return;
  const int tries = oneObject(handleOf(0), handleOf(1)) ? 1000 : 1;
  for (int i = 0; i < tries && st.inCall.load(); ++i) {
    if (::CancelSynchronousIo(t)) break;
    ::Sleep(1);
  }
  ::CloseHandle(t);
}

// A system thread, not the threads library's: a thread that library
// starts and detaches at once sometimes never runs under Wine, and from
// then on none of the process's new threads does (the time limit of every
// request depends on the task that reads standard input). The library's
// locks and condition variables work on threads it did not start.
// Once its task is done the thread waits for the end of the process instead
// of ending: under Wine a thread still ending when the process ends can take
// the process down (a signal on a thread in its teardown: exit status 1 or
// SIGSEGV after a complete reply), and a waiting thread ends cleanly.
Error StartDetached(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  auto entry = [](void* arg) -> unsigned {
    {
      std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
      (*fn)();
    }  // what the task holds is released before the wait
    for (;;) ::Sleep(INFINITE);
  };
  // _beginthreadex rather than CreateThread: the C runtime sets up its
  // per-thread data for the new thread.
  std::uintptr_t h = ::_beginthreadex(nullptr, 0, entry, owned, 0, nullptr);
  if (h == 0) {
    const DWORD code = ::GetLastError();
    delete owned;
    return base::NewError("start thread: " + windows::Message(code));
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(h));
  return nullptr;
}

// The system compares names without regard to letter case.
std::optional<std::string> GetEnv(std::string_view name) {
  std::wstring wname;
  if (name.empty() || name.find('=') != std::string_view::npos || !windows::ToWide(name, wname) ||
      wname.find(L'\0') != std::wstring::npos) {
    return std::nullopt;
  }
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < value.size()) {
      value.resize(n);
      return windows::ToUtf8(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer is short
  }
}

std::optional<std::string> Hostname() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring buf(size, L'\0');
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &size)) return std::nullopt;
  buf.resize(size);
  if (buf.empty()) return std::nullopt;
  return windows::ToUtf8(buf);
}

}  // namespace os

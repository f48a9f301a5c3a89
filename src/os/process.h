#pragma once
// The process and its standard streams. Texts are UTF-8 on this side; the
// Windows side converts to UTF-16.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace os {

using base::Error;

// Once at start: writes to a closed pipe fail instead of killing the process;
// on Windows the standard streams are switched to binary mode.
void InitProcess();
// Lets up to threads more heaps be made, one for each thread that would
// otherwise wait on another's: asked before threads start that allocate
// on every item (InitProcess keeps one heap for a start-up's sake). The
// system fixes the number when a thread first makes a heap of its own:
// asked once, for all the threads that will run together.
void AllowHeapsForThreads(unsigned threads);
// The processors this process may run on (its affinity), at least 1: what
// sizes its pools of threads. A process held to two of many processors
// gains nothing from a thread per processor of the machine.
unsigned ProcessorsAvailable();
// Gives the calling thread a descriptor table of its own (a copy), so that
// its opens and closes do not wait on the other threads' (the table's lock
// is one for all). For worker threads that open a file per item; a no-op
// where the system has no such table. The copy holds the standard streams
// too: such a thread must have ended before the plugin ends a stream.
void OwnDescriptorTable();
// On a thread that took a table of its own, once its work is done: drops
// its copies of the standard streams, so that a stream the plugin ends is
// not held open until the thread has exited (it may exit later than its
// owner goes on to write the reply). A no-op elsewhere.
void LeaveDescriptorTable();
// False on a thread that took a table of its own: a thread it starts would
// share that table, not the process's.
bool SharesDescriptorTable();
// The process arguments as UTF-8 (on Windows from the wide command line).
std::vector<std::string> Args(int argc, char** argv);
// On POSIX an base::TimedReader: a read with a deadline polls the descriptor.
// On Windows a plain reader (a deadline needs a helper task and
// CancelStdinRead).
std::shared_ptr<base::Reader> Stdin();
std::shared_ptr<base::Writer> Stdout();
std::shared_ptr<base::Writer> Stderr();
// Ends the reply: descriptor 1 is closed (a socket's sending side shut
// down first, as it may stay open for input). Once; later writes fail.
void CloseStdout();
// Ends the log's stream: the reader of standard error sees its end (the
// descriptor is kept in use by the null device). Once; later writes go
// nowhere.
void CloseStderr();
// Writes to standard error what it takes at once, without waiting and
// without changing the mode of the stream, which the agent shares; returns
// the bytes written. 0 when it would wait, fails, or when this system cannot
// tell without waiting (Windows pipes): the caller then writes the rest in
// a way that may wait.
std::size_t TryWriteStderr(std::string_view data);
struct TryWriteResult {
  std::size_t written = 0;
  // Stopped because the stream would wait for its reader (or may wait: a
  // terminal, or a pipe whose room cannot be known). False when all was
  // written, or when the rest fails at once or does not wait either.
  bool wouldWait = false;
};
// Writes to standard output what it takes at once, as TryWriteStderr does.
TryWriteResult TryWriteStdout(std::string_view data);
// Standard output and standard error are the same file, pipe, socket or
// terminal (as with 2>&1): bytes of the one land among those of the other.
bool StdoutIsStderr();
// Ends the process with `code` at once: no static objects destroyed, no exit
// handlers run, other threads stopped where they are. Everything must have
// been written already (the standard streams are unbuffered).
[[noreturn]] void ExitNow(int code);
// Ends a read of standard input that a task has pending or is about to
// start (it fails), so that a reply can be written at once: on Windows one
// synchronous handle may serve both standard streams, and a write on it
// waits for a pending read. Nothing to do on POSIX.
void CancelStdinRead();
// Runs `task` on a new thread that nobody waits for: the process may end
// while it still runs. On Windows the thread does not end after the task; it
// waits for the end of the process. An error when no thread could be started.
Error StartDetached(std::function<void()> task);

}  // namespace os

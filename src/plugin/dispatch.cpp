#include "plugin/dispatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <utility>

#include "exception/exception.h"
#include "base/duration.h"
#include "os/os.h"

namespace plugin {
namespace {

constexpr std::string_view kErrHandlingRequest = "ErrHandlingRequest";

// The uniform error reply. Free of the server object so that the reading
// task can send it with the references it holds itself.
void sendErrorReply(http::Server& server, logging::Log& log, const std::string& txid,
                    http::ResponseStatus status, const base::Error& err) {
  log.Error(txid, kErrHandlingRequest, "Error details: %s", err);
  http::Response resp;
  resp.TransactionID = txid;
  log.Error(txid, kErrHandlingRequest, "Response failure: Status %d", status);
  resp.SetError(status, err);
  resp.Headers.SetKeyValue("Quillmont-Plugin-Broker-Path", "/errors");
  if (base::Error sendErr = server.SendResponse(resp)) {
    log.Error(txid, kErrHandlingRequest, "Error while sending response: %s", sendErr);
  }
}

}  // namespace

// Everything the reading task touches. It holds its own references, so the
// dispatch may return (and its server object go away) while the task is
// still blocked in a read.
struct FileSystemPluginServer::dispatchState {
  std::shared_ptr<http::Server> server;
  std::shared_ptr<logging::Log> log;

  enum class outcome { undecided, request, readFailed, timedOut };

  std::mutex mu;
  std::condition_variable cv;
  outcome decided = outcome::undecided;    // the first outcome; readFailed is the failure signal
  std::unique_ptr<http::Request> slot;  // the one-slot queue
  bool errorReplySent = false;              // the reading task's reply is out
};

void FileSystemPluginServer::receiveRequest(const std::shared_ptr<dispatchState>& st) {
  std::unique_ptr<http::Request> req;
  base::Error readErr;
  try {
    auto received = st->server->ReceiveRequest();
    readErr = received.error();
    req = std::move(received).value();
  } catch (const std::bad_alloc&) {
    // A request too large for the memory at hand is a failed read.
    req.reset();
    readErr = base::NewError("out of memory");
  }
  std::unique_lock<std::mutex> lk(st->mu);
  if (st->decided != dispatchState::outcome::undecided) return;  // the time limit won
  if (!readErr && req) {
    st->slot = std::move(req);  // one slot, one writer: never blocks
    lk.unlock();
    st->cv.notify_all();
    return;
  }
  // Taking the decision before replying keeps the time limit from writing
  // a second reply while this one goes out.
  st->decided = dispatchState::outcome::readFailed;
  lk.unlock();
  st->cv.notify_all();

  try {
    if (!readErr) readErr = base::NewError("ErrRequestNotReceive");  // no request and no error
    sendErrorReply(*st->server, *st->log, std::string(kNilTransactionID), 500,
                   exception::New("ErrFileSystemLogMsgListener", readErr));
  } catch (const std::bad_alloc&) {
    // Nothing may leave this thread, and the dispatch waits for the end of
    // this reply whether or not it could be built.
  }

  lk.lock();
  st->errorReplySent = true;
  lk.unlock();
  st->cv.notify_all();
}

void FileSystemPluginServer::sendErrorResponse(const std::string& transactionID, http::ResponseStatus status,
                                               const base::Error& err) {
  sendErrorReply(*server, *Logger, transactionID, status, err);
}

void FileSystemPluginServer::handleRequest() {
  const std::string nilID(kNilTransactionID);

  std::int64_t limit = kDefaultRequestTimeoutNanos;
  {
    auto [d, err] = base::ParseDuration(Cfg ? Cfg->RequestTimeout : std::string());
    if (err) {
      Logger->Error(nilID, kErrHandlingRequest, "Error while parsing timeout %s:", err);
    } else {
      limit = d;
    }
  }

  auto st = std::make_shared<dispatchState>();
  st->server = server;
  st->log = Logger;

  // The one-shot timer is a deadline on the wait below; a limit at or below
  // zero is already past. Saturate instead of overflowing the clock.
  using clock = std::chrono::steady_clock;
  const clock::time_point start = clock::now();
  const std::chrono::nanoseconds limitNs(limit);
  const clock::time_point deadline = limitNs >= clock::time_point::max() - start ? clock::time_point::max()
                                                                                  : start + limitNs;

  // Detached: a read blocked on an open input must neither hold up the
  // reply nor the end of the process. Without a reading task no request
  // arrives, and the time limit gives the reply.
  if (base::Error err = os::StartDetached([st] { receiveRequest(st); })) {
    Logger->Error(nilID, kErrHandlingRequest, "Error while starting the reading task %s:", err);
  }

  std::unique_ptr<http::Request> req;
  {
    std::unique_lock<std::mutex> lk(st->mu);
    for (;;) {
      if (st->slot || st->decided == dispatchState::outcome::readFailed) break;
      const clock::time_point now = clock::now();
      if (now >= deadline) break;
      // Bounded steps: some clock conversions overflow near time_point::max().
      st->cv.wait_until(lk, std::min(deadline, now + std::chrono::hours(1)));
    }
    if (st->decided == dispatchState::outcome::readFailed) {
      // The reading task decided and replies itself; the process must not end
      // before its reply is out.
      st->cv.wait(lk, [&] { return st->errorReplySent; });
      return;
    }
    if (st->slot) {
      st->decided = dispatchState::outcome::request;
      req = std::move(st->slot);
    } else {
      st->decided = dispatchState::outcome::timedOut;
    }
  }

  if (!req) {
    // The reading task's pending read could hold up the reply's write.
    os::CancelStdinRead();
    base::Error err = base::NewError("ErrRequestNotReceive");
    Logger->Error(nilID, kErrHandlingRequest, "Error while handle request %s:", err);
    sendErrorResponse(nilID, 500, err);
    return;
  }

  // The rest of the request (the body, read by the handler) must come by the
  // same deadline; a read past it fails like any failed body read. The
  // handler's own work is not limited: it runs to its end.
  if (input) input->SetDeadline(deadline);
  const std::string txid = req->Headers.GetKeyValue("X-Request-Id");
  if (!req->Route || !req->Route->Handle) {
    sendErrorResponse(txid, 404, base::NewError("ErrInvalidPluginPath"));
    return;
  }
  std::unique_ptr<http::Response> resp;
  base::Error err;
  try {
    auto handled = req->Route->Handle(*req);
    err = handled.error();
    resp = std::move(handled).value();
    if (!err && !resp) err = base::NewError("ErrHandlingRequest");  // a handler must give one or the other
    if (!err) {
      if (base::Error sendErr = server->SendResponse(*resp)) {
        Logger->Error(txid, kErrHandlingRequest, "Error while sending response %s:", sendErr);
      }
      return;
    }
  } catch (const std::bad_alloc&) {
    // Nothing has been written yet: the transport stages the whole reply
    // before its first byte. What the handling held is freed for the error
    // reply, which answers it as a failed task.
    resp.reset();
    req.reset();
    err = base::NewError("ErrProcessingTask");
  }
  Logger->Error(txid, kErrHandlingRequest, "Error while handle request %s:", err);
  sendErrorResponse(txid, 500, err);
}

}  // namespace plugin

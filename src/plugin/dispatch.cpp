#include "plugin/dispatch.h"

#include <chrono>
#include <new>
#include <tuple>
#include <utility>

#include "exception/exception.h"
#include "base/deadline.h"
#include "base/duration.h"

namespace plugin {
namespace {

constexpr std::string_view kErrHandlingRequest = "ErrHandlingRequest";

// The uniform error reply.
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

// Not inlined: the exception of a failed read is made here, and the call
// stack of its reply starts with this frame.
[[gnu::noinline]] std::unique_ptr<http::Request> FileSystemPluginServer::receiveRequest(bool& timedOut) {
  timedOut = false;
  std::unique_ptr<http::Request> req;
  base::Error readErr;
  try {
    auto received = server->ReceiveRequest();
    readErr = received.error();
    req = std::move(received).value();
  } catch (const std::bad_alloc&) {
    // A request too large for the memory at hand is a failed read.
    req.reset();
    readErr = base::NewError("out of memory");
  }
  if (!readErr && req) return req;
  req.reset();
  if (input && input->TimedOut()) {
    // Whatever the read made of it, the time limit decides.
    timedOut = true;
    return nullptr;
  }
  try {
    if (!readErr) readErr = base::NewError("ErrRequestNotReceive");  // no request and no error
    sendErrorReply(*server, *Logger, std::string(kNilTransactionID), 500,
                   exception::New("ErrFileSystemLogMsgListener", readErr));
  } catch (const std::bad_alloc&) {
    // Nothing may leave the dispatch; the run ends without a reply.
  }
  return nullptr;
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

  // A limit at or below zero is already past.
  const base::SteadyClock::time_point deadline =
      base::DeadlineAfter(base::SteadyClock::now(), std::chrono::nanoseconds(limit));

  // The request, and then its body (read by the handler), must come by the
  // deadline; a body read past it fails like any failed body read. The
  // handler's own work is not limited: it runs to its end.
  if (input) input->SetDeadline(deadline);
  bool timedOut = false;
  std::unique_ptr<http::Request> req = receiveRequest(timedOut);
  if (!req) {
    if (!timedOut) return;  // the failed read has had its reply
    base::Error err = base::NewError("ErrRequestNotReceive");
    Logger->Error(nilID, kErrHandlingRequest, "Error while handle request %s:", err);
    sendErrorResponse(nilID, 500, err);
    return;
  }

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

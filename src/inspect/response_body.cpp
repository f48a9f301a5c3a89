#include "inspect/response_body.h"

namespace inspect {

std::unique_ptr<http::Response> createResponseBody(std::string body, const std::string& brokerPath,
                                                       const std::string& persistData,
                                                       http::ResponseStatus status,
                                                       const std::string& transactionID) {
  auto resp = std::make_unique<http::Response>();
  resp->Body = std::make_shared<base::StringReader>(std::move(body));
  resp->Headers.SetKeyValue("Content-Type", "text/json");
  if (!brokerPath.empty()) resp->Headers.SetKeyValue("Quillmont-Plugin-Broker-Path", brokerPath);
  if (!persistData.empty()) resp->Headers.SetKeyValue("Quillmont-Plugin-Persist-Data", persistData);
  resp->Headers.SetKeyValue("X-Request-Id", transactionID);
  resp->Status = status;
  resp->TransactionID = transactionID;
  return resp;
}

}  // namespace inspect

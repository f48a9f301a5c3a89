#pragma once
// The success reply of a route handler.
#include <memory>
#include <string>

#include "http/message.h"

namespace inspect {

// A response whose body reads `body` from the start, with "Content-Type"
// "text/json", the broker path and persist-data fields when not empty, and
// "X-Request-Id" (also when empty); Status and TransactionID as given.
std::unique_ptr<http::Response> createResponseBody(std::string body, const std::string& brokerPath,
                                                       const std::string& persistData,
                                                       http::ResponseStatus status,
                                                       const std::string& transactionID);

}  // namespace inspect

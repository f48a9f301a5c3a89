#pragma once
// The stream transport: one HTTP/1.1 request read from a byte stream, one
// response written to another.
#include <memory>

#include "http/message.h"

namespace http {

// A transport over the two streams with no routes yet.
std::shared_ptr<http::Server> NewServer(std::shared_ptr<base::Reader> in, std::shared_ptr<base::Writer> out);

}  // namespace http

#pragma once
// The wire form of a response.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace http {

using Fields = std::map<std::string, std::vector<std::string>>;

// The standard reason phrase of a status; empty for a status without one.
std::string_view StatusText(std::int64_t status);

// Appends the head of a response: status line ("HTTP/1.1", the status in at
// least three digits, the reason phrase or "status code N"), "Connection:
// close", the fields in ascending byte order of their names (one line per
// value, every control character but the tab turned into a space, the value
// trimmed of them, spaces and tabs) and the empty line.
// The body follows it unchanged and runs to the end of the stream, so fields
// whose name is not a token, and the framing fields Connection,
// Content-Length, Transfer-Encoding and Trailer, are left out.
void AppendResponseHead(std::string& out, std::int64_t status, const Fields& fields);

}  // namespace http

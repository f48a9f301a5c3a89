#pragma once
// Reading one HTTP/1.1 request message from a buffered stream.
#include <cstddef>
#include <memory>
#include <string>

#include "http/buffered_reader.h"
#include "http/message.h"

namespace http {

// The request head may be large (a task input travels in a header field) but
// not unbounded: a stream that never ends its header block must not take all
// memory before the dispatch's time limit.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{256} << 20;
// The request line is short in every real request; a stream without a line
// end (/dev/zero) fails after this many bytes instead of the whole head's.
inline constexpr std::size_t kMaxRequestLineBytes = std::size_t{64} << 10;
// A task input in the body gives a reply of up to about 16 times its size
// (an empty path takes 3 bytes in the list, about 50 in the reply): 64 MiB
// keeps that reply near 1 GiB.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

struct ParsedRequest {
  std::string method;
  std::string target;  // as sent
  int protoMajor = 0, protoMinor = 0;
  std::string url;   // the target parsed and rendered back (query kept)
  std::string path;  // percent-decoded path without the query, for routing
  http::Headers headers;  // canonical names, "Host" left out
  std::shared_ptr<base::Reader> body;  // never null; read lazily from br
};

// Reads the request line and the header block; the body stays on the stream
// until out.body is read. Errors: ErrEOF() when the input ends before the
// request line, ErrUnexpectedEOF() when it ends inside the head, otherwise a
// descriptive error; the stream's own errors unchanged.
// The head may take at most maxHeaderBytes (line ends not counted), its
// request line at most kMaxRequestLineBytes of them. A body longer than
// maxBodyBytes fails when read ("request body too large"), before any of
// it is taken when its length is declared.
base::Result<ParsedRequest> ReadRequest(const std::shared_ptr<BufferedReader>& br,
                                        std::size_t maxHeaderBytes = kMaxHeaderBytes,
                                        std::size_t maxBodyBytes = kMaxBodyBytes);

// "x-request-id" -> "X-Request-Id"; a name with a byte that is not a token
// character stays as written.
std::string CanonicalHeaderKey(std::string_view name);

struct Target {
  std::string url;   // the target rendered back
  std::string path;  // percent-decoded, without the query
};
// Parses a request target (absolute path with an optional query, or an
// absolute URI) into its rendered URL text and its decoded path.
base::Result<Target> ParseTarget(std::string_view target);

}  // namespace http

/*
 * Builds the head of an HTTP/1.1 response as text at the end of the caller's string.
 * AppendResponseHead writes the status line with the phrase from StatusText, then the fixed
 * Connection line, then the fields whose names pass writable, with their values cleaned by
 * appendValue. Those two helpers keep a field from breaking out of its own line or contradicting
 * how the body is framed. Nothing is kept between calls.
 */
#include "http/response.h"
#include "base/ascii.h"

#include <string>

namespace http {
namespace {

// The ranges are spelled out, so the locale plays no part. Bytes from 0x80 up match nothing.
bool isTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// A colon, space or line end inside a name would end it early or start another line, so one such
// byte rejects the whole name.
bool writable(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!isTokenByte(c)) return false;
  }
  // The match ignores case, so "content-length" is dropped too. A length or transfer coding given
  // here could disagree with a body that ends when the connection closes.
  for (std::string_view framing : {"Connection", "Content-Length", "Transfer-Encoding", "Trailer"}) {
    if (base::EqualsIgnoreCase(name, framing)) return false;
  }
  return true;
}

// Control characters other than the tab have no place in a field value
// (a request's id could carry NUL or ESC into the reply): each becomes a space.
bool controlInValue(char c) {
  // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass as below 0x20
  // without this cast.
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

// Trims by index first, then replaces inside what is left: " a\r\nb\n" becomes "a", two spaces,
// "b". A value of blanks alone appends nothing.
void appendValue(std::string& out, std::string_view v) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || controlInValue(c); };
  std::size_t b = 0, e = v.size();
  while (b < e && blank(v[b])) ++b;
  while (e > b && blank(v[e - 1])) --e;
  for (std::size_t i = b; i < e; ++i) out += controlInValue(v[i]) ? ' ' : v[i];
}

}  // namespace

std::string_view StatusText(std::int64_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // The empty view is the signal AppendResponseHead tests for to write its fallback phrase.
    default: return {};
  }
}

void AppendResponseHead(std::string& out, std::int64_t status, const Fields& fields) {
  // Only an estimate to save reallocations: 4 covers ": " and the line end, and fields skipped
  // later are counted too.
  std::size_t size = 64;
  for (const auto& [name, values] : fields) {
    for (const auto& v : values) size += name.size() + v.size() + 4;
  }
  out.reserve(out.size() + size);

  // At least three characters, zero-padded after any sign (printf's "%03d").
  std::string code = std::to_string(status);
  // The zeros go after a minus sign: 7 gives "007", -5 gives "-05".
  if (code.size() < 3) code.insert(code[0] == '-' ? 1 : 0, 3 - code.size(), '0');
  out += "HTTP/1.1 ";
  out += code;
  out += ' ';
  std::string_view reason = StatusText(status);
  if (reason.empty()) {
    out += "status code ";
    // Uses the unpadded number, so status 7 reads "007 status code 7".
    out += std::to_string(status);
  } else {
    out += reason;
  }
  out += "\r\nConnection: close\r\n";
  // std::map orders std::string keys by unsigned byte value.
  for (const auto& [name, values] : fields) {
    if (!writable(name)) continue;
    // A name with an empty list of values writes no line.
    for (const auto& v : values) {
      out += name;
      out += ": ";
      appendValue(out, v);
      out += "\r\n";
    }
  }
  // Needed even without fields, since it marks where the body starts.
  out += "\r\n";
}

}  // namespace http

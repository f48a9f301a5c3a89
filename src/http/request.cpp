/*
 * Parses one request from a BufferedReader: the request line, the header fields, then a body
 * reader chosen from the framing fields. The body itself is not read here. Its reader pulls from
 * the same BufferedReader later, so it has to be read to its end before the next request on that
 * stream can be parsed. A body over the cap therefore fails on a body Read, not in ReadRequest. A
 * stream that ends before the first byte gives ErrEOF, one that ends later inside the request
 * line, header or framed body gives ErrUnexpectedEOF.
 */
#include "http/request.h"
#include "base/ascii.h"
#include "base/hex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace http {
namespace {

using base::Error;

constexpr std::size_t kMaxChunkLine = 4096;
// Limits the whole trailer, not one line: nextChunk takes each line's length off it.
constexpr std::size_t kMaxTrailerBytes = std::size_t{1} << 20;

// Token characters of field names and methods.
constexpr std::array<bool, 256> makeTokenTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  // The cast keeps the index non-negative where char is signed.
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kToken = makeTokenTable();

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!kToken[c]) return false;
  }
  return true;
}

// Error texts quote outside bytes, cut short: a request line or a header of
// megabytes must not come back whole inside an error reply.
std::string quote(std::string_view s) { return base::QuoteBytes(s, 64); }

Error fail(std::string_view what, std::string_view detail) {
  std::string text(what);
  text += ' ';
  text += quote(detail);
  return base::NewError(std::move(text));
}

// The result is a view into s even when nothing is left, and readRequest relies on that to turn
// its data pointer back into an offset.
std::string_view trimSpaceTab(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// "HTTP/<major>.<minor>", each number one to six digits.
bool parseVersion(std::string_view v, int& major, int& minor) {
  if (v.substr(0, 5) != "HTTP/") return false;
  v.remove_prefix(5);
  // Takes one number off the front of v, so the checks after it see only what follows. "HTTP/1.1"
  // leaves ".1" after the major number and nothing after the minor one; "HTTP/1.1x" leaves "x" and
  // fails.
  auto number = [&v](int& out) {
    std::size_t n = 0;
    int value = 0;
    while (n < v.size() && v[n] >= '0' && v[n] <= '9') {
      // A seventh digit fails, which keeps value at 999999 or less and clear of int overflow.
      if (n == 6) return false;
      value = value * 10 + (v[n] - '0');
      ++n;
    }
    if (n == 0) return false;
    v.remove_prefix(n);
    out = value;
    return true;
  };
  if (!number(major)) return false;
  if (v.empty() || v[0] != '.') return false;
  v.remove_prefix(1);
  return number(minor) && v.empty();
}

// Bytes left as they are in a rendered path.
bool pathSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Whether raw is already a valid escaped form of a path (it is then kept).
bool validEncodedPath(std::string_view raw) {
  for (unsigned char c : raw) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (!pathSafe(c)) return false;
    }
  }
  return true;
}

void escapePath(std::string& out, std::string_view path) {
  for (unsigned char c : path) {
    if (pathSafe(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      base::AppendHexByte(out, c, true);
    }
  }
}

// Decodes raw into path and appends its escaped form to url, which may already hold a scheme and
// authority. For "/a%20b" path is "/a b" and url gets the text as it came. For "/a#b" the "#" is
// no valid raw byte, so url gets "/a%23b" built from the decoded path.
Error setPath(std::string_view raw, std::string& url, std::string& path) {
  path.clear();
  path.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c != '%') {
      path += static_cast<char>(c);
      continue;
    }
    // A missing digit counts as a bad one, so "%" or "%4" at the end of raw fails without a read
    // past it.
    int hi = i + 1 < raw.size() ? base::HexValue(raw[i + 1]) : -1;
    int lo = i + 2 < raw.size() ? base::HexValue(raw[i + 2]) : -1;
    if (hi < 0 || lo < 0) return fail("invalid URL escape", raw.substr(i, 3));
    path += static_cast<char>(hi * 16 + lo);
    // The loop's own step covers the "%", this one the two digits.
    i += 2;
  }
  if (validEncodedPath(raw)) {
    url.append(raw);
  } else {
    escapePath(url, path);
  }
  return nullptr;
}

// One shared value for both body readers, so a caller can recognise it with ==.
const Error& errBodyTooLarge() {
  static const Error e = base::NewError("request body too large");
  return e;
}

// Body of exactly n bytes; one above the cap fails before any byte is taken.
class lengthReader final : public base::Reader {
 public:
  lengthReader(std::shared_ptr<BufferedReader> br, std::uint64_t n, std::uint64_t max)
      : br_(std::move(br)), left_(n), tooLarge_(n > max) {}
  base::ReadResult Read(std::span<char> buf) override {
    if (tooLarge_) return {0, errBodyTooLarge()};
    if (left_ == 0) return {0, base::ErrEOF()};
    if (buf.empty()) return {0, nullptr};
    // Compares in 64 bits first and narrows only a value that is known to be smaller than
    // buf.size(). Asking for no more than left_ keeps the next request's bytes in the stream.
    std::size_t want = buf.size() < left_ ? buf.size() : static_cast<std::size_t>(left_);
    base::ReadResult r = br_->Read(buf.subspan(0, want));
    if (r.n > want) r.n = want;
    left_ -= r.n;
    // The end of the stream is an error only while bytes are owed. If it arrives with the last
    // ones it is dropped here, and the next Read reports the normal end because left_ is 0.
    if (r.err == base::ErrEOF()) r.err = left_ > 0 ? base::ErrUnexpectedEOF() : nullptr;
    return r;
  }

 private:
  std::shared_ptr<BufferedReader> br_;
  std::uint64_t left_;
  bool tooLarge_;
};

bool isSpaceTab(char c) { return c == ' ' || c == '\t'; }

// Field value bytes: visible characters, bytes above 0x7f, space and tab.
bool isFieldValueByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// The chunk extensions after a chunk size, as written:
// *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ).
bool validChunkExtensions(std::string_view s) {
  std::size_t i = 0;
  auto skipBWS = [&] {
    while (i < s.size() && isSpaceTab(s[i])) ++i;
  };
  auto token = [&] {
    std::size_t from = i;
    while (i < s.size() && kToken[static_cast<unsigned char>(s[i])]) ++i;
    return i > from;
  };
  // Each round takes one extension. For ";a=1;b" the first round stops at the second ";" and the
  // next one takes "b". An empty text passes, and white space after the last extension fails
  // because no ";" follows it.
  while (i < s.size()) {
    skipBWS();
    if (i == s.size() || s[i] != ';') return false;
    ++i;
    skipBWS();
    if (!token()) return false;
    std::size_t afterName = i;
    skipBWS();
    if (i == s.size() || s[i] != '=') {
      i = afterName;  // white space at the end of the line is not allowed
      continue;
    }
    ++i;
    skipBWS();
    if (i < s.size() && s[i] == '"') {
      // A ";" inside quotes is plain data here. Running out of text before the closing quote
      // fails.
      for (++i;; ++i) {
        if (i == s.size()) return false;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') break;
        if (c == '\\') {
          // The byte after a backslash is taken as it is, so an escaped quote does not end the
          // string.
          if (++i == s.size() || !isFieldValueByte(static_cast<unsigned char>(s[i]))) return false;
        } else if (!isFieldValueByte(c)) {
          return false;
        }
      }
      ++i;
    } else if (!token()) {
      return false;
    }
  }
  return true;
}

// Chunked transfer coding, read strictly: a chunk size is hex digits and
// nothing else but its extensions; trailer lines are header fields, which
// are read and dropped. Leniency here is what request smuggling feeds on.
class chunkedReader final : public base::Reader {
 public:
  chunkedReader(std::shared_ptr<BufferedReader> br, std::uint64_t max) : br_(std::move(br)), budget_(max) {}

  base::ReadResult Read(std::span<char> buf) override {
    // The normal end is held in err_ too, so reads after the last chunk give ErrEOF again and take
    // nothing from the stream.
    if (err_) return {0, err_};
    if (buf.empty()) return {0, nullptr};
    // nextChunk either sets left_ above 0 or returns an error, so this ends after one call.
    while (left_ == 0) {
      if (Error e = nextChunk()) {
        err_ = e;
        return {0, err_};
      }
    }
    std::size_t want = buf.size() < left_ ? buf.size() : static_cast<std::size_t>(left_);
    base::ReadResult r = br_->Read(buf.subspan(0, want));
    if (r.n > want) r.n = want;
    left_ -= r.n;
    // Even between chunks an end of stream is premature, because only the zero-size chunk and its
    // trailer finish the body.
    if (r.err == base::ErrEOF()) r.err = base::ErrUnexpectedEOF();
    if (r.err) err_ = r.err;
    // Remembers that the line end after this chunk's data is still unread; the next nextChunk call
    // has to take it before a size line.
    if (left_ == 0 && r.n > 0) needLineEnd_ = true;
    return r;
  }

 private:
  static Error eofIsUnexpected(Error e) { return e == base::ErrEOF() ? base::ErrUnexpectedEOF() : e; }
  static Error malformed() {
    static const Error e = base::NewError("malformed chunked encoding");
    return e;
  }

  // Reads the line end after a chunk's data and the next chunk-size line.
  // At the last chunk, reads the trailer and returns ErrEOF().
  Error nextChunk() {
    std::string line;
    if (needLineEnd_) {
      Error e = br_->ReadLine(line, kMaxChunkLine);
      if (e == BufferedReader::ErrLineTooLong()) return malformed();
      if (e) return eofIsUnexpected(e);
      if (!line.empty()) return malformed();
      needLineEnd_ = false;
    }
    line.clear();
    Error e = br_->ReadLine(line, kMaxChunkLine);
    if (e == BufferedReader::ErrLineTooLong()) return base::NewError("chunk size line too long");
    if (e) return eofIsUnexpected(e);
    if (line.empty()) return malformed();
    std::string_view lv(line);
    std::size_t digits = 0;
    std::uint64_t n = 0;
    for (; digits < lv.size(); ++digits) {
      int d = base::HexValue(lv[digits]);
      if (d < 0) break;
      // A digit already in the top four bits would be shifted out by the multiplication. Sixteen
      // "f" digits still fit, a seventeenth fails; leading zeros do no harm.
      if (n >> 60) return base::NewError("chunk length too large");
      n = n * 16 + static_cast<std::uint64_t>(d);
    }
    // The size ends at the line end or, after optional white space, at ";".
    std::size_t k = digits;
    while (k < lv.size() && isSpaceTab(lv[k])) ++k;
    // "5" and "5 ;a" pass. "5 " fails because white space must lead to a ";", "5x" fails at the
    // "x", and ";a" fails for having no digit.
    if (digits == 0 || (k == lv.size() ? k != digits : lv[k] != ';')) {
      return fail("invalid byte in chunk length", lv.substr(0, lv.find(';')));
    }
    if (!validChunkExtensions(lv.substr(digits))) return fail("invalid chunk extension", lv.substr(digits));
    if (n > 0) {
      // The cap covers the sum of all chunks and is checked before any data of this one is read.
      // With a cap of 10, a chunk of 6 leaves 4, so a following 5 fails.
      if (n > budget_) return errBodyTooLarge();
      budget_ -= n;
      left_ = n;
      return nullptr;
    }
    // Last chunk: trailer fields up to an empty line.
    std::size_t budget = kMaxTrailerBytes;
    for (;;) {
      line.clear();
      Error te = br_->ReadLine(line, budget);
      if (te == BufferedReader::ErrLineTooLong()) return base::NewError("chunked trailer too large");
      if (te) return eofIsUnexpected(te);
      // This ErrEOF means a complete body. A real end of stream was turned into ErrUnexpectedEOF
      // just above, so the two cannot be confused.
      if (line.empty()) return base::ErrEOF();
      std::size_t colon = line.find(':');
      bool valid = colon != std::string::npos && isToken(std::string_view(line).substr(0, colon));
      for (std::size_t i = valid ? colon + 1 : line.size(); i < line.size() && valid; ++i) {
        valid = isFieldValueByte(static_cast<unsigned char>(line[i]));
      }
      if (!valid) return fail("malformed trailer line", line);
      budget -= line.size();
    }
  }

  std::shared_ptr<BufferedReader> br_;
  std::uint64_t left_ = 0;
  std::uint64_t budget_;  // body bytes still allowed
  bool needLineEnd_ = false;
  Error err_;
};

// Picks the body reader from the framing fields.
Error makeBody(const std::shared_ptr<BufferedReader>& br, ParsedRequest& out, std::uint64_t maxBody) {
  const auto& map = out.headers.map();
  auto te = map.find("Transfer-Encoding");
  auto cl = map.find("Content-Length");
  bool chunked = false;
  if (te != map.end()) {
    if (te->second.size() != 1) return base::NewError("too many Transfer-Encoding fields");
    if (!base::EqualsIgnoreCase(te->second[0], "chunked")) return fail("unsupported transfer encoding", te->second[0]);
    chunked = true;
  }
  std::uint64_t length = 0;
  if (cl != map.end()) {
    const auto& values = cl->second;
    for (const auto& v : values) {
      // Repeated fields are compared as text: "5" and "5" count as one, while "5" and "05" are
      // contradictory.
      if (v != values.front()) return fail("contradictory Content-Length values", values.front() + ", " + v);
    }
    const std::string& v = values.front();
    if (v.empty()) return base::NewError("invalid empty Content-Length");
    for (char c : v) {
      if (c < '0' || c > '9') return fail("invalid Content-Length", v);
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so length never passes INT64_MAX. At 922337203685477580 a next
      // digit 7 still fits and an 8 fails.
      if (length > (static_cast<std::uint64_t>(INT64_MAX) - d) / 10) return fail("invalid Content-Length", v);
      length = length * 10 + d;
    }
    // Both framings at once is the classic request-smuggling shape.
    if (chunked) return base::NewError("contradictory Content-Length and chunked Transfer-Encoding");
  }
  if (chunked) {
    out.body = std::make_shared<chunkedReader>(br, maxBody);
  } else if (length > 0) {
    out.body = std::make_shared<lengthReader>(br, length, maxBody);
  } else {
    out.body = std::make_shared<base::StringReader>(std::string());
  }
  return nullptr;
}

}  // namespace

// Upper-cases the first letter and each one after a "-", and lower-cases the rest:
// "content-LENGTH" becomes "Content-Length". A name with a byte outside the token set comes back
// unchanged.
std::string CanonicalHeaderKey(std::string_view name) {
  std::string key(name);
  for (unsigned char c : key) {
    if (!kToken[c]) return key;
  }
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
    upper = c == '-';
  }
  return key;
}

namespace {

Error parseTarget(std::string_view target, std::string& url, std::string& path) {
  if (target.empty()) return base::NewError("empty request target");
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f) return fail("invalid control character in request target", target);
  }
  std::string_view rest = target;
  if (rest[0] != '/') {
    // Absolute URI: scheme "://" authority, then the path.
    std::size_t i = 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (i < rest.size() && (alpha(rest[i]) || (i > 0 && ((rest[i] >= '0' && rest[i] <= '9') || rest[i] == '+' ||
                                                           rest[i] == '-' || rest[i] == '.')))) {
      ++i;
    }
    if (i == 0 || rest.substr(i, 3) != "://") return fail("malformed request target", target);
    for (std::size_t k = 0; k < i; ++k) {
      char c = rest[k];
      url += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    url += "://";
    rest.remove_prefix(i + 3);
    // The authority may run to the end of the target or straight into a query; path is then empty.
    std::size_t end = rest.find_first_of("/?");
    if (end == std::string_view::npos) end = rest.size();
    url.append(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  std::size_t q = rest.find('?');
  std::string_view rawPath = rest.substr(0, q);
  if (Error e = setPath(rawPath, url, path)) return e;
  if (q != std::string_view::npos) url.append(rest.substr(q));
  return nullptr;
}

Error readRequest(const std::shared_ptr<BufferedReader>& br, ParsedRequest& out, std::size_t maxHeaderBytes,
                  std::size_t maxBodyBytes) {
  std::size_t budget = maxHeaderBytes;
  // All header lines share one budget, continuation lines included. ReadLine never returns a line
  // longer than the limit it was given, so the subtraction cannot wrap.
  auto readHeadLine = [&](std::string& line) -> Error {
    line.clear();
    Error e = br->ReadLine(line, budget);
    if (e == BufferedReader::ErrLineTooLong()) return base::NewError("request header too large");
    if (e) return e;
    budget -= line.size();
    return nullptr;
  };

  std::string line;
  {
    Error e = br->ReadLine(line, std::min(budget, kMaxRequestLineBytes));
    if (e == BufferedReader::ErrLineTooLong()) {
      // The smaller limit was the one hit, so budget tells which error fits.
      return base::NewError(budget > kMaxRequestLineBytes ? "request line too long" : "request header too large");
    }
    if (e == base::ErrEOF()) return line.empty() ? base::ErrEOF() : base::ErrUnexpectedEOF();
    if (e) return e;
    budget -= line.size();
  }
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  // Two spaces are needed; further ones land in proto, where parseVersion refuses them.
  if (sp2 == std::string::npos) return fail("malformed HTTP request", line);
  std::string_view lv(line);
  std::string_view method = lv.substr(0, sp1), target = lv.substr(sp1 + 1, sp2 - sp1 - 1), proto = lv.substr(sp2 + 1);
  if (!parseVersion(proto, out.protoMajor, out.protoMinor)) return fail("malformed HTTP version", proto);
  if (!isToken(method)) return fail("invalid method", method);
  if (Error e = parseTarget(target, out.url, out.path)) return e;
  // method and target are views into line, so they are copied out before the header loop reuses
  // it.
  out.method = method;
  out.target = target;

  // Header block. A line that begins with a space or tab continues the
  // previous field's value; the pieces are joined by one space.
  std::string value, cont;
  bool first = true;
  for (;;) {
    if (Error e = readHeadLine(line)) return e == base::ErrEOF() ? base::ErrUnexpectedEOF() : e;
    if (line.empty()) break;
    if (first && (line[0] == ' ' || line[0] == '\t')) return fail("malformed header initial line", line);
    first = false;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return fail("malformed header line", line);
    std::size_t nameEnd = colon;
    while (nameEnd > 0 && line[nameEnd - 1] == ' ') --nameEnd;
    if (nameEnd == 0) return fail("malformed header line", line);
    std::string key = CanonicalHeaderKey(std::string_view(line).substr(0, nameEnd));
    // The value is cut out of the line in place: a header may be megabytes.
    std::string_view trimmed = trimSpaceTab(std::string_view(line).substr(colon + 1));
    // Kept as offsets because the move below may leave trimmed pointing at storage that no longer
    // holds the text.
    std::size_t from = static_cast<std::size_t>(trimmed.data() - line.data()), len = trimmed.size();
    value = std::move(line);
    // The tail goes first, while from still counts from the start of the line. For "A:  b " from
    // is 4 and len 1: cutting at 5 and then dropping 4 bytes leaves "b".
    value.erase(from + len);
    value.erase(0, from);
    for (;;) {
      Error perr;
      int c = br->PeekByte(perr);
      if (c != ' ' && c != '\t') break;  // an end or error shows on the next line read
      if (Error e = readHeadLine(cont)) return e == base::ErrEOF() ? base::ErrUnexpectedEOF() : e;
      std::string_view piece = trimSpaceTab(cont);
      // A continuation of white space alone adds nothing, not even the joining space.
      if (piece.empty()) continue;
      if (!value.empty()) value += ' ';
      value.append(piece);
    }
    // Skipped only now, after its continuation lines are consumed; otherwise they would be read as
    // the next field.
    if (key == "Host") continue;
    out.headers.Add(key, std::move(value));
  }
  return makeBody(br, out, maxBodyBytes);
}

}  // namespace

base::Result<Target> ParseTarget(std::string_view target) {
  Target t;
  if (Error e = parseTarget(target, t.url, t.path)) return e;
  return t;
}

// A body reader in the result shares ownership of br, so it stays usable after the caller lets go
// of its own pointer.
base::Result<ParsedRequest> ReadRequest(const std::shared_ptr<BufferedReader>& br, std::size_t maxHeaderBytes,
                                        std::size_t maxBodyBytes) {
  ParsedRequest out;
  if (Error e = readRequest(br, out, maxHeaderBytes, maxBodyBytes)) return e;
  return out;
}

}  // namespace http

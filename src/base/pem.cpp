/*
 * Walks the text line by line and collects the decoded bytes of its certificate blocks. A
 * non-empty label marks an open block: body lines gather until the matching end line, where a
 * certificate is decoded, checked by wholeSequence and stored. The first error ends the walk, and
 * certificates already found are not returned.
 */
#include "base/pem.h"

#include <cstdint>

#include "base/base64.h"

namespace base {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// Whether der is one DER SEQUENCE whose length (definite, at most four
// length bytes) covers exactly the rest.
bool wholeSequence(std::string_view der) {
  if (der.size() < 2 || static_cast<std::uint8_t>(der[0]) != 0x30) return false;
  const auto first = static_cast<std::uint8_t>(der[1]);
  std::uint64_t len = first;
  std::size_t head = 2;
  // Long form: the low seven bits count the length bytes. 30 82 01 0A has n = 2, len = 266 and
  // head = 4, so der must hold 270 bytes. n == 0 is the indefinite form.
  if (first & 0x80) {
    const std::size_t n = first & 0x7f;
    if (n == 0 || n > 4 || der.size() < 2 + n) return false;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<std::uint8_t>(der[2 + i]);
    head += n;
  }
  return len == der.size() - head;
}

// Drops a trailing CR and surrounding blanks of one line.
std::string_view trimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

Result<std::vector<std::string>> PemCertificates(std::string_view text) {
  std::vector<std::string> out;
  // A view into the caller's bytes, still valid as text moves on because only the view shrinks.
  std::string_view label;  // of the open block; empty outside one
  std::string body;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = trimLine(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineNo;
    if (label.empty()) {
      // The size test refuses an empty label, which would look like no open block.
      if (line.starts_with(kBegin) && line.ends_with(kDashes) && line.size() > kBegin.size() + kDashes.size()) {
        label = line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
        body.clear();
      }
      continue;
    }
    if (line.starts_with(kEnd)) {
      if (line != std::string(kEnd) + std::string(label) + std::string(kDashes)) {
        return NewError("line " + std::to_string(lineNo) + ": end line does not match its begin line");
      }
      if (label == "CERTIFICATE") {
        auto [der, err] = Base64Decode(body);
        if (err) return NewError("line " + std::to_string(lineNo) + ": certificate: " + err.Text());
        if (!wholeSequence(der)) return NewError("line " + std::to_string(lineNo) + ": certificate is no DER sequence");
        out.push_back(std::move(der));
      }
      label = {};
      continue;
    }
    // trimLine has removed the CR and outer blanks, so the lines join into one Base64 run.
    body += line;
  }
  if (!label.empty()) return NewError("a block has no end line");
  if (out.empty()) return NewError("no certificate");
  return out;
}

}  // namespace base

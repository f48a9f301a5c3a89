#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks on output).
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The Base64 text of data.
std::string Base64Encode(std::string_view data);
// Appends the Base64 text of data to out.
void AppendBase64(std::string& out, std::string_view data);

// Strict decoding. CR and LF are skipped wherever they stand; otherwise the
// text must be complete groups of four characters, a last group of two or
// three data characters padded with "==" or "=", and nothing but line breaks
// after the padding. Leftover low bits of the last group are ignored.
// The decoded bytes, or an error when the text is not such Base64.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace base

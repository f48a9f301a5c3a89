#pragma once
// A reader of DER (the distinguished encoding of ASN.1) over the bounds-
// checked byte reader: one tag-length-value at a time. Only what signed
// images use: one-byte tags and definite lengths of at most four bytes;
// anything else fails the reader, as malformed input does.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "base/byte_reader.h"

namespace image::der {

// Tags as they appear in the first byte.
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
// [n] of a constructed (EXPLICIT or IMPLICIT constructed) value.
constexpr std::uint8_t ContextConstructed(unsigned n) { return static_cast<std::uint8_t>(0xA0 | n); }

struct Value {
  std::uint8_t tag = 0;
  base::ByteReader content;            // the value's content bytes
  std::span<const std::uint8_t> whole;  // tag, length and content
};

// The next value of r, moved over; a failed reader (content and r alike)
// when it is not there whole.
Value Next(base::ByteReader& r);
// The next value, which must have the tag; r fails otherwise.
Value Expect(base::ByteReader& r, std::uint8_t tag);
// Whether the next value has the tag (false at the end or on a failed reader).
bool Peek(const base::ByteReader& r, std::uint8_t tag);

// What is left of r's bytes, taken (a value's content as a whole).
inline std::span<const std::uint8_t> Rest(base::ByteReader& r) { return r.bytes(r.remaining()); }
// Whether two encodings (object identifiers, names, serials) are the same bytes.
inline bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// An object identifier's content in dotted form ("1.2.840.113549.1.7.2");
// empty when the content is no valid identifier.
std::string OidText(std::span<const std::uint8_t> content);

}  // namespace image::der

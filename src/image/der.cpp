#include "image/der.h"

namespace image::der {

Value Next(base::ByteReader& r) {
  Value v;
  const std::size_t start = r.pos();
  v.tag = r.u8();
  // High tag numbers (a low five bits of all ones) are not used here.
  if ((v.tag & 0x1f) == 0x1f) r.fail();
  const std::uint8_t first = r.u8();
  std::size_t len = first;
  if (first & 0x80) {
    const unsigned n = first & 0x7f;
    // 0x80 is BER's indefinite length, never DER.
    if (n == 0 || n > 4) r.fail();
    len = 0;
    for (unsigned i = 0; i < n && r.ok(); ++i) len = (len << 8) | r.u8();
  }
  v.content = r.sub(len);
  if (!r.ok()) {
    v.content = base::ByteReader::Failed();
    return v;
  }
  v.whole = r.at(start, r.pos() - start).bytes(r.pos() - start);
  return v;
}

Value Expect(base::ByteReader& r, std::uint8_t tag) {
  Value v = Next(r);
  if (v.tag != tag) {
    r.fail();
    v.content = base::ByteReader::Failed();
  }
  return v;
}

bool Peek(const base::ByteReader& r, std::uint8_t tag) {
  base::ByteReader copy = r;
  return !copy.atEnd() && copy.u8() == tag;
}

std::string OidText(std::span<const std::uint8_t> content) {
  std::string out;
  std::uint64_t value = 0;
  bool first = true;
  if (content.empty() || (content.back() & 0x80)) return {};
  for (std::size_t i = 0; i < content.size(); ++i) {
    const std::uint8_t b = content[i];
    // A leading 0x80 pads a number, which DER forbids; a number past 56 bits is none we know.
    if ((value == 0 && b == 0x80) || value >> 56) return {};
    value = (value << 7) | (b & 0x7f);
    if (b & 0x80) continue;
    if (first) {
      const std::uint64_t arc = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = std::to_string(arc) + "." + std::to_string(value - 40 * arc);
      first = false;
    } else {
      out += "." + std::to_string(value);
    }
    value = 0;
  }
  return out;
}

}  // namespace image::der

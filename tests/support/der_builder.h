#pragma once
// DER built in memory for the signature readers' tests: one
// tag-length-value, and parts joined.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "support/pe_builder.h"

namespace derbuild {

using pebuild::Bytes;

inline Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A text's bytes.
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace derbuild

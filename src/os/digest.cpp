#include "os/digest.h"

#include "base/ascii.h"
#include "base/hex.h"

namespace os {

std::string_view DigestName(DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::kSha256: return "sha256";
    case DigestAlgorithm::kSha1: return "sha1";
    case DigestAlgorithm::kMd5: return "md5";
  }
  return "";
}

std::size_t DigestSize(DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::kSha256: return 32;
    case DigestAlgorithm::kSha1: return 20;
    case DigestAlgorithm::kMd5: return 16;
  }
  return 0;
}

base::Result<DigestSet> ParseDigestSet(std::string_view list) {
  DigestSet set = 0;
  std::size_t from = 0;
  while (from <= list.size()) {
    std::size_t comma = list.find(',', from);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = list.substr(from, comma - from);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) {
      bool known = false;
      for (DigestAlgorithm a : kAllDigests) {
        if (base::EqualsIgnoreCase(name, DigestName(a))) {
          set |= DigestBit(a);
          known = true;
        }
      }
      if (!known) {
        return {0u, base::NewError("unknown hash algorithm \"" + base::PrintableAscii(name) +
                                            "\" (known: sha256, sha1, md5)")};
      }
    }
    from = comma + 1;
  }
  return set;
}

std::string HexOf(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) base::AppendHexByte(out, b);
  return out;
}

}  // namespace os

#pragma once
// Content digests from the system's well-kept implementations: libcrypto
// on Linux, CNG (bcrypt.dll) on Windows. Every digest asked for is computed
// in the same pass over the input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace os {

enum class DigestAlgorithm : unsigned { kSha256 = 0, kSha1 = 1, kMd5 = 2 };
inline constexpr std::size_t kDigestAlgorithms = 3;
inline constexpr std::array<DigestAlgorithm, kDigestAlgorithms> kAllDigests{
    DigestAlgorithm::kSha256, DigestAlgorithm::kSha1, DigestAlgorithm::kMd5};

// A set of algorithms, one bit each; 0 is the empty set.
using DigestSet = unsigned;
constexpr DigestSet DigestBit(DigestAlgorithm a) { return 1u << static_cast<unsigned>(a); }

// The algorithm's name as the configuration and the reply spell it:
// "sha256", "sha1", "md5".
std::string_view DigestName(DigestAlgorithm a);
// Length of the digest in bytes.
std::size_t DigestSize(DigestAlgorithm a);

// The set named by a comma-separated list ("sha256,md5"): names compared
// without regard to letter case, blanks around them and empty items
// ignored. An unknown name is an error that lists the known ones.
base::Result<DigestSet> ParseDigestSet(std::string_view list);

// Digests of one input as lower-case hex, indexed by algorithm; empty for
// an algorithm that was not asked for.
using DigestTexts = std::array<std::string, kDigestAlgorithms>;

// Lower-case hex of bytes.
std::string HexOf(std::span<const std::uint8_t> bytes);

// Computes the digests of a set over one input at a time. Not shared
// between threads: each thread that hashes has its own.
class Digester {
 public:
  virtual ~Digester() = default;
  // Starts a new input.
  virtual base::Error Begin() = 0;
  virtual base::Error Update(std::span<const std::uint8_t> data) = 0;
  // The digests of the bytes given since Begin.
  virtual base::Result<DigestTexts> Finish() = 0;
};

// Makes ready what the set's digests need from the system (on Windows its
// algorithm providers), once for the process: later digesters use it. An
// error names the first algorithm the system refused; called when the
// configuration is read, so that a refusal fails there, before any file
// is opened.
base::Error OpenDigests(DigestSet set);

// A digester for a set of algorithms (the system's implementation); opens
// what OpenDigests did not.
base::Result<std::unique_ptr<Digester>> NewDigester(DigestSet set);

}  // namespace os

#pragma once
// The embedded code signature of a PE image, as far as it needs no
// cryptography: where the certificate table lies, its entries, the byte
// ranges the image hash covers, and the digest the signature claims for
// them. The same code serves both builds, so the integrity verdict of a
// file does not depend on the system that reads it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "base/error.h"
#include "image/pe_image.h"

namespace image {

// A certificate table larger than this is not read: real ones hold a few
// signatures of some KiB each.
inline constexpr std::uint64_t kMaxCertificateTableBytes = 16u << 20;

// Where the parts that the image hash leaves out lie in the file.
struct CertificateTableLocation {
  std::uint64_t fileSize = 0;
  std::uint64_t checkSumOffset = 0;   // the optional header's CheckSum (4 bytes)
  std::uint64_t directoryOffset = 0;  // the certificate table's directory entry (8 bytes)
  std::uint64_t tableOffset = 0;      // a file offset, not an RVA
  std::uint64_t tableSize = 0;        // 0: no table (an unsigned image)
  bool present() const { return tableSize != 0; }
};

// Where the certificate table of an image lies. An error (the image is
// malformed) when the table does not lie wholly in the file after the
// headers' fields the hash skips, or is larger than the cap. An image whose
// header has no such directory entry, or an entry of size 0, has no table.
base::Result<CertificateTableLocation> LocateCertificateTable(PeImage& img);

// One entry of the table (WIN_CERTIFICATE).
struct CertificateEntry {
  std::uint16_t revision = 0;
  std::uint16_t type = 0;
  std::span<const std::uint8_t> data;  // the certificate, into the table's bytes
};
inline constexpr std::uint16_t kCertificateRevision1 = 0x0100;
inline constexpr std::uint16_t kCertificateRevision2 = 0x0200;
inline constexpr std::uint16_t kCertificateTypePkcsSignedData = 0x0002;

// The entries of a table's bytes, each starting 8-byte aligned; at most 7
// bytes of padding after the last. An error when an entry's length is below
// its header, runs past the table, or its revision is unknown.
base::Result<std::vector<CertificateEntry>> ParseCertificateTable(std::span<const std::uint8_t> table);

// The bytes the image hash covers, in file order, then zero bytes.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
struct ImageHashPlan {
  std::vector<ByteRange> ranges;
  std::uint64_t zeroPadding = 0;
};

// The whole file in order without the CheckSum field, the table's directory
// entry and the table itself. An image without a table is hashed as signers
// hash it before they add one: padded with zeros to a multiple of 8 bytes.
// With a table, signers have already padded the file before it; bytes after
// the table (appended after signing) are hashed, so such a file no longer
// matches its signature.
ImageHashPlan PlanImageHash(const CertificateTableLocation& loc);

// The digest algorithms a signed digest may name.
enum class ImageDigestAlgorithm { kUnknown, kMd5, kSha1, kSha256, kSha384, kSha512 };

// The one table of digest identifiers, for the image's digest and the
// signer's: the algorithm a dotted identifier names (kUnknown for any other),
// its short name ("sha256"; empty for kUnknown) and its size in bytes.
ImageDigestAlgorithm DigestAlgorithmOf(std::string_view dottedOid);
std::string_view DigestName(ImageDigestAlgorithm a);
std::size_t DigestSize(ImageDigestAlgorithm a);

// What a signature says the image hash is: from the SpcIndirectDataContent
// inside the PKCS #7 SignedData of the first entry.
struct SignedImageDigest {
  ImageDigestAlgorithm algorithm = ImageDigestAlgorithm::kUnknown;
  std::string algorithmName;  // "sha256", or the dotted identifier of one not known
  std::vector<std::uint8_t> digest;
  // The bytes the signer's message digest covers: the content of the
  // SpcIndirectDataContent without its own tag and length, into the input.
  std::span<const std::uint8_t> signedContent;
};

// The digest a PKCS #7 SignedData (DER) signs for the image; an error when
// the bytes are no SignedData of image content.
base::Result<SignedImageDigest> ReadSignedImageDigest(std::span<const std::uint8_t> pkcs7);

// The program name of an SpcSpOpusInfo attribute value (DER) as UTF-8; empty
// when it has none or cannot be read. Text that is no valid UTF-16 keeps
// U+FFFD in place of the broken units.
std::string ProgramNameOf(std::span<const std::uint8_t> opusInfo);

// When a signature was made, from its unsigned attributes, in seconds since
// 1970 (UTC); none when the value cannot be read. The value's own signature
// is not checked here.
// An RFC 3161 timestamp token (a ContentInfo of SignedData over TSTInfo): its genTime.
std::optional<std::int64_t> TimestampTokenTime(std::span<const std::uint8_t> token);
// A countersignature (a SignerInfo): its signingTime attribute.
std::optional<std::int64_t> CountersignatureTime(std::span<const std::uint8_t> signerInfo);
// A UTCTime (tag 0x17) or GeneralizedTime (0x18) value's content; fractions dropped.
std::optional<std::int64_t> DerTime(std::uint8_t tag, std::span<const std::uint8_t> content);

}  // namespace image

// The certificate table and the PKCS #7 signature readers over arbitrary
// bytes, taken as a file image, as a table and as a signature. Never a
// crash or a read outside the bytes (the sanitizers watch), ranges of the
// image hash that stay inside the file in order, entries inside the table.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/code_signature.h"
#include "image/pe_image.h"
#include "image/signed_data.h"
#include "os/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // As a file image.
  image::MemorySource src(bytes);
  auto [img, ierr] = image::PeImage::Open(src);
  if (!ierr) {
    auto [loc, lerr] = image::LocateCertificateTable(img);
    if (!lerr) {
      if (loc.present() && (loc.tableOffset > size || loc.tableSize > size - loc.tableOffset)) __builtin_trap();
      std::uint64_t at = 0;
      for (const image::ByteRange& r : image::PlanImageHash(loc).ranges) {
        if (r.offset < at || r.size == 0 || r.offset + r.size > size) __builtin_trap();
        at = r.offset + r.size;
      }
    }
  }
  // As a table, and each entry as a signature.
  auto [entries, terr] = image::ParseCertificateTable(bytes);
  for (const image::CertificateEntry& e : entries) {
    if (e.data.data() < data || e.data.data() + e.data.size() > data + size) __builtin_trap();
  }
  // As a signature: the image digest it signs.
  auto [digest, derr] = image::ReadSignedImageDigest(bytes);
  if (!derr) {
    const auto& c = digest.signedContent;
    if (c.data() < data || c.data() + c.size() > data + size) __builtin_trap();
  }
  // The SignedData's own reader, the details formatted from it, and the
  // system's check of the signer (libcrypto reads the same bytes again).
  auto [sd, serr] = image::ReadSignedData(bytes);
  if (!serr) {
    if (sd.signer >= sd.certificates.size()) __builtin_trap();
    (void)os::SignerDetails(sd);
    for (const image::Certificate& cert : sd.certificates) {
      auto [key, kerr] = image::ReadPublicKey(cert.publicKeyInfo);
      if (!kerr && key.kind != image::PublicKey::Kind::kUnknown && key.kind != image::PublicKey::Kind::kRsa) {
        (void)image::EcdsaSignatureBytes(sd.signature, key.x.size());
      }
    }
    (void)os::CheckSigner(bytes, sd, derr ? std::span<const std::uint8_t>() : digest.signedContent, {});
  }
  (void)image::NameText(bytes);
  (void)image::SerialText(bytes);
  (void)image::ProgramNameOf(bytes);
  return 0;
}

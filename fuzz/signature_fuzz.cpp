// The certificate table and the PKCS #7 signature readers over arbitrary
// bytes, taken as a file image, as a table and as a signature. Never a
// crash or a read outside the bytes (the sanitizers watch), ranges of the
// image hash that stay inside the file in order, entries inside the table,
// and one verdict for a file whether its table is read ahead or as the
// bytes come.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "image/code_signature.h"
#include "image/pe_image.h"
#include "image/signed_data.h"
#include "os/signature.h"

namespace {

// The bytes as a file's content, read in order and, when outOfOrder, at an
// offset too.
class memoryContent final : public os::FileContent {
 public:
  memoryContent(std::span<const std::uint8_t> bytes, bool outOfOrder) : bytes_(bytes), outOfOrder_(outOfOrder) {}
  base::Result<os::ContentState> State() override {
    os::ContentState s;
    s.regular = true;
    s.size = static_cast<std::int64_t>(bytes_.size());
    return s;
  }
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min(buf.size(), bytes_.size() - pos_);
    if (n > 0) std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  base::Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    if (!outOfOrder_) return os::FileContent::ReadAt(offset, buf);
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(buf.size(), bytes_.size() - offset);
    if (n > 0) std::memcpy(buf.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool outOfOrder_;
  std::size_t pos_ = 0;
};

// The check fed the bytes in pieces of 37 after a head of headSize bytes
// (small, so that the table lies past it, as in a real file past 64 KiB).
os::SignatureFacts fed(std::span<const std::uint8_t> bytes, bool outOfOrder, std::size_t headSize) {
  static const std::vector<std::string> kNoRoots;
  memoryContent content(bytes, outOfOrder);
  os::SignatureCheck check(kNoRoots);
  const std::size_t head = std::min(bytes.size(), headSize);
  check.Start(content, bytes.size(), bytes.first(head));
  for (std::size_t pos = head; check.WantsRest() && pos < bytes.size(); pos += 37) {
    check.Feed(pos, bytes.subspan(pos, std::min<std::size_t>(37, bytes.size() - pos)));
  }
  return check.Finish(content);
}

bool same(const os::SignatureFacts& a, const os::SignatureFacts& b) {
  return a.status == b.status && base::ErrorText(a.error) == base::ErrorText(b.error) &&
         a.digestAlgorithm == b.digestAlgorithm && a.subject == b.subject;
}

}  // namespace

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
  // As a file read once, its table read ahead or as the bytes come: one
  // verdict either way.
  {
    memoryContent whole(bytes, true);
    const os::SignatureFacts once = os::CheckSignature(whole, {});
    if (!same(once, fed(bytes, false, os::kSignatureHeadBytes))) __builtin_trap();
    if (!same(fed(bytes, true, 1024), fed(bytes, false, 1024))) __builtin_trap();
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
    (void)os::CheckSigner(sd, derr ? std::span<const std::uint8_t>() : digest.signedContent, {});
  }
  (void)image::NameText(bytes);
  (void)image::SerialText(bytes);
  (void)image::ProgramNameOf(bytes);
  return 0;
}

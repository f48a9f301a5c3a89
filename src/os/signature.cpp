#include "os/signature.h"

#include <algorithm>
#include <cstring>

#include "image/code_signature.h"
#include "image/pe_image.h"
#include "os/digest.h"

namespace os {
namespace {

// The headers are read from this much of the file's start; every image a
// linker writes has them in its first few KiB.
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kReadBytes = 256 * 1024;

// The file's first bytes as an image source of the file's full size: a
// read past them fails, as a read past the file does.
class headSource final : public image::Source {
 public:
  headSource(std::span<const std::uint8_t> head, std::uint64_t size) : head_(head), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t off, std::uint8_t* out, std::size_t n) override {
    if (off > head_.size() || n > head_.size() - off) return false;
    if (n > 0) std::memcpy(out, head_.data() + off, n);
    return true;
  }

 private:
  std::span<const std::uint8_t> head_;
  std::uint64_t size_;
};

SignatureFacts withStatus(SignatureStatus s, base::Error err = nullptr) {
  SignatureFacts f;
  f.status = s;
  f.error = std::move(err);
  return f;
}

// Reads until buf is full or the file ends; the bytes read.
base::Result<std::size_t> readFull(FileContent& content, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto [n, err] = content.Read(buf.subspan(got));
    if (err) return err;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Feeds the part of [off, off + bytes.size()) that the plan covers to the
// digester, and copies the part inside the table to table.
base::Error feed(const image::ImageHashPlan& plan, const image::CertificateTableLocation& loc, std::uint64_t off,
                 std::span<const std::uint8_t> bytes, Digester& d, std::vector<std::uint8_t>& table) {
  const std::uint64_t end = off + bytes.size();
  for (const image::ByteRange& r : plan.ranges) {
    const std::uint64_t from = std::max(off, r.offset), to = std::min(end, r.offset + r.size);
    if (from >= to) continue;
    if (base::Error err = d.Update(bytes.subspan(from - off, to - from))) return err;
  }
  const std::uint64_t from = std::max(off, loc.tableOffset), to = std::min(end, loc.tableOffset + loc.tableSize);
  if (from < to) table.insert(table.end(), bytes.begin() + (from - off), bytes.begin() + (to - off));
  return nullptr;
}

}  // namespace

std::string_view SignatureStatusName(SignatureStatus s) {
  switch (s) {
    case SignatureStatus::kNotImage: return "";
    case SignatureStatus::kSigned: return "signed";
    case SignatureStatus::kUnsigned: return "unsigned";
    case SignatureStatus::kBadDigest: return "badDigest";
    case SignatureStatus::kBadSignature: return "badSignature";
    case SignatureStatus::kMalformed: return "malformed";
    case SignatureStatus::kUnsupportedAlgorithm: return "unsupportedAlgorithm";
    case SignatureStatus::kUnreadable: return "unreadable";
  }
  return "";
}

std::string_view SignatureTrustName(SignatureTrust t) {
  switch (t) {
    case SignatureTrust::kNone: return "";
    case SignatureTrust::kTrusted: return "trusted";
    case SignatureTrust::kUntrusted: return "untrusted";
    case SignatureTrust::kExpired: return "expired";
    case SignatureTrust::kRevoked: return "revoked";
    case SignatureTrust::kDistrusted: return "distrusted";
    case SignatureTrust::kNotChecked: return "notChecked";
    case SignatureTrust::kError: return "error";
  }
  return "";
}

SignatureFacts SignerDetails(const image::SignedData& sd) {
  SignatureFacts f;
  const image::Certificate& signer = sd.certificates[sd.signer];
  f.subject = image::NameText(signer.subject);
  f.issuer = image::NameText(signer.issuer);
  f.serial = image::SerialText(signer.serial);
  if (signer.notBefore) f.notBefore = TimePoint{*signer.notBefore, 0};
  if (signer.notAfter) f.notAfter = TimePoint{*signer.notAfter, 0};
  f.programName = image::ProgramNameOf(sd.opusInfo);
  std::optional<std::int64_t> at = image::TimestampTokenTime(sd.timestampToken);
  if (!at) at = image::CountersignatureTime(sd.countersignature);
  if (at) f.signingTime = TimePoint{*at, 0};
  return f;
}

SignatureFacts CheckSignature(FileContent& content, const std::vector<std::string>& trustRoots) {
  auto [state, serr] = content.State();
  if (serr) return withStatus(SignatureStatus::kUnreadable, serr);
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(state.size, 0));
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)));
  auto [got, rerr] = readFull(content, head);
  if (rerr) return withStatus(SignatureStatus::kUnreadable, rerr);
  if (got != head.size()) return withStatus(SignatureStatus::kUnreadable, base::NewError("file shrank while read"));

  headSource src(head, size);
  auto [img, ierr] = image::PeImage::Open(src);
  if (ierr) return withStatus(SignatureStatus::kNotImage);
  auto [loc, lerr] = image::LocateCertificateTable(img);
  if (lerr) return withStatus(SignatureStatus::kMalformed, lerr);
  if (!loc.present()) {
    SignatureFacts facts = withStatus(SignatureStatus::kUnsigned);
    content.CheckTrust(facts);
    return facts;
  }

  // The table comes last, so which digest the signature names is known only
  // after the read: both that signers use are computed in the one pass.
  constexpr DigestSet kImageDigests = DigestBit(DigestAlgorithm::kSha256) | DigestBit(DigestAlgorithm::kSha1);
  auto [digester, derr] = NewDigester(kImageDigests);
  if (derr) return withStatus(SignatureStatus::kUnreadable, derr);
  if (base::Error err = digester->Begin()) return withStatus(SignatureStatus::kUnreadable, err);
  const image::ImageHashPlan plan = image::PlanImageHash(loc);
  std::vector<std::uint8_t> table;
  table.reserve(static_cast<std::size_t>(loc.tableSize));
  if (base::Error err = feed(plan, loc, 0, head, *digester, table)) return withStatus(SignatureStatus::kUnreadable, err);
  std::uint64_t pos = head.size();
  std::vector<std::uint8_t> buf(kReadBytes);
  while (pos < size) {
    auto [n, err] = readFull(content, std::span(buf).first(std::min<std::uint64_t>(buf.size(), size - pos)));
    if (err) return withStatus(SignatureStatus::kUnreadable, err);
    if (n == 0) return withStatus(SignatureStatus::kUnreadable, base::NewError("file shrank while read"));
    if (base::Error ferr = feed(plan, loc, pos, std::span(buf).first(n), *digester, table)) {
      return withStatus(SignatureStatus::kUnreadable, ferr);
    }
    pos += n;
  }
  const std::vector<std::uint8_t> zeros(plan.zeroPadding, 0);
  if (base::Error err = digester->Update(zeros)) return withStatus(SignatureStatus::kUnreadable, err);
  auto [digests, ferr] = digester->Finish();
  if (ferr) return withStatus(SignatureStatus::kUnreadable, ferr);

  auto [entries, terr] = image::ParseCertificateTable(table);
  if (terr) return withStatus(SignatureStatus::kMalformed, terr);
  // The first entry's signature is the one checked; signatures nested in
  // its unsigned attributes, and further entries, are not.
  if (entries[0].type != image::kCertificateTypePkcsSignedData) {
    return withStatus(SignatureStatus::kMalformed, base::NewError("certificate table: first entry is no PKCS #7 SignedData"));
  }
  auto [signedDigest, gerr] = image::ReadSignedImageDigest(entries[0].data);
  if (gerr) return withStatus(SignatureStatus::kMalformed, gerr);

  auto [sd, sderr] = image::ReadSignedData(entries[0].data);
  if (sderr) return withStatus(SignatureStatus::kMalformed, sderr);

  SignatureFacts facts = SignerDetails(sd);
  facts.digestAlgorithm = signedDigest.algorithmName;
  SignatureFacts checked = CheckSigner(entries[0].data, sd, signedDigest.signedContent, trustRoots);
  facts.status = checked.status;
  facts.trust = checked.trust;
  facts.error = checked.error;
  if (facts.status != SignatureStatus::kSigned) {
    facts.trust = SignatureTrust::kNone;
    return facts;
  }
  std::string computed;
  if (signedDigest.algorithm == image::ImageDigestAlgorithm::kSha256) {
    computed = digests[static_cast<std::size_t>(DigestAlgorithm::kSha256)];
  } else if (signedDigest.algorithm == image::ImageDigestAlgorithm::kSha1) {
    computed = digests[static_cast<std::size_t>(DigestAlgorithm::kSha1)];
  } else {
    facts.status = SignatureStatus::kUnsupportedAlgorithm;
    facts.trust = SignatureTrust::kNone;
    facts.error = base::NewError("image digest algorithm " + signedDigest.algorithmName + " is not checked");
    return facts;
  }
  if (computed != HexOf(signedDigest.digest)) {
    facts.status = SignatureStatus::kBadDigest;
    facts.trust = SignatureTrust::kNone;
    return facts;
  }
  content.CheckTrust(facts);
  return facts;
}

}  // namespace os

#include "os/signature.h"

#include <algorithm>
#include <cstring>

#include "image/code_signature.h"
#include "image/pe_image.h"
#include "os/digest.h"

namespace os {

SignatureFacts SignatureWithStatus(SignatureStatus s, base::Error err) {
  SignatureFacts f;
  f.status = s;
  f.error = std::move(err);
  return f;
}
namespace {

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
    case SignatureStatus::kChanged: return "changed";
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

struct SignatureCheck::file {
  // Decided from the head: no rest is read, no signer checked.
  std::optional<SignatureFacts> decided;
  bool askTrust = false;  // with decided: unsigned, the system may know it
  image::CertificateTableLocation loc;
  image::ImageHashPlan plan;
  std::vector<std::uint8_t> table;
  bool tableAhead = false;  // read ahead; else taken as the bytes come
  DigestSet digests = 0;    // the image hashes computed
  Digester* digester = nullptr;
  base::Error error;  // a digest failed: the file reads as unreadable
  // Kept from file to file: SHA-256, SHA-1, both.
  std::unique_ptr<Digester> kept[3];
};

namespace {

constexpr DigestSet kSha256 = DigestBit(DigestAlgorithm::kSha256);
constexpr DigestSet kSha1 = DigestBit(DigestAlgorithm::kSha1);

// The image hash a table's first signature names; none when it names
// another or the table cannot be read that far (the verdict then needs no
// image hash).
DigestSet namedDigest(std::span<const std::uint8_t> table) {
  auto [entries, terr] = image::ParseCertificateTable(table);
  if (terr || entries[0].type != image::kCertificateTypePkcsSignedData) return 0;
  auto [signedDigest, gerr] = image::ReadSignedImageDigest(entries[0].data);
  if (gerr) return 0;
  switch (signedDigest.algorithm) {
    case image::ImageDigestAlgorithm::kSha256: return kSha256;
    case image::ImageDigestAlgorithm::kSha1: return kSha1;
    default: return 0;
  }
}

// The verdict on a whole certificate table and the image hashes computed.
SignatureFacts judge(std::span<const std::uint8_t> table, const DigestTexts& digests,
                     const std::vector<std::string>& trustRoots, FileContent& content) {
  auto [entries, terr] = image::ParseCertificateTable(table);
  if (terr) return SignatureWithStatus(SignatureStatus::kMalformed, terr);
  // The first entry's signature is the one checked; signatures nested in
  // its unsigned attributes, and further entries, are not.
  if (entries[0].type != image::kCertificateTypePkcsSignedData) {
    return SignatureWithStatus(SignatureStatus::kMalformed, base::NewError("certificate table: first entry is no PKCS #7 SignedData"));
  }
  auto [signedDigest, gerr] = image::ReadSignedImageDigest(entries[0].data);
  if (gerr) return SignatureWithStatus(SignatureStatus::kMalformed, gerr);

  auto [sd, sderr] = image::ReadSignedData(entries[0].data);
  if (sderr) return SignatureWithStatus(SignatureStatus::kMalformed, sderr);

  SignatureFacts facts = SignerDetails(sd);
  facts.digestAlgorithm = signedDigest.algorithmName;
  SignatureFacts checked = CheckSigner(sd, signedDigest.signedContent, trustRoots);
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
  // The table read ahead named another: no verdict from a hash not made.
  if (computed.empty()) {
    return SignatureWithStatus(SignatureStatus::kUnreadable, base::NewError("image hash not computed"));
  }
  if (computed != HexOf(signedDigest.digest)) {
    facts.status = SignatureStatus::kBadDigest;
    facts.trust = SignatureTrust::kNone;
    return facts;
  }
  content.CheckTrust(facts);
  return facts;
}

}  // namespace

SignatureCheck::SignatureCheck(const std::vector<std::string>& trustRoots)
    : roots_(trustRoots), f_(std::make_unique<file>()) {}

SignatureCheck::~SignatureCheck() = default;

void SignatureCheck::Start(FileContent& content, std::uint64_t size, std::span<const std::uint8_t> head) {
  file& f = *f_;
  f.decided.reset();
  f.askTrust = false;
  f.table.clear();
  f.tableAhead = false;
  f.digests = 0;
  f.digester = nullptr;
  f.error = nullptr;
  wantsRest_ = false;

  headSource src(head, size);
  auto [img, ierr] = image::PeImage::Open(src);
  if (ierr) {
    f.decided = SignatureWithStatus(SignatureStatus::kNotImage);
    return;
  }
  auto [loc, lerr] = image::LocateCertificateTable(img);
  if (lerr) {
    f.decided = SignatureWithStatus(SignatureStatus::kMalformed, lerr);
    return;
  }
  if (!loc.present()) {
    f.decided = SignatureWithStatus(SignatureStatus::kUnsigned);
    f.askTrust = true;
    return;
  }
  f.loc = loc;
  f.plan = image::PlanImageHash(loc);

  // The table comes last: read ahead, it names the one image hash to
  // compute. Where it cannot be, both that signers use are computed.
  const auto tableSize = static_cast<std::size_t>(loc.tableSize);
  if (loc.tableOffset <= head.size() && tableSize <= head.size() - loc.tableOffset) {
    f.table.assign(head.begin() + static_cast<std::ptrdiff_t>(loc.tableOffset),
                   head.begin() + static_cast<std::ptrdiff_t>(loc.tableOffset + tableSize));
    f.tableAhead = true;
  } else {
    f.table.resize(tableSize);
    auto [n, rerr] = content.ReadAt(loc.tableOffset, f.table);
    f.tableAhead = !rerr && n == tableSize;
    if (!f.tableAhead) f.table.clear();
  }
  if (f.tableAhead) {
    f.digests = namedDigest(f.table);
  } else {
    f.table.reserve(tableSize);
    f.digests = kSha256 | kSha1;
  }
  if (f.digests != 0) {
    std::unique_ptr<Digester>& d = f.kept[f.digests == kSha256 ? 0 : f.digests == kSha1 ? 1 : 2];
    if (!d) {
      auto [made, derr] = NewDigester(f.digests);
      if (derr) {
        f.error = derr;
        return;
      }
      d = std::move(made);
    }
    if (base::Error err = d->Begin()) {
      f.error = err;
      return;
    }
    f.digester = d.get();
  }
  wantsRest_ = true;
  Feed(0, head);
  wantsRest_ = !f.error && (f.digester != nullptr || !f.tableAhead);
}

void SignatureCheck::Feed(std::uint64_t off, std::span<const std::uint8_t> bytes) {
  if (!wantsRest_) return;
  file& f = *f_;
  const std::uint64_t end = off + bytes.size();
  if (f.digester) {
    for (const image::ByteRange& r : f.plan.ranges) {
      const std::uint64_t from = std::max(off, r.offset), to = std::min(end, r.offset + r.size);
      if (from >= to) continue;
      if (base::Error err = f.digester->Update(bytes.subspan(from - off, to - from))) {
        f.error = err;
        wantsRest_ = false;
        return;
      }
    }
  }
  if (!f.tableAhead) {
    const std::uint64_t from = std::max(off, f.loc.tableOffset), to = std::min(end, f.loc.tableOffset + f.loc.tableSize);
    if (from < to) f.table.insert(f.table.end(), bytes.begin() + (from - off), bytes.begin() + (to - off));
  }
}

SignatureFacts SignatureCheck::Finish(FileContent& content) {
  file& f = *f_;
  wantsRest_ = false;
  if (f.error) return SignatureWithStatus(SignatureStatus::kUnreadable, f.error);
  if (f.decided) {
    SignatureFacts facts = std::move(*f.decided);
    if (f.askTrust) content.CheckTrust(facts);
    return facts;
  }
  DigestTexts digests;
  if (f.digester) {
    const std::vector<std::uint8_t> zeros(f.plan.zeroPadding, 0);
    if (base::Error err = f.digester->Update(zeros)) return SignatureWithStatus(SignatureStatus::kUnreadable, err);
    auto [texts, ferr] = f.digester->Finish();
    if (ferr) return SignatureWithStatus(SignatureStatus::kUnreadable, ferr);
    digests = std::move(texts);
  }
  return judge(f.table, digests, roots_, content);
}

SignatureFacts CheckSignature(FileContent& content, const std::vector<std::string>& trustRoots) {
  auto [state, serr] = content.State();
  if (serr) return SignatureWithStatus(SignatureStatus::kUnreadable, serr);
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(state.size, 0));
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSignatureHeadBytes)));
  auto [got, rerr] = readFull(content, head);
  if (rerr) return SignatureWithStatus(SignatureStatus::kUnreadable, rerr);
  if (got != head.size()) return SignatureWithStatus(SignatureStatus::kUnreadable, base::NewError("file shrank while read"));

  SignatureCheck check(trustRoots);
  check.Start(content, size, head);
  std::uint64_t pos = head.size();
  std::vector<std::uint8_t> buf;
  while (check.WantsRest() && pos < size) {
    if (buf.empty()) buf.resize(kReadBytes);
    auto [n, err] = readFull(content, std::span(buf).first(std::min<std::uint64_t>(buf.size(), size - pos)));
    if (err) return SignatureWithStatus(SignatureStatus::kUnreadable, err);
    if (n == 0) return SignatureWithStatus(SignatureStatus::kUnreadable, base::NewError("file shrank while read"));
    check.Feed(pos, std::span(buf).first(n));
    pos += n;
  }
  return check.Finish(content);
}

}  // namespace os

#include "image/code_signature.h"

#include <algorithm>
#include <array>

#include "base/jsontext.h"
#include "base/utf8.h"
#include "image/der.h"
#include "image/image_layout.h"

namespace image {
namespace {

base::Error malformed(const std::string& what) { return base::NewError("certificate table: " + what); }
base::Error notImageSignature(const char* what) { return base::NewError("signature: " + std::string(what)); }

// Object identifiers by their content bytes.
using Oid = std::span<const std::uint8_t>;
constexpr std::array<std::uint8_t, 9> kSignedData{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr std::array<std::uint8_t, 11> kTstInfo{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
constexpr std::array<std::uint8_t, 9> kSigningTime{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
constexpr std::array<std::uint8_t, 10> kSpcIndirectData{0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};

struct knownDigest {
  std::string_view oid;
  ImageDigestAlgorithm algorithm;
  std::string_view name;
  std::size_t size;
};
constexpr knownDigest kDigests[] = {
    {"1.2.840.113549.2.5", ImageDigestAlgorithm::kMd5, "md5", 16},
    {"1.3.14.3.2.26", ImageDigestAlgorithm::kSha1, "sha1", 20},
    {"2.16.840.1.101.3.4.2.1", ImageDigestAlgorithm::kSha256, "sha256", 32},
    {"2.16.840.1.101.3.4.2.2", ImageDigestAlgorithm::kSha384, "sha384", 48},
    {"2.16.840.1.101.3.4.2.3", ImageDigestAlgorithm::kSha512, "sha512", 64},
};

const knownDigest* knownByAlgorithm(ImageDigestAlgorithm a) {
  for (const knownDigest& k : kDigests) {
    if (k.algorithm == a) return &k;
  }
  return nullptr;
}

}  // namespace

base::Result<CertificateTableLocation> LocateCertificateTable(PeImage& img) {
  CertificateTableLocation loc;
  loc.fileSize = img.FileSize();
  loc.checkSumOffset = img.OptionalHeaderOffset() + OptionalHeader::kCheckSumOffset;
  if (loc.checkSumOffset + OptionalHeader::kCheckSumSize > loc.fileSize) return malformed("header cut short");
  base::Result<std::uint64_t> at = img.DirectoryOffset(kCertificateTableDirectory);
  if (!at.ok()) return loc;  // no entry: nothing signed, nothing more skipped
  loc.directoryOffset = at.value();
  base::Result<DataDirectory> dir = img.Directory(kCertificateTableDirectory);
  if (!dir.ok()) return malformed("directory entry outside the file");
  if (dir.value().size == 0) return loc;
  loc.tableOffset = dir.value().virtualAddress;
  loc.tableSize = dir.value().size;
  if (loc.tableSize > kMaxCertificateTableBytes) {
    return malformed(std::to_string(loc.tableSize) + " bytes, more than the " +
                     std::to_string(kMaxCertificateTableBytes >> 20) + " MiB read");
  }
  if (loc.tableOffset < loc.directoryOffset + DataDirectory::kSize) return malformed("inside the headers");
  if (loc.tableOffset > loc.fileSize || loc.tableSize > loc.fileSize - loc.tableOffset) {
    return malformed("runs past the end of the file");
  }
  return loc;
}

base::Result<std::vector<CertificateEntry>> ParseCertificateTable(std::span<const std::uint8_t> table) {
  std::vector<CertificateEntry> out;
  base::ByteReader r(table);
  constexpr std::size_t kHeader = 8;
  // At most 7 bytes of padding may follow the last entry.
  while (r.remaining() >= kHeader) {
    const std::size_t start = r.pos();
    const std::uint32_t length = r.u32();
    CertificateEntry e;
    e.revision = r.u16();
    e.type = r.u16();
    if (length < kHeader) return malformed("entry " + std::to_string(out.size()) + " shorter than its header");
    if (length - kHeader > r.remaining()) return malformed("entry " + std::to_string(out.size()) + " runs past the table");
    if (e.revision != kCertificateRevision1 && e.revision != kCertificateRevision2) {
      return malformed("entry " + std::to_string(out.size()) + " of unknown revision");
    }
    e.data = r.bytes(length - kHeader);
    out.push_back(e);
    const std::size_t next = start + ((std::size_t{length} + 7) & ~std::size_t{7});
    if (next >= table.size()) break;
    r.seek(next);
  }
  if (out.empty()) return malformed("no entry");
  return out;
}

ImageHashPlan PlanImageHash(const CertificateTableLocation& loc) {
  ImageHashPlan plan;
  auto add = [&](std::uint64_t from, std::uint64_t to) {
    if (to > from) plan.ranges.push_back({from, to - from});
  };
  add(0, loc.checkSumOffset);
  std::uint64_t pos = loc.checkSumOffset + OptionalHeader::kCheckSumSize;
  if (loc.directoryOffset != 0) {
    add(pos, loc.directoryOffset);
    pos = loc.directoryOffset + DataDirectory::kSize;
  }
  if (loc.present()) {
    add(pos, loc.tableOffset);
    pos = loc.tableOffset + loc.tableSize;
  }
  add(pos, loc.fileSize);
  if (!loc.present()) plan.zeroPadding = (8 - loc.fileSize % 8) % 8;
  return plan;
}

base::Result<SignedImageDigest> ReadSignedImageDigest(std::span<const std::uint8_t> pkcs7) {
  base::ByteReader top(pkcs7);
  der::Value contentInfo = der::Expect(top, der::kSequence);
  base::ByteReader& ci = contentInfo.content;
  der::Value type = der::Expect(ci, der::kOid);
  if (!ci.ok() || !der::Same(der::Rest(type.content), kSignedData)) return notImageSignature("no PKCS #7 SignedData");
  der::Value explicit0 = der::Expect(ci, der::ContextConstructed(0));
  der::Value signedData = der::Expect(explicit0.content, der::kSequence);
  base::ByteReader& sd = signedData.content;
  (void)der::Expect(sd, der::kInteger);  // version
  (void)der::Expect(sd, der::kSet);      // digestAlgorithms
  der::Value encap = der::Expect(sd, der::kSequence);
  der::Value encapType = der::Expect(encap.content, der::kOid);
  if (!sd.ok() || !der::Same(der::Rest(encapType.content), kSpcIndirectData)) {
    return notImageSignature("signed content is no image digest");
  }
  der::Value content = der::Expect(encap.content, der::ContextConstructed(0));
  der::Value indirect = der::Expect(content.content, der::kSequence);
  base::ByteReader signedContent = indirect.content;
  (void)der::Expect(indirect.content, der::kSequence);  // SpcAttributeTypeAndOptionalValue
  der::Value digestInfo = der::Expect(indirect.content, der::kSequence);
  der::Value algorithm = der::Expect(digestInfo.content, der::kSequence);
  der::Value oid = der::Expect(algorithm.content, der::kOid);
  der::Value digest = der::Expect(digestInfo.content, der::kOctetString);
  if (!digest.content.ok()) return notImageSignature("image digest unreadable");

  SignedImageDigest out;
  const std::span<const std::uint8_t> oidBytes = der::Rest(oid.content);
  const std::span<const std::uint8_t> digestBytes = der::Rest(digest.content);
  out.digest.assign(digestBytes.begin(), digestBytes.end());
  out.signedContent = der::Rest(signedContent);
  out.algorithmName = der::OidText(oidBytes);
  if (out.algorithmName.empty()) return notImageSignature("digest algorithm unreadable");
  out.algorithm = DigestAlgorithmOf(out.algorithmName);
  if (out.algorithm != ImageDigestAlgorithm::kUnknown) {
    if (out.digest.size() != DigestSize(out.algorithm)) return notImageSignature("image digest of the wrong length");
    out.algorithmName = DigestName(out.algorithm);
  }
  return out;
}

ImageDigestAlgorithm DigestAlgorithmOf(std::string_view dottedOid) {
  for (const knownDigest& k : kDigests) {
    if (k.oid == dottedOid) return k.algorithm;
  }
  return ImageDigestAlgorithm::kUnknown;
}

std::string_view DigestName(ImageDigestAlgorithm a) {
  const knownDigest* k = knownByAlgorithm(a);
  return k ? k->name : std::string_view();
}

std::size_t DigestSize(ImageDigestAlgorithm a) {
  const knownDigest* k = knownByAlgorithm(a);
  return k ? k->size : 0;
}

std::string ProgramNameOf(std::span<const std::uint8_t> opusInfo) {
  base::ByteReader top(opusInfo);
  der::Value info = der::Expect(top, der::kSequence);
  if (!der::Peek(info.content, der::ContextConstructed(0))) return {};
  der::Value name = der::Expect(info.content, der::ContextConstructed(0));
  // SpcString: [0] IMPLICIT BMPString or [1] IMPLICIT IA5String.
  der::Value text = der::Next(name.content);
  if (!name.content.ok()) return {};
  std::span<const std::uint8_t> bytes = der::Rest(text.content);
  std::string out;
  if (text.tag == 0x81) {
    for (std::uint8_t b : bytes) base::AppendUtf8(out, b < 0x80 ? b : 0xFFFD);
    return out;
  }
  if (text.tag != 0x80 || bytes.size() % 2 != 0) return {};
  // UTF-16, big-endian.
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t lo = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        base::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    base::AppendUtf8(out, u);
  }
  return out;
}

std::optional<std::int64_t> DerTime(std::uint8_t tag, std::span<const std::uint8_t> c) {
  // UTCTime: YYMMDDHHMMSSZ; GeneralizedTime: YYYYMMDDHHMMSS[.f...]Z.
  const std::size_t yearDigits = tag == 0x17 ? 2 : tag == 0x18 ? 4 : 0;
  if (yearDigits == 0 || c.size() < yearDigits + 11 || c.back() != 'Z') return std::nullopt;
  std::size_t i = 0;
  auto number = [&](std::size_t n) -> std::optional<unsigned> {
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (c[i] < '0' || c[i] > '9') return std::nullopt;
      v = v * 10 + (c[i] - '0');
    }
    return v;
  };
  auto year = number(yearDigits);
  auto month = number(2), day = number(2), hour = number(2), minute = number(2), second = number(2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (i + 1 != c.size()) {  // a fraction: '.', digits, then the Z
    if (tag != 0x18 || c[i] != '.' || i + 2 >= c.size()) return std::nullopt;
    for (++i; i + 1 < c.size(); ++i) {
      if (c[i] < '0' || c[i] > '9') return std::nullopt;
    }
  }
  std::int64_t y = *year;
  if (tag == 0x17) y += y < 50 ? 2000 : 1900;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  return base::DaysFromCivil(y, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<std::int64_t> TimestampTokenTime(std::span<const std::uint8_t> token) {
  base::ByteReader top(token);
  der::Value contentInfo = der::Expect(top, der::kSequence);
  der::Value type = der::Expect(contentInfo.content, der::kOid);
  if (!contentInfo.content.ok() || !der::Same(der::Rest(type.content), kSignedData)) return std::nullopt;
  der::Value explicit0 = der::Expect(contentInfo.content, der::ContextConstructed(0));
  der::Value sd = der::Expect(explicit0.content, der::kSequence);
  (void)der::Expect(sd.content, der::kInteger);
  (void)der::Expect(sd.content, der::kSet);
  der::Value encap = der::Expect(sd.content, der::kSequence);
  der::Value encapType = der::Expect(encap.content, der::kOid);
  if (!encap.content.ok() || !der::Same(der::Rest(encapType.content), kTstInfo)) return std::nullopt;
  der::Value wrapped = der::Expect(encap.content, der::ContextConstructed(0));
  der::Value octets = der::Expect(wrapped.content, der::kOctetString);
  der::Value tst = der::Expect(octets.content, der::kSequence);
  (void)der::Expect(tst.content, der::kInteger);   // version
  (void)der::Expect(tst.content, der::kOid);       // policy
  (void)der::Expect(tst.content, der::kSequence);  // messageImprint
  (void)der::Expect(tst.content, der::kInteger);   // serialNumber
  der::Value genTime = der::Expect(tst.content, 0x18);
  if (!tst.content.ok()) return std::nullopt;
  return DerTime(genTime.tag, der::Rest(genTime.content));
}

std::optional<std::int64_t> CountersignatureTime(std::span<const std::uint8_t> signerInfo) {
  base::ByteReader top(signerInfo);
  der::Value si = der::Expect(top, der::kSequence);
  (void)der::Expect(si.content, der::kInteger);  // version
  (void)der::Next(si.content);                   // issuerAndSerialNumber or subjectKeyIdentifier
  (void)der::Expect(si.content, der::kSequence);  // digestAlgorithm
  if (!si.content.ok() || !der::Peek(si.content, der::ContextConstructed(0))) return std::nullopt;
  der::Value attrs = der::Expect(si.content, der::ContextConstructed(0));
  while (attrs.content.ok() && !attrs.content.atEnd()) {
    der::Value attr = der::Expect(attrs.content, der::kSequence);
    der::Value oid = der::Expect(attr.content, der::kOid);
    if (!attr.content.ok() || !der::Same(der::Rest(oid.content), kSigningTime)) continue;
    der::Value values = der::Expect(attr.content, der::kSet);
    der::Value t = der::Next(values.content);
    if (!values.content.ok()) return std::nullopt;
    return DerTime(t.tag, der::Rest(t.content));
  }
  return std::nullopt;
}

}  // namespace image

// The signature's table, the image hash's ranges and the signed digest,
// over images and DER built in memory.
#include "image/code_signature.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "image/der.h"
#include "support/der_builder.h"
#include "support/pe_builder.h"

namespace {

using pebuild::Bytes;

using derbuild::cat;
using derbuild::text;
using derbuild::tlv;

const Bytes kSignedDataOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kIndirectOid{0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
const Bytes kSha256Oid{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha1Oid{0x2B, 0x0E, 0x03, 0x02, 0x1A};

// A SignedData of image content as signers lay it out, without the
// certificates and signer infos that follow (not read here).
Bytes signedData(const Bytes& contentOid, const Bytes& digestOid, const Bytes& digest) {
  using namespace image::der;
  const Bytes digestInfo = tlv(kSequence, cat({tlv(kSequence, cat({tlv(kOid, digestOid), tlv(kNull, {})})),
                                               tlv(kOctetString, digest)}));
  const Bytes indirect = tlv(kSequence, cat({tlv(kSequence, tlv(kOid, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37,
                                                                       0x02, 0x01, 0x0F})),
                                             digestInfo}));
  const Bytes encap = tlv(kSequence, cat({tlv(kOid, contentOid), tlv(ContextConstructed(0), indirect)}));
  const Bytes sd = tlv(kSequence, cat({tlv(kInteger, {1}), tlv(kSet, {}), encap, tlv(kSet, {})}));
  return tlv(kSequence, cat({tlv(kOid, kSignedDataOid), tlv(ContextConstructed(0), sd)}));
}

// A WIN_CERTIFICATE entry holding data, padded to 8 bytes.
Bytes entry(const Bytes& data, std::uint16_t revision = 0x0200, std::uint16_t type = 2) {
  Bytes e;
  pebuild::put32(e, 0, static_cast<std::uint32_t>(8 + data.size()));
  pebuild::put16(e, 4, revision);
  pebuild::put16(e, 6, type);
  e.insert(e.end(), data.begin(), data.end());
  while (e.size() % 8 != 0) e.push_back(0);
  return e;
}

struct signedImage {
  Bytes bytes;
  pebuild::Layout layout;
  std::size_t tableOffset = 0;
};

// An image with a table appended at its 8-aligned end, the directory entry
// pointing at it as a file offset.
signedImage withTable(const Bytes& table, bool pe32plus = false) {
  signedImage s;
  s.bytes = pebuild::ImageWithBlock(pebuild::UsualBlock(u"1.0", u"1.0"), pe32plus, &s.layout);
  s.tableOffset = s.bytes.size();
  const std::size_t dir = s.layout.optOffset + (pe32plus ? 112 : 96) + 8 * 4;
  pebuild::put32(s.bytes, dir, static_cast<std::uint32_t>(s.tableOffset));
  pebuild::put32(s.bytes, dir + 4, static_cast<std::uint32_t>(table.size()));
  s.bytes.insert(s.bytes.end(), table.begin(), table.end());
  return s;
}

base::Result<image::CertificateTableLocation> locate(const Bytes& bytes) {
  image::MemorySource src(bytes);
  auto [img, err] = image::PeImage::Open(src);
  if (err) return err;
  return image::LocateCertificateTable(img);
}

TEST(CertificateTable, LocatedByFileOffsetAndHashedAroundIt) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const Bytes table = entry(Bytes(13, 0xAB));
    signedImage s = withTable(table, plus);
    s.bytes.insert(s.bytes.end(), {1, 2, 3});  // appended after signing: still hashed
    auto [loc, err] = locate(s.bytes);
    ASSERT_EQ(err, nullptr) << err.Text();
    const std::uint64_t cs = s.layout.optOffset + 64;
    const std::uint64_t dir = s.layout.optOffset + (plus ? 112 : 96) + 32;
    EXPECT_EQ(loc.checkSumOffset, cs);
    EXPECT_EQ(loc.directoryOffset, dir);
    EXPECT_EQ(loc.tableOffset, s.tableOffset);
    EXPECT_EQ(loc.tableSize, table.size());
    const image::ImageHashPlan plan = image::PlanImageHash(loc);
    ASSERT_EQ(plan.ranges.size(), 4u);
    const std::uint64_t want[][2] = {{0, cs}, {cs + 4, dir - cs - 4}, {dir + 8, s.tableOffset - dir - 8},
                                     {s.tableOffset + table.size(), 3}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(plan.ranges[i].offset, want[i][0]) << i;
      EXPECT_EQ(plan.ranges[i].size, want[i][1]) << i;
    }
    EXPECT_EQ(plan.zeroPadding, 0u);
  }
}

TEST(CertificateTable, AnUnsignedImageIsPaddedToEightBytes) {
  for (std::size_t extra : {0u, 1u, 7u, 8u}) {
    Bytes bytes = pebuild::ImageWithBlock(pebuild::UsualBlock(u"1.0", u"1.0"));
    bytes.resize(bytes.size() + extra, 0x11);
    auto [loc, err] = locate(bytes);
    ASSERT_EQ(err, nullptr) << err.Text();
    EXPECT_FALSE(loc.present());
    const image::ImageHashPlan plan = image::PlanImageHash(loc);
    ASSERT_EQ(plan.ranges.size(), 3u);
    EXPECT_EQ(plan.ranges.back().offset + plan.ranges.back().size, bytes.size());
    EXPECT_EQ((bytes.size() + plan.zeroPadding) % 8, 0u) << extra;
    EXPECT_LT(plan.zeroPadding, 8u);
  }
}

TEST(CertificateTable, BadDirectoryEntriesAreMalformed) {
  struct Case {
    const char* name;
    std::uint32_t offset;  // relative to the table's true offset when relative is set
    bool relative;
    std::uint32_t size;
    const char* error;
  };
  const Case cases[] = {
      {"past the end", 8, true, 16, "certificate table: runs past the end of the file"},
      {"size wraps", 0, true, 0xFFFFFFF8u, "certificate table: 4294967288 bytes, more than the 16 MiB read"},
      {"inside the headers", 0x40, false, 16, "certificate table: inside the headers"},
      {"over the cap", 0, true, (16u << 20) + 8, "certificate table: 16777224 bytes, more than the 16 MiB read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signedImage s = withTable(entry(Bytes(8, 1)));
    const std::size_t dir = s.layout.optOffset + 96 + 32;
    pebuild::put32(s.bytes, dir, c.relative ? static_cast<std::uint32_t>(s.tableOffset) + c.offset : c.offset);
    pebuild::put32(s.bytes, dir + 4, c.size);
    auto [loc, err] = locate(s.bytes);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err.Text(), c.error);
  }
}

TEST(CertificateTable, EntriesAreReadWithTheirPadding) {
  const Bytes a = entry({1, 2, 3}), b = entry(Bytes(8, 4), 0x0100, 1);
  const Bytes table = cat({a, b, Bytes(7, 0)});  // the entries point into it
  auto [entries, err] = image::ParseCertificateTable(table);
  ASSERT_EQ(err, nullptr) << err.Text();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Bytes(entries[0].data.begin(), entries[0].data.end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(entries[0].type, image::kCertificateTypePkcsSignedData);
  EXPECT_EQ(entries[1].revision, image::kCertificateRevision1);
  EXPECT_EQ(entries[1].data.size(), 8u);

  Bytes shortLength = entry({1});
  pebuild::put32(shortLength, 0, 7);
  Bytes longLength = entry({1});
  pebuild::put32(longLength, 0, 17);
  const std::pair<Bytes, const char*> bad[] = {
      {{}, "certificate table: no entry"},
      {Bytes(7, 0), "certificate table: no entry"},
      {shortLength, "certificate table: entry 0 shorter than its header"},
      {longLength, "certificate table: entry 0 runs past the table"},
      {cat({a, entry({1}, 0x0300)}), "certificate table: entry 1 of unknown revision"},
  };
  for (const auto& [table, want] : bad) {
    auto [none, berr] = image::ParseCertificateTable(table);
    ASSERT_NE(berr, nullptr) << want;
    EXPECT_EQ(berr.Text(), want);
  }
}

TEST(SignedImageDigest, ReadFromTheIndirectData) {
  const Bytes digest(32, 0x5A);
  auto [d, err] = image::ReadSignedImageDigest(signedData(kIndirectOid, kSha256Oid, digest));
  ASSERT_EQ(err, nullptr) << err.Text();
  EXPECT_EQ(d.algorithm, image::ImageDigestAlgorithm::kSha256);
  EXPECT_EQ(d.algorithmName, "sha256");
  EXPECT_EQ(d.digest, digest);

  // An algorithm not known keeps its identifier, for the reply to name.
  auto [other, oerr] = image::ReadSignedImageDigest(signedData(kIndirectOid, {0x2A, 0x03, 0x04}, Bytes(5, 1)));
  ASSERT_EQ(oerr, nullptr) << oerr.Text();
  EXPECT_EQ(other.algorithm, image::ImageDigestAlgorithm::kUnknown);
  EXPECT_EQ(other.algorithmName, "1.2.3.4");
}

TEST(SignedImageDigest, WhatIsNoImageSignatureIsRefused) {
  Bytes full = signedData(kIndirectOid, kSha256Oid, Bytes(32, 1));
  Bytes truncated(full.begin(), full.end() - 5);
  Bytes indefinite = full;
  indefinite[1] = 0x80;
  const std::pair<Bytes, const char*> cases[] = {
      {{}, "signature: no PKCS #7 SignedData"},
      {truncated, "signature: no PKCS #7 SignedData"},
      {indefinite, "signature: no PKCS #7 SignedData"},
      {signedData(kSignedDataOid, kSha256Oid, Bytes(32, 1)), "signature: signed content is no image digest"},
      {signedData(kIndirectOid, kSha1Oid, Bytes(32, 1)), "signature: image digest of the wrong length"},
      {signedData(kIndirectOid, {0x80, 0x01}, Bytes(32, 1)), "signature: digest algorithm unreadable"},
  };
  for (const auto& [bytes, want] : cases) {
    auto [d, err] = image::ReadSignedImageDigest(bytes);
    ASSERT_NE(err, nullptr) << want;
    EXPECT_EQ(err.Text(), want);
  }
}

TEST(Der, ObjectIdentifierText) {
  const std::pair<Bytes, const char*> cases[] = {
      {kSha256Oid, "2.16.840.1.101.3.4.2.1"}, {kSha1Oid, "1.3.14.3.2.26"}, {{0x2A, 0x03, 0x04}, "1.2.3.4"},
      {{}, ""}, {{0x2A, 0x83}, ""} /* cut inside a number */, {{0x2A, 0x80, 0x01}, ""} /* padded number */,
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(image::der::OidText(bytes), want);
}

}  // namespace

namespace {

TEST(SignedImageDigest, ProgramNameOfTheOpusInfo) {
  using image::der::kSequence;
  using image::der::ContextConstructed;
  // "Ex" and U+1F600 as a surrogate pair, then a lone surrogate.
  const Bytes bmp{0x00, 'E', 0x00, 'x', 0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x00};
  const std::pair<Bytes, std::string> cases[] = {
      {tlv(kSequence, tlv(ContextConstructed(0), tlv(0x80, bmp))), "Ex\U0001F600\uFFFD"},
      {tlv(kSequence, tlv(ContextConstructed(0), tlv(0x81, {'a', 'b', 0xC3}))), "ab\uFFFD"},
      {tlv(kSequence, tlv(ContextConstructed(1), tlv(0x81, {'a'}))), ""},  // a link only
      {tlv(kSequence, tlv(ContextConstructed(0), tlv(0x80, {0x00}))), ""},  // half a unit
      {tlv(kSequence, {}), ""},
      {{0x30, 0x05, 0xA0}, ""},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(image::ProgramNameOf(bytes), want);
}

TEST(SignedImageDigest, SignedContentIsTheIndirectDataWithoutItsHeader) {
  const Bytes der = signedData(kIndirectOid, kSha256Oid, Bytes(32, 7));
  auto [d, err] = image::ReadSignedImageDigest(der);
  ASSERT_EQ(err, nullptr) << err.Text();
  // Its last bytes are the digest's; its first the attribute value's SEQUENCE.
  ASSERT_GE(d.signedContent.size(), 34u);
  EXPECT_EQ(d.signedContent.front(), 0x30);
  EXPECT_EQ(Bytes(d.signedContent.end() - 32, d.signedContent.end()), Bytes(32, 7));
  EXPECT_EQ(d.signedContent.data() + d.signedContent.size(), der.data() + der.size() - 2);  // then the signer infos
}

}  // namespace

namespace {


TEST(SigningTime, DerTimes) {
  const struct {
    std::uint8_t tag;
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {0x18, "20231114221320Z", 1700000000},
      {0x18, "20231114221320.123Z", 1700000000},  // the fraction is dropped
      {0x17, "231114221320Z", 1700000000},
      {0x17, "491231235959Z", 2524607999},   // YY below 50: 20YY
      {0x17, "500101000000Z", -631152000},   // else 19YY
      {0x18, "20240229000000Z", 1709164800},  // a leap day
      {0x18, "20231114221320", std::nullopt},   // no Z
      {0x18, "20231314221320Z", std::nullopt},  // month 13
      {0x18, "2023111422132Z", std::nullopt},   // a digit short
      {0x18, "20231114221320.Z", std::nullopt},
      {0x17, "231114221320.5Z", std::nullopt},  // no fraction in UTCTime
      {0x04, "20231114221320Z", std::nullopt},  // not a time
  };
  for (const auto& c : cases) EXPECT_EQ(image::DerTime(c.tag, text(c.text)), c.want) << c.text;
}

TEST(SigningTime, FromATimestampTokenOrACountersignature) {
  using namespace image::der;
  const Bytes tstInfoOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
  const Bytes tstInfo = tlv(kSequence, cat({tlv(kInteger, {1}), tlv(kOid, {0x2A, 0x03}), tlv(kSequence, {}),
                                            tlv(kInteger, {9}), tlv(0x18, text("20231114221320Z"))}));
  auto token = [&](const Bytes& type) {
    const Bytes encap = tlv(kSequence, cat({tlv(kOid, type), tlv(ContextConstructed(0), tlv(kOctetString, tstInfo))}));
    const Bytes sd = tlv(kSequence, cat({tlv(kInteger, {3}), tlv(kSet, {}), encap, tlv(kSet, {})}));
    return tlv(kSequence, cat({tlv(kOid, kSignedDataOid), tlv(ContextConstructed(0), sd)}));
  };
  EXPECT_EQ(image::TimestampTokenTime(token(tstInfoOid)), 1700000000);
  EXPECT_EQ(image::TimestampTokenTime(token(kIndirectOid)), std::nullopt);  // some other content
  EXPECT_EQ(image::TimestampTokenTime({}), std::nullopt);

  const Bytes signingTimeOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
  const Bytes contentTypeOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
  auto counter = [&](const Bytes& attrs) {
    return tlv(kSequence, cat({tlv(kInteger, {1}), tlv(kSequence, {}), tlv(kSequence, tlv(kOid, kSha1Oid)),
                               tlv(ContextConstructed(0), attrs), tlv(kSequence, {}), tlv(kOctetString, {1})}));
  };
  const Bytes other = tlv(kSequence, cat({tlv(kOid, contentTypeOid), tlv(kSet, tlv(kOid, {0x2A, 0x03}))}));
  const Bytes when = tlv(kSequence, cat({tlv(kOid, signingTimeOid), tlv(kSet, tlv(0x17, text("231114221320Z")))}));
  EXPECT_EQ(image::CountersignatureTime(counter(cat({other, when}))), 1700000000);
  EXPECT_EQ(image::CountersignatureTime(counter(other)), std::nullopt);
  EXPECT_EQ(image::CountersignatureTime({}), std::nullopt);
}

}  // namespace

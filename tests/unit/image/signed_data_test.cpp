// The SignedData reader both builds share: the signer found among the
// certificates, the parts its signature covers, and the details as text
// (names of every string type, serials, keys, ECDSA signatures), over DER
// built in memory. The fixtures signed by real tools are the e2e suites'.
#include "image/signed_data.h"

#include <gtest/gtest.h>

#include <string>

#include "image/der.h"
#include "support/der_builder.h"

namespace {

using derbuild::Bytes;
using derbuild::cat;
using derbuild::text;
using derbuild::tlv;
using namespace image::der;

// Takes the encoded content bytes, not the dotted form. The first byte packs two numbers as 40 * a
// + b: 0x55 is 85, which is 2.5, so 55 04 03 stands for 2.5.4.3.
Bytes oid(std::initializer_list<std::uint8_t> b) { return tlv(kOid, Bytes(b)); }
const Bytes kCn = oid({0x55, 0x04, 0x03});
const Bytes kOrg = oid({0x55, 0x04, 0x0A});

// A Name of one attribute per RDN: (type, tag, value) each.
struct part {
  Bytes type;
  std::uint8_t tag;
  Bytes value;
};
// Gives each attribute a SET of its own, so a multi-valued RDN cannot be made here and is put
// together by hand in the test below.
Bytes name(std::initializer_list<part> parts) {
  Bytes rdns;
  for (const part& p : parts) {
    const Bytes atv = tlv(kSequence, cat({p.type, tlv(p.tag, p.value)}));
    rdns = cat({rdns, tlv(kSet, atv)});
  }
  return tlv(kSequence, rdns);
}

TEST(SignedData, NamesAsTheirStringTypesSay) {
  struct row {
    const char* what;
    Bytes name;
    const char* text;
  };
  // The tags choose the decoding: 0x0C is UTF-8, 0x13 printable, 0x14 T61, 0x16 IA5, 0x1C four
  // bytes a character and 0x1E two. So 04 16 under 0x1E is U+0416, and 00 01 F6 00 under 0x1C is
  // U+1F600. The hex form holds the whole element: tag 0c, length 01 and content c3 give #0c01c3.
  const row rows[] = {
      {"printable and UTF-8", name({{kCn, 0x13, text("Signer")}, {kOrg, 0x0C, text("Exämple")}}),
       "CN=Signer, O=Exämple"},
      {"BMP", name({{kCn, 0x1E, {0x00, 'A', 0x04, 0x16}}}), "CN=AЖ"},
      {"universal", name({{kCn, 0x1C, {0x00, 0x01, 0xF6, 0x00}}}), "CN=😀"},
      {"one byte a character (T61)", name({{kCn, 0x14, {'a', 0xE9}}}), "CN=aé"},
      {"a comma, a quote and a plus sign are quoted",
       name({{kCn, 0x0C, text("\"Ec\" Signer, Co+")}, {kOrg, 0x13, text("X")}}), "CN=\"\"\"Ec\"\" Signer, Co+\", O=X"},
      {"unknown type by its identifier", name({{oid({0x55, 0x04, 0x2A}), 0x13, text("Given")}}), "2.5.4.42=Given"},
      {"every short name", name({{oid({0x55, 0x04, 0x0B}), 0x13, text("u")}, {oid({0x55, 0x04, 0x06}), 0x13, text("DE")},
                                 {oid({0x55, 0x04, 0x07}), 0x13, text("l")}, {oid({0x55, 0x04, 0x08}), 0x13, text("s")},
                                 {oid({0x55, 0x04, 0x09}), 0x13, text("st")}, {oid({0x55, 0x04, 0x05}), 0x13, text("1")},
                                 {oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}), 0x16, text("a@b")}}),
       "OU=u, C=DE, L=l, ST=s, STREET=st, SERIALNUMBER=1, E=a@b"},
      // A value that is no readable text is its encoding in hex; the name goes on.
      {"broken UTF-8", name({{kCn, 0x0C, {0xC3}}, {kOrg, 0x13, text("X")}}), "CN=#0c01c3, O=X"},
      {"odd BMP", name({{kCn, 0x1E, {0x00}}}), "CN=#1e0100"},
      {"a surrogate in BMP", name({{kCn, 0x1E, {0xD8, 0x00}}}), "CN=#1e02d800"},
      {"no string", name({{kCn, kInteger, {0x01}}}), "CN=#020101"},
      {"empty text stays empty", name({{kCn, 0x13, {}}}), "CN="},
      {"text that begins with # is quoted, apart from the hex form", name({{kCn, 0x0C, text("#1")}}), "CN=\"#1\""},
      {"multi-valued RDN in order",
       tlv(kSequence, tlv(kSet, cat({tlv(kSequence, cat({kCn, tlv(0x13, text("a"))})),
                                     tlv(kSequence, cat({kOrg, tlv(0x13, text("b"))}))}))),
       "CN=a, O=b"},
      {"no name", Bytes{0x04, 0x00}, ""},
  };
  for (const row& r : rows) EXPECT_EQ(image::NameText(r.name), r.text) << r.what;
}

TEST(SignedData, SerialsAsLowerCaseHexWithoutLeadingZeros) {
  struct row {
    Bytes integer;
    const char* text;
  };
  // The bytes are a two's complement integer. 00 80 is positive with a sign byte, hence "80"; FB
  // is 251 - 256 = -5; FF 00 is -256, written "-100" in hex. Empty content counts as zero.
  const row rows[] = {
      {{0x0A, 0x2B, 0x3C}, "a2b3c"}, {{0x00, 0x80}, "80"}, {{0x05}, "5"}, {{0x00}, "0"}, {{}, "0"},
      {{0xFB}, "-5"},                {{0xFF, 0x00}, "-100"},
  };
  for (const row& r : rows) EXPECT_EQ(image::SerialText(r.integer), r.text);
}

// The algorithm is passed as bare content, the OID and its parameters, and is wrapped here. The
// leading zero byte of the BIT STRING says that no bits of its last byte are unused.
Bytes spki(const Bytes& algorithm, const Bytes& key) {
  Bytes bits{0x00};
  bits.insert(bits.end(), key.begin(), key.end());
  return tlv(kSequence, cat({tlv(kSequence, algorithm), tlv(kBitString, bits)}));
}
// Kept without its SEQUENCE, since spki, certificate and pkcs7 each add that themselves.
const Bytes kRsaAlgorithm = cat({oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}), tlv(kNull, {})});
const Bytes kEcOid = oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01});
// For an EC key the curve's OID is the algorithm's parameter, so it follows kEcOid inside the same
// SEQUENCE.
const Bytes kP256 = oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});

TEST(SignedData, KeysOfRsaAndTheNistCurves) {
  // The key's spans point into the DER, which is held here.
  const Bytes rsaDer =
      spki(kRsaAlgorithm, tlv(kSequence, cat({tlv(kInteger, {0x00, 0xC1, 0x02}), tlv(kInteger, {0x01, 0x00, 0x01})})));
  auto [rsa, rerr] = image::ReadPublicKey(rsaDer);
  ASSERT_EQ(rerr, nullptr);
  EXPECT_EQ(rsa.kind, image::PublicKey::Kind::kRsa);
  EXPECT_EQ(Bytes(rsa.modulus.begin(), rsa.modulus.end()), (Bytes{0xC1, 0x02}));  // the sign byte dropped
  EXPECT_EQ(Bytes(rsa.exponent.begin(), rsa.exponent.end()), (Bytes{0x01, 0x00, 0x01}));

  // 0x04 marks an uncompressed point: 32 bytes of X, then 32 of Y. Counting from 0 to 63 makes
  // x[0] 0 and y[0] 32, so a wrong split would show.
  Bytes point{0x04};
  for (int i = 0; i < 64; ++i) point.push_back(static_cast<std::uint8_t>(i));
  const Bytes ecDer = spki(cat({kEcOid, kP256}), point);
  auto [ec, eerr] = image::ReadPublicKey(ecDer);
  ASSERT_EQ(eerr, nullptr);
  EXPECT_EQ(ec.kind, image::PublicKey::Kind::kEcP256);
  ASSERT_EQ(ec.x.size(), 32u);
  EXPECT_EQ(ec.x[0], 0);
  EXPECT_EQ(ec.y[0], 32);

  // Another curve or algorithm: known as none, so unsupported, not malformed.
  auto [other, oerr] = image::ReadPublicKey(spki(cat({kEcOid, oid({0x2B, 0x81, 0x04, 0x00, 0x0A})}), point));
  // The DER passed here is a temporary, gone at the end of its statement, so the key's spans must
  // not be read afterwards; the checks keep to the error and the kind.
  EXPECT_EQ(oerr, nullptr);
  EXPECT_EQ(other.kind, image::PublicKey::Kind::kUnknown);
  auto [ed, derr] = image::ReadPublicKey(spki(oid({0x2B, 0x65, 0x70}), Bytes(32, 1)));
  EXPECT_EQ(derr, nullptr);
  EXPECT_EQ(ed.kind, image::PublicKey::Kind::kUnknown);
  // 2B is 43, that is 1.3, and 65 70 are 101 and 112. An unknown algorithm is still reported by
  // its dotted identifier.
  EXPECT_EQ(ed.algorithm, "1.3.101.112");

  // A compressed point, or one cut short, is unreadable.
  Bytes compressed(point.begin(), point.begin() + 33);
  // The prefix 02 and 32 bytes of X have the right form and length for a compressed point, so the
  // refusal is about the form and not a wrong size.
  compressed[0] = 0x02;
  EXPECT_NE(image::ReadPublicKey(spki(cat({kEcOid, kP256}), compressed)).error(), nullptr);
  EXPECT_NE(image::ReadPublicKey(spki(cat({kEcOid, kP256}), Bytes(point.begin(), point.end() - 1))).error(), nullptr);
  // The outer SEQUENCE claims 3 bytes of content, but 2 follow.
  EXPECT_NE(image::ReadPublicKey(Bytes{0x30, 0x03, 0x30, 0x01}).error(), nullptr);
}

TEST(SignedData, EcdsaSignaturesAsFixedSizeHalves) {
  const Bytes r{0x00, 0x80, 0x01}, s{0x7F};
  const Bytes sig = tlv(kSequence, cat({tlv(kInteger, r), tlv(kInteger, s)}));
  // Each half is stripped of its sign byte and then padded on the left to the width: 00 80 01
  // becomes 00 00 80 01, and 7F becomes 00 00 00 7F.
  EXPECT_EQ(image::EcdsaSignatureBytes(sig, 4), (Bytes{0, 0, 0x80, 0x01, 0, 0, 0, 0x7F}));
  // Without its sign byte r still needs 2 bytes. One half that is too long empties the whole
  // result, though s would fit.
  EXPECT_EQ(image::EcdsaSignatureBytes(sig, 1), Bytes{});  // r does not fit
  EXPECT_EQ(image::EcdsaSignatureBytes(cat({sig, Bytes{0}}), 4), Bytes{});  // bytes after it
  EXPECT_EQ(image::EcdsaSignatureBytes(tlv(kSequence, tlv(kInteger, r)), 4), Bytes{});
}

// A certificate with the parts the reader takes.
Bytes certificate(const Bytes& serial, const Bytes& issuer, const Bytes& subject) {
  // The two times differ in type on purpose of coverage: 0x17 is UTCTime with a two-digit year,
  // 0x18 GeneralizedTime with four digits, so both forms get parsed.
  const Bytes validity = tlv(kSequence, cat({tlv(0x17, text("230101000000Z")), tlv(0x18, text("20300101000000Z"))}));
  // The version sits in an explicit [0], and the value 2 means version 3.
  const Bytes tbs = tlv(kSequence, cat({tlv(ContextConstructed(0), tlv(kInteger, {2})), tlv(kInteger, serial),
                                       tlv(kSequence, kRsaAlgorithm), issuer, validity, subject,
                                       spki(kRsaAlgorithm, tlv(kSequence, cat({tlv(kInteger, {5}), tlv(kInteger, {3})})))}));
  // The signature bits are a filler byte: the tests here find and read certificates without
  // verifying them.
  return tlv(kSequence, cat({tbs, tlv(kSequence, kRsaAlgorithm), tlv(kBitString, {0, 1})}));
}

// An attribute's values form a SET; this one holds the single value given.
Bytes attribute(const Bytes& type, const Bytes& value) { return tlv(kSequence, cat({type, tlv(kSet, value)})); }
const Bytes kMessageDigest = oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04});
const Bytes kOpus = oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0C});
const Bytes kToken = oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01});

// The variable parts of a SignedData, as pkcs7 assembles them. An empty member leaves out its
// optional field, so a test can remove a part by clearing it.
struct pieces {
  Bytes certs;  // empty: no [0]
  // The issuer is a complete encoded Name; the serial is INTEGER content without tag and length.
  // Together they name the signer's certificate.
  Bytes issuer, serial;
  Bytes signedAttrs;  // content of [0]; empty: none
  Bytes unsignedAttrs;
  // When false, the SET of signers is still written, but empty.
  bool signer = true;
};

// Builds the nested structure from the inside out: the signer's fields, the SignedData around
// them, then the outer ContentInfo. The order of the cat calls is the order the standard fixes,
// with the optional [0] and [1] in between.
Bytes pkcs7(const pieces& p) {
  const Bytes sha256 = tlv(kSequence, oid({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}));
  Bytes si = cat({tlv(kInteger, {1}), tlv(kSequence, cat({p.issuer, tlv(kInteger, p.serial)})), sha256});
  if (!p.signedAttrs.empty()) si = cat({si, tlv(ContextConstructed(0), p.signedAttrs)});
  si = cat({si, tlv(kSequence, kRsaAlgorithm), tlv(kOctetString, {0xAB, 0xCD})});
  if (!p.unsignedAttrs.empty()) si = cat({si, tlv(ContextConstructed(1), p.unsignedAttrs)});
  // The encapsulated content is given by its type alone, with no data.
  Bytes sd = cat({tlv(kInteger, {1}), tlv(kSet, sha256), tlv(kSequence, oid({0x2B, 0x06, 0x01}))});
  if (!p.certs.empty()) sd = cat({sd, tlv(ContextConstructed(0), p.certs)});
  sd = cat({sd, tlv(kSet, p.signer ? tlv(kSequence, si) : Bytes{})});
  return tlv(kSequence, cat({oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}),
                             tlv(ContextConstructed(0), tlv(kSequence, sd))}));
}

TEST(SignedData, TheSignerAmongTheCarriedCertificates) {
  const Bytes root = name({{kCn, 0x13, text("root")}}), other = name({{kCn, 0x13, text("other")}});
  pieces p;
  // Two decoys come before the signer: the first shares its issuer but has serial 7, the second
  // shares serial 0A but has another issuer. Taking the first match on one field alone would give
  // index 0 or 1 instead of 2.
  p.certs = cat({certificate({0x07}, root, root), certificate({0x0A}, other, name({{kCn, 0x13, text("wrong")}})),
                 certificate({0x0A}, root, name({{kCn, 0x13, text("signer")}}))});
  p.issuer = root;
  p.serial = {0x0A};
  const Bytes opus = tlv(kSequence, Bytes{});
  // The digest comes second, so it has to be found by its type and not by its position.
  p.signedAttrs = cat({attribute(kOpus, opus), attribute(kMessageDigest, tlv(kOctetString, {1, 2, 3}))});
  p.unsignedAttrs = attribute(kToken, tlv(kSequence, {0x05, 0x00}));
  const Bytes der = pkcs7(p);
  auto [sd, err] = image::ReadSignedData(der);
  ASSERT_EQ(err, nullptr) << base::ErrorText(err);
  ASSERT_EQ(sd.certificates.size(), 3u);
  EXPECT_EQ(sd.signer, 2u);  // same issuer and serial, not only the serial
  const image::Certificate& c = sd.certificates[sd.signer];
  EXPECT_EQ(image::NameText(c.subject), "CN=signer");
  EXPECT_EQ(image::SerialText(c.serial), "a");
  EXPECT_EQ(c.notBefore, 1672531200);
  EXPECT_EQ(c.notAfter, 1893456000);
  // The first byte 0x60 is 96 = 2 * 40 + 16, hence 2.16; the pair 86 48 is 6 * 128 + 72 = 840.
  EXPECT_EQ(sd.digestOid, "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(Bytes(sd.messageDigest.begin(), sd.messageDigest.end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(Bytes(sd.opusInfo.begin(), sd.opusInfo.end()), opus);
  EXPECT_EQ(Bytes(sd.signature.begin(), sd.signature.end()), (Bytes{0xAB, 0xCD}));
  // The token is returned with its own header: 30 02 05 00 makes 4 bytes.
  EXPECT_EQ(sd.timestampToken.size(), 4u);
  EXPECT_TRUE(sd.countersignature.empty());
  // What the signature covers: the attributes as a SET.
  EXPECT_EQ(sd.signedAttributes, tlv(kSet, p.signedAttrs));
}

TEST(SignedData, WhatIsNoReadableSignerIsRefused) {
  const Bytes root = name({{kCn, 0x13, text("root")}});
  pieces good;
  good.certs = certificate({0x0A}, root, root);
  good.issuer = root;
  good.serial = {0x0A};
  good.signedAttrs = attribute(kMessageDigest, tlv(kOctetString, {1}));
  struct row {
    const char* what;
    // A plain function pointer is enough, as no row's lambda captures anything.
    void (*change)(pieces&);
    const char* error;
  };
  const row rows[] = {
      {"no signer", [](pieces& p) { p.signer = false; }, "signature: no signer"},
      {"no certificates", [](pieces& p) { p.certs.clear(); }, "signature: the signer's certificate is missing"},
      {"another serial", [](pieces& p) { p.serial = {0x0B}; }, "signature: the signer's certificate is missing"},
      {"no signed attributes", [](pieces& p) { p.signedAttrs.clear(); }, "signature: no authenticated attributes"},
      {"no message digest", [](pieces& p) { p.signedAttrs = attribute(kOpus, tlv(kSequence, {})); },
       "signature: no message digest attribute"},
      {"a message digest that is no octet string",
       [](pieces& p) { p.signedAttrs = attribute(kMessageDigest, tlv(kInteger, {1})); },
       "signature: no message digest attribute"},
      {"a broken certificate", [](pieces& p) { p.certs = tlv(kSequence, tlv(kSequence, {0x02, 0x05})); },
       "signature: a certificate is unreadable"},
  };
  // The unchanged input has to be accepted first; otherwise the rows could be refused for a reason
  // other than their one change.
  ASSERT_EQ(image::ReadSignedData(pkcs7(good)).error(), nullptr);
  for (const row& r : rows) {
    // Every row damages a fresh copy, so no change carries over into the next.
    pieces p = good;
    r.change(p);
    EXPECT_EQ(base::ErrorText(image::ReadSignedData(pkcs7(p)).error()), r.error) << r.what;
  }
  EXPECT_EQ(base::ErrorText(image::ReadSignedData(Bytes{0x30, 0x00}).error()), "signature: no PKCS #7 SignedData");
}

}  // namespace

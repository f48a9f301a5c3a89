#include "image/signed_data.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/hex.h"
#include "base/utf8.h"
#include "image/code_signature.h"
#include "image/der.h"

namespace image {
namespace {

base::Error unreadable(const char* what) { return base::NewError(std::string("signature: ") + what); }

// Attribute types by their dotted identifiers.
constexpr const char* kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr const char* kMessageDigestOid = "1.2.840.113549.1.9.4";
constexpr const char* kCountersignatureOid = "1.2.840.113549.1.9.6";
constexpr const char* kOpusInfoOid = "1.3.6.1.4.1.311.2.1.12";
constexpr const char* kTimestampTokenOid = "1.3.6.1.4.1.311.3.3.1";

// The first value of each attribute in a run of Attribute SEQUENCEs that
// names one of the types; an attribute of another type is passed over.
struct attributeValue {
  const char* oid;
  std::uint8_t tag;  // the value's tag: another makes it none
  std::span<const std::uint8_t>* out;  // the value's DER (messageDigest: its content)
  bool content;
};

void readAttributes(base::ByteReader r, std::span<const attributeValue> wanted) {
  while (r.ok() && !r.atEnd()) {
    der::Value attr = der::Expect(r, der::kSequence);
    der::Value oid = der::Expect(attr.content, der::kOid);
    der::Value values = der::Expect(attr.content, der::kSet);
    if (!attr.content.ok()) continue;
    const std::string name = der::OidText(der::Rest(oid.content));
    for (const attributeValue& w : wanted) {
      if (name != w.oid || !w.out->empty()) continue;
      der::Value first = der::Next(values.content);
      if (values.content.ok() && first.tag == w.tag) *w.out = w.content ? der::Rest(first.content) : first.whole;
    }
  }
}

base::Result<Certificate> readCertificate(const der::Value& whole) {
  Certificate c;
  c.der = whole.whole;
  base::ByteReader cert = whole.content;
  der::Value tbs = der::Expect(cert, der::kSequence);
  base::ByteReader& t = tbs.content;
  if (der::Peek(t, der::ContextConstructed(0))) (void)der::Next(t);  // version
  der::Value serial = der::Expect(t, der::kInteger);
  (void)der::Expect(t, der::kSequence);  // signature algorithm
  der::Value issuer = der::Expect(t, der::kSequence);
  der::Value validity = der::Expect(t, der::kSequence);
  der::Value subject = der::Expect(t, der::kSequence);
  der::Value spki = der::Expect(t, der::kSequence);
  der::Value from = der::Next(validity.content);
  der::Value to = der::Next(validity.content);
  if (!t.ok() || !validity.content.ok()) return unreadable("a certificate is unreadable");
  c.serial = der::Rest(serial.content);
  c.issuer = issuer.whole;
  c.subject = subject.whole;
  c.publicKeyInfo = spki.whole;
  c.notBefore = DerTime(from.tag, der::Rest(from.content));
  c.notAfter = DerTime(to.tag, der::Rest(to.content));
  return c;
}

// Short names of the attribute types names usually hold.
const char* shortName(const std::string& oid) {
  struct known {
    const char* oid;
    const char* name;
  };
  static constexpr known kNames[] = {
      {"2.5.4.3", "CN"},  {"2.5.4.10", "O"}, {"2.5.4.11", "OU"},     {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},   {"2.5.4.8", "ST"}, {"2.5.4.9", "STREET"},  {"1.2.840.113549.1.9.1", "E"},
      {"2.5.4.5", "SERIALNUMBER"},
  };
  for (const known& k : kNames) {
    if (oid == k.oid) return k.name;
  }
  return nullptr;
}

// A directory string's value as UTF-8; nothing when it is no readable text.
std::optional<std::string> stringValue(std::uint8_t tag, std::span<const std::uint8_t> b) {
  std::string out;
  switch (tag) {
    case 0x0C: {  // UTF8String
      const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
      for (std::size_t i = 0; i < s.size();) {
        const base::Utf8Sequence seq = base::DecodeUtf8(s.substr(i));
        if (seq.length == 0) return std::nullopt;
        i += seq.length;
      }
      return std::string(s);
    }
    case 0x12: case 0x13: case 0x14: case 0x16: case 0x1A: case 0x1B:  // one byte a character
      for (std::uint8_t c : b) base::AppendUtf8(out, c);
      return out;
    case 0x1E:  // BMPString: UCS-2, big-endian
    case 0x1C: {  // UniversalString: UCS-4, big-endian
      const std::size_t w = tag == 0x1E ? 2 : 4;
      if (b.size() % w != 0) return std::nullopt;
      for (std::size_t i = 0; i < b.size(); i += w) {
        char32_t cp = 0;
        for (std::size_t k = 0; k < w; ++k) cp = cp << 8 | b[i + k];
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return std::nullopt;
        base::AppendUtf8(out, cp);
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

base::Result<SignedData> ReadSignedData(std::span<const std::uint8_t> pkcs7) {
  base::ByteReader top(pkcs7);
  der::Value contentInfo = der::Expect(top, der::kSequence);
  der::Value type = der::Expect(contentInfo.content, der::kOid);
  if (!contentInfo.content.ok() || der::OidText(der::Rest(type.content)) != kSignedDataOid) {
    return unreadable("no PKCS #7 SignedData");
  }
  der::Value explicit0 = der::Expect(contentInfo.content, der::ContextConstructed(0));
  der::Value signedData = der::Expect(explicit0.content, der::kSequence);
  base::ByteReader& sd = signedData.content;
  (void)der::Expect(sd, der::kInteger);   // version
  (void)der::Expect(sd, der::kSet);       // digestAlgorithms
  (void)der::Expect(sd, der::kSequence);  // the signed content
  SignedData out;
  if (der::Peek(sd, der::ContextConstructed(0))) {
    der::Value certs = der::Next(sd);
    while (certs.content.ok() && !certs.content.atEnd()) {
      der::Value c = der::Next(certs.content);
      if (!certs.content.ok()) break;
      if (c.tag != der::kSequence) continue;  // an attribute certificate or another choice
      auto [cert, err] = readCertificate(c);
      if (err) return err;
      out.certificates.push_back(cert);
    }
    if (!certs.content.ok()) return unreadable("the certificates are unreadable");
  }
  if (der::Peek(sd, der::ContextConstructed(1))) (void)der::Next(sd);  // revocation lists
  der::Value infos = der::Expect(sd, der::kSet);
  if (!sd.ok()) return unreadable("PKCS #7 SignedData unreadable");
  if (infos.content.atEnd()) return unreadable("no signer");

  der::Value info = der::Expect(infos.content, der::kSequence);
  base::ByteReader& si = info.content;
  (void)der::Expect(si, der::kInteger);  // version
  der::Value issuerAndSerial = der::Expect(si, der::kSequence);
  der::Value issuer = der::Expect(issuerAndSerial.content, der::kSequence);
  der::Value serial = der::Expect(issuerAndSerial.content, der::kInteger);
  der::Value digestAlgorithm = der::Expect(si, der::kSequence);
  der::Value digestOid = der::Expect(digestAlgorithm.content, der::kOid);
  if (!si.ok() || !issuerAndSerial.content.ok() || !digestAlgorithm.content.ok()) {
    return unreadable("the signer is unreadable");
  }
  if (!der::Peek(si, der::ContextConstructed(0))) return unreadable("no authenticated attributes");
  der::Value attrs = der::Next(si);
  der::Value signatureAlgorithm = der::Expect(si, der::kSequence);
  (void)der::Expect(signatureAlgorithm.content, der::kOid);  // the key says which
  der::Value signature = der::Expect(si, der::kOctetString);
  if (!si.ok() || !signatureAlgorithm.content.ok()) return unreadable("the signer is unreadable");
  if (attrs.content.atEnd()) return unreadable("no authenticated attributes");

  out.digestOid = der::OidText(der::Rest(digestOid.content));
  out.signedAttributes.assign(attrs.whole.begin(), attrs.whole.end());
  out.signedAttributes[0] = der::kSet;
  out.signature = der::Rest(signature.content);
  const attributeValue signedWanted[] = {
      {kMessageDigestOid, der::kOctetString, &out.messageDigest, true},
      {kOpusInfoOid, der::kSequence, &out.opusInfo, false},
  };
  readAttributes(attrs.content, signedWanted);
  if (out.messageDigest.empty()) return unreadable("no message digest attribute");
  if (der::Peek(si, der::ContextConstructed(1))) {
    der::Value unsignedAttrs = der::Next(si);
    const attributeValue unsignedWanted[] = {
        {kTimestampTokenOid, der::kSequence, &out.timestampToken, false},
        {kCountersignatureOid, der::kSequence, &out.countersignature, false},
    };
    readAttributes(unsignedAttrs.content, unsignedWanted);
  }

  const std::span<const std::uint8_t> issuerName = issuer.whole, serialBytes = der::Rest(serial.content);
  for (std::size_t i = 0; i < out.certificates.size(); ++i) {
    if (der::Same(out.certificates[i].issuer, issuerName) && der::Same(out.certificates[i].serial, serialBytes)) {
      out.signer = i;
      return out;
    }
  }
  return unreadable("the signer's certificate is missing");
}

std::string NameText(std::span<const std::uint8_t> name) {
  base::ByteReader top(name);
  der::Value seq = der::Expect(top, der::kSequence);
  std::string out;
  while (seq.content.ok() && !seq.content.atEnd()) {
    der::Value rdn = der::Expect(seq.content, der::kSet);
    while (rdn.content.ok() && !rdn.content.atEnd()) {
      der::Value atv = der::Expect(rdn.content, der::kSequence);
      der::Value oid = der::Expect(atv.content, der::kOid);
      der::Value v = der::Next(atv.content);
      if (!atv.content.ok()) break;
      const std::string dotted = der::OidText(der::Rest(oid.content));
      const char* shortType = shortName(dotted);
      // A value with no text of its own (another type, broken text) is
      // written as its encoding in hex after "#", never as empty text; text
      // that could be read otherwise (a comma or plus sign parts names, a
      // leading "#" marks the hex form) is quoted.
      const std::optional<std::string> text = stringValue(v.tag, der::Rest(v.content));
      std::string value;
      if (!text) {
        value = "#";
        for (std::uint8_t b : v.whole) base::AppendHexByte(value, b);
      } else if (text->find_first_of(",\"+") != std::string::npos || text->starts_with('#')) {
        value = "\"";
        for (char c : *text) {
          if (c == '"') value += '"';
          value += c;
        }
        value += '"';
      } else {
        value = *text;
      }
      if (!out.empty()) out += ", ";
      out += (shortType ? std::string(shortType) : dotted.empty() ? std::string("?") : dotted) + "=" + value;
    }
  }
  return out;
}

std::string SerialText(std::span<const std::uint8_t> integer) {
  if (integer.empty()) return "0";
  std::vector<std::uint8_t> mag(integer.begin(), integer.end());
  const bool negative = mag[0] & 0x80;
  if (negative) {  // two's complement: the magnitude is its negation
    for (std::uint8_t& b : mag) b = static_cast<std::uint8_t>(~b);
    for (std::size_t i = mag.size(); i-- > 0;) {
      if (++mag[i] != 0) break;
    }
  }
  std::string hex;
  for (std::uint8_t b : mag) base::AppendHexByte(hex, b);
  const std::size_t first = hex.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  return (negative ? "-" : "") + hex.substr(first);
}

base::Result<PublicKey> ReadPublicKey(std::span<const std::uint8_t> spki) {
  base::ByteReader top(spki);
  der::Value info = der::Expect(top, der::kSequence);
  der::Value algorithm = der::Expect(info.content, der::kSequence);
  der::Value bits = der::Expect(info.content, der::kBitString);
  der::Value oid = der::Expect(algorithm.content, der::kOid);
  if (!info.content.ok() || !algorithm.content.ok()) return unreadable("the signer's key is unreadable");
  PublicKey key;
  key.algorithm = der::OidText(der::Rest(oid.content));
  base::ByteReader& b = bits.content;
  if (b.u8() != 0 || !b.ok()) return unreadable("the signer's key is unreadable");  // unused bits
  auto unsignedInteger = [](der::Value& v) {
    std::span<const std::uint8_t> s = der::Rest(v.content);
    while (s.size() > 1 && s[0] == 0) s = s.subspan(1);
    return s;
  };
  if (key.algorithm == "1.2.840.113549.1.1.1") {
    der::Value rsa = der::Expect(b, der::kSequence);
    der::Value n = der::Expect(rsa.content, der::kInteger);
    der::Value e = der::Expect(rsa.content, der::kInteger);
    if (!rsa.content.ok()) return unreadable("the signer's key is unreadable");
    key.kind = PublicKey::Kind::kRsa;
    key.modulus = unsignedInteger(n);
    key.exponent = unsignedInteger(e);
    return key;
  }
  if (key.algorithm == "1.2.840.10045.2.1") {
    der::Value curve = der::Expect(algorithm.content, der::kOid);
    if (!algorithm.content.ok()) return key;  // named curves only
    const std::string name = der::OidText(der::Rest(curve.content));
    std::size_t size = 0;
    if (name == "1.2.840.10045.3.1.7") key.kind = PublicKey::Kind::kEcP256, size = 32;
    if (name == "1.3.132.0.34") key.kind = PublicKey::Kind::kEcP384, size = 48;
    if (name == "1.3.132.0.35") key.kind = PublicKey::Kind::kEcP521, size = 66;
    if (size == 0) return key;
    // An uncompressed point: 04, x, y.
    const std::span<const std::uint8_t> point = der::Rest(b);
    if (point.size() != 1 + 2 * size || point[0] != 0x04) return unreadable("the signer's key is unreadable");
    key.x = point.subspan(1, size);
    key.y = point.subspan(1 + size, size);
  }
  return key;
}

std::vector<std::uint8_t> EcdsaSignatureBytes(std::span<const std::uint8_t> sig, std::size_t size) {
  base::ByteReader top(sig);
  der::Value seq = der::Expect(top, der::kSequence);
  der::Value r = der::Expect(seq.content, der::kInteger);
  der::Value s = der::Expect(seq.content, der::kInteger);
  if (!seq.content.ok() || !top.atEnd()) return {};
  std::vector<std::uint8_t> out;
  for (der::Value* v : {&r, &s}) {
    std::span<const std::uint8_t> n = der::Rest(v->content);
    while (!n.empty() && n[0] == 0) n = n.subspan(1);
    if (n.size() > size) return {};
    out.insert(out.end(), size - n.size(), 0);
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

}  // namespace image

#pragma once
// The PKCS #7 SignedData of an image signature read without cryptography:
// the first signer, its certificate among those carried, and the parts its
// signature is checked over. The signer's details (names, serial, validity,
// program name, signing time) are formatted here, so both builds give the
// same text for the same bytes; only the check of the signer's signature
// and of its trust needs the system.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace image {

// A public key as a signature check needs it.
struct PublicKey {
  enum class Kind { kUnknown, kRsa, kEcP256, kEcP384, kEcP521 };
  Kind kind = Kind::kUnknown;
  std::string algorithm;  // the key's algorithm identifier, dotted: for a message
  // RSA: the modulus and the public exponent, big-endian, without leading zeros.
  std::span<const std::uint8_t> modulus, exponent;
  // EC: the point's coordinates, each of the curve's size.
  std::span<const std::uint8_t> x, y;
};

struct Certificate {
  std::span<const std::uint8_t> der;       // the whole certificate
  std::span<const std::uint8_t> issuer;    // the Name, DER
  std::span<const std::uint8_t> subject;   // the Name, DER
  std::span<const std::uint8_t> serial;    // the INTEGER's content
  std::span<const std::uint8_t> publicKeyInfo;  // SubjectPublicKeyInfo, DER
  std::optional<std::int64_t> notBefore, notAfter;  // seconds since 1970, UTC
};

struct SignedData {
  std::vector<Certificate> certificates;  // all that are carried
  std::size_t signer = 0;                 // index of the first signer's own
  std::string digestOid;                  // the signer's digest algorithm, dotted
  // The authenticated attributes as the signature covers them: DER of a SET
  // (the [0] tag of the SignerInfo replaced by SET's).
  std::vector<std::uint8_t> signedAttributes;
  std::span<const std::uint8_t> messageDigest;  // the attribute's value
  std::span<const std::uint8_t> opusInfo;       // SpcSpOpusInfo, DER; empty: none
  std::span<const std::uint8_t> signature;      // the encrypted digest
  std::span<const std::uint8_t> timestampToken;     // RFC 3161 token, DER; empty: none
  std::span<const std::uint8_t> countersignature;   // a SignerInfo, DER; empty: none
};

// The SignedData of a PKCS #7 ContentInfo (DER), spans into its bytes. An
// error when it cannot be read, has no signer, no authenticated attributes
// with a message digest, or does not carry the signer's certificate.
base::Result<SignedData> ReadSignedData(std::span<const std::uint8_t> pkcs7);

// "CN=Signer, O=Example": a Name's attributes in the certificate's order,
// short names for the usual types, dotted identifiers otherwise; a value
// holding a comma, quote or plus sign, or beginning with "#", is quoted,
// quotes doubled. Values are read as their string type says (UTF-8, BMP,
// universal, or one byte a character); one that is no readable text is "#"
// and its encoding in hex.
std::string NameText(std::span<const std::uint8_t> name);

// An INTEGER's content as lower-case hex without leading zeros ("a2b3c",
// "0", "-5").
std::string SerialText(std::span<const std::uint8_t> integer);

// The key of a SubjectPublicKeyInfo (DER): RSA, or EC on the NIST curves
// P-256, P-384, P-521; kind kUnknown for another, an error when unreadable.
base::Result<PublicKey> ReadPublicKey(std::span<const std::uint8_t> spki);

// An ECDSA signature (DER SEQUENCE of r and s) as r || s, each of size
// bytes (the curve's); empty when it is no such signature.
std::vector<std::uint8_t> EcdsaSignatureBytes(std::span<const std::uint8_t> der, std::size_t size);

}  // namespace image

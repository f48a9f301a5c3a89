// The signer of an image's PKCS #7 SignedData, checked with CNG (bcrypt.dll,
// the digests' library, loaded on first use). The SignedData is read by the
// image layer, as on Linux, so only the digests and the check of the
// signer's RSA or ECDSA signature over its authenticated attributes are the
// system's here. Trust is the system's own verification, asked through the
// file's handle once the bytes are checked (trust.cpp): CheckSigner gives none.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "image/code_signature.h"
#include "image/signed_data.h"
#include "os/signature.h"
#include "os/windows/digest.h"

namespace os {
namespace {

SignatureFacts failed(SignatureStatus s, std::string why) {
  SignatureFacts f;
  f.status = s;
  f.error = base::NewError(std::move(why));
  return f;
}

// NTSTATUS is signed, so it is cast to unsigned before formatting: the failure 0xC00000BB is
// printed as those eight digits.
std::string statusText(NTSTATUS status) { return windows::CodeHex(static_cast<unsigned long>(status)); }

// The digests a signer may use: CNG's name and the size.
struct hashKind {
  // Stays null for an algorithm that hashOf does not know; callers test this before using the
  // size.
  const wchar_t* name = nullptr;
  ULONG size = 0;
};
// The returned name is one of CNG's string constants, so it stays valid for the whole process and
// provider may keep the pointer.
hashKind hashOf(const std::string& oid) {
  const image::ImageDigestAlgorithm a = image::DigestAlgorithmOf(oid);
  const auto size = static_cast<ULONG>(image::DigestSize(a));
  switch (a) {
    case image::ImageDigestAlgorithm::kMd5: return {BCRYPT_MD5_ALGORITHM, size};
    case image::ImageDigestAlgorithm::kSha1: return {BCRYPT_SHA1_ALGORITHM, size};
    case image::ImageDigestAlgorithm::kSha256: return {BCRYPT_SHA256_ALGORITHM, size};
    case image::ImageDigestAlgorithm::kSha384: return {BCRYPT_SHA384_ALGORITHM, size};
    case image::ImageDigestAlgorithm::kSha512: return {BCRYPT_SHA512_ALGORITHM, size};
    case image::ImageDigestAlgorithm::kUnknown: break;
  }
  return {};
}

// One provider per CNG algorithm name, opened on first use and kept for
// the process.
BCRYPT_ALG_HANDLE provider(const windows::DigestCalls& c, const wchar_t* name, NTSTATUS& status) {
  // Only the pointer to the name is kept, so callers must pass strings that live as long as the
  // process. The callers here use five digest and four key algorithm names, nine in all, which fit
  // in the 16 places.
  struct held {
    const wchar_t* name;
    BCRYPT_ALG_HANDLE alg;
  };
  static std::mutex mu;
  static held opened[16];
  static std::size_t count = 0;
  // Held across the open as well, so two threads asking for the same name first cannot both open
  // it.
  std::lock_guard<std::mutex> lk(mu);
  for (std::size_t i = 0; i < count; ++i) {
    // A hit leaves status as the caller set it, which is why callers start it at 0. Names are
    // compared by text, not by pointer.
    if (std::wcscmp(opened[i].name, name) == 0) return opened[i].alg;
  }
  BCRYPT_ALG_HANDLE alg = nullptr;
  status = c.open ? c.open(&alg, name, nullptr, 0) : static_cast<NTSTATUS>(0xC00000BBL);  // STATUS_NOT_SUPPORTED
  // A failure is not remembered, so the next call for this name tries again. NTSTATUS failures are
  // the negative values.
  if (status < 0 || alg == nullptr) return nullptr;
  if (count < std::size(opened)) opened[count++] = {name, alg};
  return alg;
}

// The digest of data; empty when the system refused.
std::vector<std::uint8_t> digestOf(const windows::DigestCalls& c, hashKind kind,
                                   std::span<const std::uint8_t> data, std::string& why) {
  NTSTATUS status = 0;
  BCRYPT_ALG_HANDLE alg = provider(c, kind.name, status);
  BCRYPT_HASH_HANDLE h = nullptr;
  // The order matters: without a provider, create is not called and status still holds the
  // provider's failure for the message. The null object buffer lets CNG allocate the hash state
  // itself.
  if (alg == nullptr || !c.create || (status = c.create(alg, &h, nullptr, 0, nullptr, 0, 0)) < 0) {
    why = "signature: the system refused the signer's digest algorithm (" + statusText(status) + ")";
    return {};
  }
  // Every size here is far below what a ULONG holds: a table is at most 16 MiB.
  std::vector<std::uint8_t> out(kind.size);
  // CNG's parameter is not const, but the input is only read.
  status = c.hash(h, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0);
  if (status >= 0) status = c.finish(h, out.data(), kind.size, 0);
  // Released before the status is looked at, so a failed hash or finish does not leak the handle.
  c.destroy(h);
  if (status < 0) {
    why = "signature: digest failed (" + statusText(status) + ")";
    return {};
  }
  return out;
}

// Writes in the machine's byte order, as CNG's blob headers expect. There is no bounds check: b
// must already hold at + 4 bytes.
void put32(std::vector<std::uint8_t>& b, std::size_t at, ULONG v) { std::memcpy(b.data() + at, &v, sizeof v); }

}  // namespace

// Matches CheckSigner, which ignores its last argument and consults no store.
bool TrustStoreUsed() { return false; }

SignatureFacts CheckSigner(const image::SignedData& sd,
                           std::span<const std::uint8_t> signedContent, const std::vector<std::string>&) {
  const windows::DigestCalls c = windows::SystemDigestCalls();
  // Tested once for the whole table, so the later calls through hash, finish, destroy, importKey,
  // destroyKey and verify need no test of their own.
  if (!c.open || !c.create || !c.hash || !c.finish || !c.destroy || !c.importKey || !c.destroyKey || !c.verify) {
    return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: bcrypt.dll is not there");
  }
  const hashKind hash = hashOf(sd.digestOid);
  if (hash.name == nullptr) return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's digest algorithm unknown");
  // sd.signer is used as an index without a check, so the caller must pass a SignedData whose
  // signer is among its certificates.
  auto [key, kerr] = image::ReadPublicKey(sd.certificates[sd.signer].publicKeyInfo);
  if (kerr) return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's key unreadable");
  // The signed attributes name the digest of the image content...
  std::string why;
  // Two links are needed: this digest ties the content to the attributes, and the signature
  // further down ties the attributes to the key. Either one alone would leave the content
  // unproven.
  const std::vector<std::uint8_t> contentDigest = digestOf(c, hash, signedContent, why);
  if (contentDigest.empty()) return failed(SignatureStatus::kUnsupportedAlgorithm, why);
  // The sizes are compared first so that memcmp stays within both buffers, for example when a
  // 32-byte SHA-256 digest meets a 20-byte value.
  if (contentDigest.size() != sd.messageDigest.size() ||
      std::memcmp(contentDigest.data(), sd.messageDigest.data(), contentDigest.size()) != 0) {
    return failed(SignatureStatus::kBadSignature, "signature: message digest differs from the signed content's");
  }
  // ...and the signer's signature covers the attributes, as a SET.
  std::vector<std::uint8_t> attrsDigest = digestOf(c, hash, sd.signedAttributes, why);
  if (attrsDigest.empty()) return failed(SignatureStatus::kUnsupportedAlgorithm, why);

  const wchar_t* keyAlgorithm = nullptr;
  std::vector<std::uint8_t> blob, signature(sd.signature.begin(), sd.signature.end());
  if (key.kind == image::PublicKey::Kind::kRsa) {
    keyAlgorithm = BCRYPT_RSA_ALGORITHM;
    // The RSA blob is the header, then the exponent, then the modulus. resize zeroes the header,
    // which leaves both prime lengths at 0, as a public key needs. A 3-byte exponent and a
    // 256-byte modulus give 24 + 3 + 256 = 283 bytes.
    blob.resize(sizeof(BCRYPT_RSAKEY_BLOB));
    put32(blob, offsetof(BCRYPT_RSAKEY_BLOB, Magic), BCRYPT_RSAPUBLIC_MAGIC);
    std::size_t bits = key.modulus.size() * 8;
    // Takes off the top byte's leading zero bits: 256 bytes starting with 0x80 stay at 2048 bits,
    // while a first byte of 0x01 shifts seven times and gives 2041.
    for (std::uint8_t top = key.modulus.empty() ? 0x80 : key.modulus[0]; bits > 0 && !(top & 0x80); top <<= 1) --bits;
    put32(blob, offsetof(BCRYPT_RSAKEY_BLOB, BitLength), static_cast<ULONG>(bits));
    put32(blob, offsetof(BCRYPT_RSAKEY_BLOB, cbPublicExp), static_cast<ULONG>(key.exponent.size()));
    put32(blob, offsetof(BCRYPT_RSAKEY_BLOB, cbModulus), static_cast<ULONG>(key.modulus.size()));
    blob.insert(blob.end(), key.exponent.begin(), key.exponent.end());
    blob.insert(blob.end(), key.modulus.begin(), key.modulus.end());
  } else if (key.kind != image::PublicKey::Kind::kUnknown) {
    // P-256 is the default that the next two tests override; magic and algorithm name must change
    // together, or CNG refuses the import.
    ULONG magic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    keyAlgorithm = BCRYPT_ECDSA_P256_ALGORITHM;
    if (key.kind == image::PublicKey::Kind::kEcP384) magic = BCRYPT_ECDSA_PUBLIC_P384_MAGIC, keyAlgorithm = BCRYPT_ECDSA_P384_ALGORITHM;
    if (key.kind == image::PublicKey::Kind::kEcP521) magic = BCRYPT_ECDSA_PUBLIC_P521_MAGIC, keyAlgorithm = BCRYPT_ECDSA_P521_ALGORITHM;
    blob.resize(sizeof(BCRYPT_ECCKEY_BLOB));
    put32(blob, offsetof(BCRYPT_ECCKEY_BLOB, dwMagic), magic);
    // One length serves both coordinates, so x and y must be equally long. For P-256 the blob is 8
    // + 32 + 32 = 72 bytes.
    put32(blob, offsetof(BCRYPT_ECCKEY_BLOB, cbKey), static_cast<ULONG>(key.x.size()));
    blob.insert(blob.end(), key.x.begin(), key.x.end());
    blob.insert(blob.end(), key.y.begin(), key.y.end());
    // CNG wants r and s side by side, each as wide as a coordinate (64 bytes in all for P-256),
    // not the DER form, so this replaces the copy made above.
    signature = image::EcdsaSignatureBytes(sd.signature, key.x.size());
    if (signature.empty()) return failed(SignatureStatus::kBadSignature, "signature: the signer's signature does not verify");
  } else {
    return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's key algorithm " + key.algorithm + " not checked");
  }
  NTSTATUS status = 0;
  BCRYPT_ALG_HANDLE alg = provider(c, keyAlgorithm, status);
  BCRYPT_KEY_HANDLE k = nullptr;
  const wchar_t* blobType = key.kind == image::PublicKey::Kind::kRsa ? BCRYPT_RSAPUBLIC_BLOB : BCRYPT_ECCPUBLIC_BLOB;
  if (alg == nullptr ||
      (status = c.importKey(alg, nullptr, blobType, &k, blob.data(), static_cast<ULONG>(blob.size()), 0)) < 0) {
    return failed(SignatureStatus::kUnsupportedAlgorithm,
                  "signature: the system refused the signer's key (" + statusText(status) + ")");
  }
  // PKCS #1 padding embeds the digest's identity, so this must name the same hash that made
  // attrsDigest. ECDSA has no padding and passes null with flag 0.
  BCRYPT_PKCS1_PADDING_INFO padding{hash.name};
  const bool rsa = key.kind == image::PublicKey::Kind::kRsa;
  status = c.verify(k, rsa ? &padding : nullptr, attrsDigest.data(), static_cast<ULONG>(attrsDigest.size()),
                    signature.data(), static_cast<ULONG>(signature.size()), rsa ? BCRYPT_PAD_PKCS1 : 0);
  // Only the key is released; the provider stays open for later checks.
  c.destroyKey(k);
  if (status < 0) {
    return failed(SignatureStatus::kBadSignature,
                  "signature: the signer's signature does not verify (" + statusText(status) + ")");
  }
  SignatureFacts f;
  f.status = SignatureStatus::kSigned;
  return f;
}

}  // namespace os

// The signer of an image's PKCS #7 SignedData (as the image layer read it),
// checked with libcrypto.
// The library is started without its configuration file, so nothing on the
// endpoint (openssl.cnf, provider modules) changes what is checked, and
// nothing here opens a file or a socket: the chain is built from the
// configured roots and the certificates the signature carries.
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "image/code_signature.h"
#include "os/linux/crypto_start.h"
#include "os/signature.h"

namespace os {
namespace {

template <class T, void (*Free)(T*)>
struct freer {
  void operator()(T* p) const { Free(p); }
};
using pkcs7Ptr = std::unique_ptr<PKCS7, freer<PKCS7, PKCS7_free>>;
using storePtr = std::unique_ptr<X509_STORE, freer<X509_STORE, X509_STORE_free>>;
using storeCtxPtr = std::unique_ptr<X509_STORE_CTX, freer<X509_STORE_CTX, X509_STORE_CTX_free>>;
using mdCtxPtr = std::unique_ptr<EVP_MD_CTX, freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using x509Ptr = std::unique_ptr<X509, freer<X509, X509_free>>;

// Decoded certificates kept for the process, by their DER bytes: the same
// signer and issuers come with file after file, and the library's decoding
// of a certificate's key is slow and takes its global locks many times
// (files are checked on several threads at once). Past the bound the
// cache starts again.
constexpr std::size_t kKeptCertificates = 64;

// A certificate of its DER bytes, one reference the caller frees; none
// when the library cannot read it. Decoded under the lock: threads that
// start on files of the same signer at once wait for one decoding rather
// than contend in several.
X509* decodeCertificate(std::span<const std::uint8_t> der) {
  static std::mutex mu;
  static std::unordered_map<std::string, x509Ptr> kept;
  std::string key(der.begin(), der.end());
  std::lock_guard<std::mutex> lk(mu);
  if (auto it = kept.find(key); it != kept.end() && X509_up_ref(it->second.get()) == 1) return it->second.get();
  const unsigned char* q = der.data();
  X509* cert = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
  if (cert == nullptr) return nullptr;
  if (kept.size() >= kKeptCertificates) kept.clear();
  if (X509_up_ref(cert) == 1) kept[std::move(key)].reset(cert);
  return cert;
}

SignatureFacts failed(SignatureStatus s, std::string why) {
  SignatureFacts f;
  f.status = s;
  f.error = base::NewError(std::move(why));
  return f;
}

// The digests a signer may use: the set the Windows build's CNG checks.
const EVP_MD* digestOf(const std::string& oid) {
  switch (image::DigestAlgorithmOf(oid)) {
    case image::ImageDigestAlgorithm::kMd5: return EVP_md5();
    case image::ImageDigestAlgorithm::kSha1: return EVP_sha1();
    case image::ImageDigestAlgorithm::kSha256: return EVP_sha256();
    case image::ImageDigestAlgorithm::kSha384: return EVP_sha384();
    case image::ImageDigestAlgorithm::kSha512: return EVP_sha512();
    case image::ImageDigestAlgorithm::kUnknown: break;
  }
  return nullptr;
}

// The store of the configured roots, made once for the process: the
// configuration is read once, so its roots never change.
X509_STORE* storeOf(const std::vector<std::string>& roots, base::Error& err) {
  static std::mutex mu;
  static std::vector<std::string> held;
  static storePtr store;
  std::lock_guard<std::mutex> lk(mu);
  if (store && held == roots) return store.get();
  storePtr s(X509_STORE_new());
  if (!s) {
    err = base::NewError("trust store: out of memory");
    return nullptr;
  }
  for (const std::string& der : roots) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) continue;  // no certificate: trusts nothing
    X509_STORE_add_cert(s.get(), cert);
    X509_free(cert);
  }
  store = std::move(s);
  held = roots;
  return store.get();
}

// Whether a timestamp token (DER) is one a configured root vouches for,
// made over this signer's signature: then its time is when the signature
// existed.
bool timestampHolds(std::span<const std::uint8_t> token, std::span<const std::uint8_t> signature, X509_STORE* store) {
  const unsigned char* p = token.data();
  pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
  std::unique_ptr<TS_VERIFY_CTX, freer<TS_VERIFY_CTX, TS_VERIFY_CTX_free>> ctx(TS_VERIFY_CTX_new());
  if (!p7 || !ctx || store == nullptr) return false;
  // The context frees what it is given.
  BIO* data = BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size()));
  if (data == nullptr || X509_STORE_up_ref(store) != 1) {
    BIO_free(data);
    return false;
  }
  TS_VERIFY_CTX_set_data(ctx.get(), data);
  TS_VERIFY_CTX_set_store(ctx.get(), store);
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_SIGNATURE | TS_VFY_DATA);
  return TS_RESP_verify_token(ctx.get(), p7.get()) == 1;
}

SignatureTrust trustOf(X509* signer, STACK_OF(X509) * carried, const std::optional<TimePoint>& at,
                       const std::vector<std::string>& roots, base::Error& err) {
  if (roots.empty()) return SignatureTrust::kNotChecked;
  X509_STORE* store = storeOf(roots, err);
  if (store == nullptr) return SignatureTrust::kError;
  storeCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, signer, carried) != 1) {
    err = base::NewError("trust: cannot start the chain check");
    return SignatureTrust::kError;
  }
  if (at) X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), static_cast<time_t>(at->sec));
  if (X509_verify_cert(ctx.get()) == 1) return SignatureTrust::kTrusted;
  const int code = X509_STORE_CTX_get_error(ctx.get());
  err = base::NewError(std::string("trust: ") + X509_verify_cert_error_string(code));
  if (code == X509_V_ERR_CERT_HAS_EXPIRED || code == X509_V_ERR_CERT_NOT_YET_VALID) return SignatureTrust::kExpired;
  return SignatureTrust::kUntrusted;
}

}  // namespace

bool TrustStoreUsed() { return true; }

SignatureFacts CheckSigner(const image::SignedData& sd,
                           std::span<const std::uint8_t> signedContent, const std::vector<std::string>& trustRoots) {
  posix::StartCrypto();
  // The same parts of the SignedData the Windows build checks, as the
  // image layer read them: the verdict cannot depend on a decoder's own
  // reading (a re-encoding of the signed attributes, say).
  const EVP_MD* md = digestOf(sd.digestOid);
  if (md == nullptr) return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's digest algorithm unknown");
  // Only the keys both builds check (RSA, ECDSA on the NIST curves): one
  // libcrypto would also take (DSA, RSA-PSS) is unsupported on both.
  auto [kind, kerr] = image::ReadPublicKey(sd.certificates[sd.signer].publicKeyInfo);
  if (kerr) return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's key unreadable");
  if (kind.kind == image::PublicKey::Kind::kUnknown) {
    return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's key algorithm " + kind.algorithm + " not checked");
  }
  // The certificates carried, for the chain; the signer's holds its key
  // (decoded once, with the certificate).
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> carried(
      sk_X509_new_null(), [](STACK_OF(X509) * st) { sk_X509_pop_free(st, X509_free); });
  if (!carried) return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: out of memory");
  X509* signer = nullptr;
  for (std::size_t i = 0; i < sd.certificates.size(); ++i) {
    X509* cert = decodeCertificate(sd.certificates[i].der);
    if (cert == nullptr) continue;  // one libcrypto cannot read: no link of the chain
    if (sk_X509_push(carried.get(), cert) <= 0) {
      X509_free(cert);
      continue;
    }
    if (i == sd.signer) signer = cert;
  }
  EVP_PKEY* key = signer == nullptr ? nullptr : X509_get0_pubkey(signer);
  if (key == nullptr) return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's key unreadable");
  // The signed attributes name the digest of the image content...
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (EVP_Digest(signedContent.data(), signedContent.size(), digest, &digestLen, md, nullptr) != 1) {
    return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's digest algorithm unavailable");
  }
  if (sd.messageDigest.size() != digestLen || CRYPTO_memcmp(sd.messageDigest.data(), digest, digestLen) != 0) {
    return failed(SignatureStatus::kBadSignature, "signature: message digest differs from the signed content's");
  }
  // ...and the signer's signature covers the attributes, as a SET.
  mdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) {
    return failed(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's key algorithm not checked");
  }
  const int ok = EVP_DigestVerify(ctx.get(), sd.signature.data(), sd.signature.size(), sd.signedAttributes.data(),
                                  sd.signedAttributes.size());
  if (ok != 1) return failed(SignatureStatus::kBadSignature, "signature: the signer's signature does not verify");

  SignatureFacts f;
  f.status = SignatureStatus::kSigned;
  if (trustRoots.empty()) {
    f.trust = SignatureTrust::kNotChecked;
    return f;
  }
  base::Error terr;
  // The chain is checked at the time of an RFC 3161 timestamp whose own
  // signature chains to a configured root; at the present otherwise.
  const std::optional<std::int64_t> at = image::TimestampTokenTime(sd.timestampToken);
  std::optional<TimePoint> checkAt;
  if (at && timestampHolds(sd.timestampToken, sd.signature, storeOf(trustRoots, terr))) checkAt = TimePoint{*at, 0};
  f.trust = trustOf(signer, carried.get(), checkAt, trustRoots, terr);
  if (f.trust == SignatureTrust::kError) f.error = terr;
  return f;
}

}  // namespace os

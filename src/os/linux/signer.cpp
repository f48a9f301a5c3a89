// The signer of an image's PKCS #7 SignedData, checked with libcrypto.
// The library is started without its configuration file, so nothing on the
// endpoint (openssl.cnf, provider modules) changes what is checked, and
// nothing here opens a file or a socket: the chain is built from the
// configured roots and the certificates the signature carries.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <memory>
#include <mutex>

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
using bnPtr = std::unique_ptr<BIGNUM, freer<BIGNUM, BN_free>>;

SignatureFacts failed(SignatureStatus s, std::string why) {
  SignatureFacts f;
  f.status = s;
  f.error = base::NewError(std::move(why));
  return f;
}

// Short names of the attribute types names usually hold; others by their
// dotted identifier.
std::string attributeName(const ASN1_OBJECT* obj) {
  switch (OBJ_obj2nid(obj)) {
    case NID_commonName: return "CN";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_countryName: return "C";
    case NID_localityName: return "L";
    case NID_stateOrProvinceName: return "ST";
    case NID_streetAddress: return "STREET";
    case NID_pkcs9_emailAddress: return "E";
    case NID_serialNumber: return "SERIALNUMBER";
    default: break;
  }
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buf ? std::string(buf, static_cast<std::size_t>(n)) : "?";
}

// "CN=Signer, O=Example": the name's parts in the certificate's order; a
// value holding a comma, quote or plus sign is quoted, quotes doubled.
std::string nameText(const X509_NAME* name) {
  std::string out;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    std::string value = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n)) : "";
    OPENSSL_free(utf8);
    if (value.find_first_of(",\"+") != std::string::npos) {
      std::string q = "\"";
      for (char c : value) q += c == '"' ? std::string("\"\"") : std::string(1, c);
      value = q + "\"";
    }
    if (!out.empty()) out += ", ";
    out += attributeName(X509_NAME_ENTRY_get_object(e)) + "=" + value;
  }
  return out;
}

std::string serialText(const ASN1_INTEGER* serial) {
  bnPtr bn(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!bn) return {};
  char* hex = BN_bn2hex(bn.get());
  if (hex == nullptr) return {};
  std::string out(hex);
  OPENSSL_free(hex);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  // BN writes whole bytes: "0a" for 10; a serial is a number.
  const std::size_t first = out.find_first_not_of('0', out[0] == '-' ? 1 : 0);
  if (first == std::string::npos) return "0";
  return (out[0] == '-' ? "-" : "") + out.substr(first);
}

std::optional<TimePoint> timeOf(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return TimePoint{static_cast<std::int64_t>(timegm(&tm)), 0};
}

// The DER of an attribute's first value, when it is a SEQUENCE.
std::span<const std::uint8_t> sequenceValue(STACK_OF(X509_ATTRIBUTE) * attrs, const char* oid) {
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
    char buf[64];
    if (OBJ_obj2txt(buf, sizeof buf, X509_ATTRIBUTE_get0_object(a), 1) <= 0 || std::string_view(buf) != oid) continue;
    const ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(a, 0);
    if (v == nullptr || v->type != V_ASN1_SEQUENCE) return {};
    return {v->value.sequence->data, static_cast<std::size_t>(v->value.sequence->length)};
  }
  return {};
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
bool timestampHolds(std::span<const std::uint8_t> token, const ASN1_OCTET_STRING* signature, X509_STORE* store) {
  const unsigned char* p = token.data();
  pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
  std::unique_ptr<TS_VERIFY_CTX, freer<TS_VERIFY_CTX, TS_VERIFY_CTX_free>> ctx(TS_VERIFY_CTX_new());
  if (!p7 || !ctx || store == nullptr) return false;
  // The context frees what it is given.
  BIO* data = BIO_new_mem_buf(signature->data, signature->length);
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

bool SignaturesAvailable() { return true; }

SignatureFacts CheckSigner(std::span<const std::uint8_t> der, std::span<const std::uint8_t> signedContent,
                           const std::vector<std::string>& trustRoots) {
  posix::StartCrypto();
  const unsigned char* p = der.data();
  pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) {
    return failed(SignatureStatus::kMalformed, "signature: PKCS #7 SignedData unreadable");
  }
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) < 1) {
    return failed(SignatureStatus::kMalformed, "signature: no signer");
  }
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  STACK_OF(X509)* carried = p7->d.sign->cert;
  X509* signer = si->issuer_and_serial == nullptr ? nullptr
                 : X509_find_by_issuer_and_serial(carried, si->issuer_and_serial->issuer,
                                                  si->issuer_and_serial->serial);
  if (signer == nullptr) return failed(SignatureStatus::kMalformed, "signature: the signer's certificate is missing");

  SignatureFacts f;
  f.subject = nameText(X509_get_subject_name(signer));
  f.issuer = nameText(X509_get_issuer_name(signer));
  f.serial = serialText(X509_get0_serialNumber(signer));
  f.notBefore = timeOf(X509_get0_notBefore(signer));
  f.notAfter = timeOf(X509_get0_notAfter(signer));
  f.programName = image::ProgramNameOf(sequenceValue(si->auth_attr, "1.3.6.1.4.1.311.2.1.12"));

  auto fail = [&f](SignatureStatus s, std::string why) {
    f.status = s;
    f.error = base::NewError(std::move(why));
    return f;
  };
  const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
  EVP_PKEY* key = X509_get0_pubkey(signer);
  if (md == nullptr) return fail(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's digest algorithm unknown");
  if (key == nullptr) return fail(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's key unreadable");
  if (sk_X509_ATTRIBUTE_num(si->auth_attr) < 1) {
    return fail(SignatureStatus::kMalformed, "signature: no authenticated attributes");
  }
  // The signed attributes name the digest of the image content...
  ASN1_OCTET_STRING* claimed = PKCS7_digest_from_attributes(si->auth_attr);
  if (claimed == nullptr) return fail(SignatureStatus::kMalformed, "signature: no message digest attribute");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (EVP_Digest(signedContent.data(), signedContent.size(), digest, &digestLen, md, nullptr) != 1) {
    return fail(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's digest algorithm unavailable");
  }
  if (static_cast<unsigned>(claimed->length) != digestLen || CRYPTO_memcmp(claimed->data, digest, digestLen) != 0) {
    return fail(SignatureStatus::kBadSignature, "signature: message digest differs from the signed content's");
  }
  // ...and the signer's signature covers the attributes, as a SET.
  unsigned char* attrs = nullptr;
  const int attrsLen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs,
                                     ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (attrsLen <= 0) return fail(SignatureStatus::kMalformed, "signature: authenticated attributes unreadable");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> attrsHeld(attrs, [](unsigned char* q) { OPENSSL_free(q); });
  mdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) {
    return fail(SignatureStatus::kUnsupportedAlgorithm, "signature: signer's key algorithm not checked");
  }
  const int ok = EVP_DigestVerify(ctx.get(), si->enc_digest->data, static_cast<std::size_t>(si->enc_digest->length),
                                  attrs, static_cast<std::size_t>(attrsLen));
  if (ok != 1) return fail(SignatureStatus::kBadSignature, "signature: the signer's signature does not verify");

  f.status = SignatureStatus::kSigned;
  // The time a timestamp or countersignature gives is reported. The chain
  // is checked at the time of an RFC 3161 timestamp whose own signature
  // chains to a configured root; at the present otherwise.
  const std::span<const std::uint8_t> token = sequenceValue(si->unauth_attr, "1.3.6.1.4.1.311.3.3.1");
  std::optional<std::int64_t> at = image::TimestampTokenTime(token);
  std::optional<TimePoint> checkAt;
  base::Error terr;
  if (at && !trustRoots.empty() && timestampHolds(token, si->enc_digest, storeOf(trustRoots, terr))) {
    checkAt = TimePoint{*at, 0};
  }
  if (!at) at = image::CountersignatureTime(sequenceValue(si->unauth_attr, "1.2.840.113549.1.9.6"));
  if (at) f.signingTime = TimePoint{*at, 0};
  f.trust = trustOf(signer, carried, checkAt, trustRoots, terr);
  if (f.trust == SignatureTrust::kError) f.error = terr;
  return f;
}

}  // namespace os

// Digests through libcrypto's digest functions. They run the same
// processor-specific code as the higher-level EVP interface (SHA extensions,
// AVX2), without its provider machinery, which would read the system's
// OpenSSL configuration and load modules at run time and pull most of the
// library into the static executable.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "os/digest.h"
#include "os/linux/crypto_start.h"

namespace os {
namespace {

class cryptoDigester final : public Digester {
 public:
  explicit cryptoDigester(DigestSet set) : set_(set) { posix::StartCrypto(); }

  base::Error Begin() override {
    bool ok = true;
    if (has(DigestAlgorithm::kSha256)) ok &= SHA256_Init(&sha256_) == 1;
    if (has(DigestAlgorithm::kSha1)) ok &= SHA1_Init(&sha1_) == 1;
    if (has(DigestAlgorithm::kMd5)) ok &= MD5_Init(&md5_) == 1;
    started_ = ok;
    return ok ? nullptr : base::NewError("digest: cannot start");
  }

  base::Error Update(std::span<const std::uint8_t> data) override {
    if (!started_) return base::NewError("digest: update without a started input");
    bool ok = true;
    if (has(DigestAlgorithm::kSha256)) ok &= SHA256_Update(&sha256_, data.data(), data.size()) == 1;
    if (has(DigestAlgorithm::kSha1)) ok &= SHA1_Update(&sha1_, data.data(), data.size()) == 1;
    if (has(DigestAlgorithm::kMd5)) ok &= MD5_Update(&md5_, data.data(), data.size()) == 1;
    if (!ok) started_ = false;
    return ok ? nullptr : base::NewError("digest: cannot update");
  }

  base::Result<DigestTexts> Finish() override {
    if (!started_) return {DigestTexts{}, base::NewError("digest: finish without a started input")};
    started_ = false;
    DigestTexts out;
    unsigned char md[SHA256_DIGEST_LENGTH];
    bool ok = true;
    if (has(DigestAlgorithm::kSha256)) {
      ok &= SHA256_Final(md, &sha256_) == 1;
      out[index(DigestAlgorithm::kSha256)] = HexOf({md, SHA256_DIGEST_LENGTH});
    }
    if (has(DigestAlgorithm::kSha1)) {
      ok &= SHA1_Final(md, &sha1_) == 1;
      out[index(DigestAlgorithm::kSha1)] = HexOf({md, SHA_DIGEST_LENGTH});
    }
    if (has(DigestAlgorithm::kMd5)) {
      ok &= MD5_Final(md, &md5_) == 1;
      out[index(DigestAlgorithm::kMd5)] = HexOf({md, MD5_DIGEST_LENGTH});
    }
    if (!ok) return {DigestTexts{}, base::NewError("digest: cannot finish")};
    return out;
  }

 private:
  static std::size_t index(DigestAlgorithm a) { return static_cast<std::size_t>(a); }
  bool has(DigestAlgorithm a) const { return (set_ & DigestBit(a)) != 0; }

  DigestSet set_;
  SHA256_CTX sha256_{};
  SHA_CTX sha1_{};
  MD5_CTX md5_{};
  // Begin succeeded and no Finish or failure since.
  bool started_ = false;
};

}  // namespace

// libcrypto's digest functions need nothing opened; a trial of each on an
// empty input tells whether they work at all.
base::Error OpenDigests(DigestSet set) {
  for (DigestAlgorithm a : kAllDigests) {
    if ((set & DigestBit(a)) == 0) continue;
    cryptoDigester d(DigestBit(a));
    bool ok = !d.Begin();
    if (ok) ok = d.Finish().ok();
    if (!ok) {
      return base::NewError("hash algorithm \"" + std::string(DigestName(a)) + "\" is refused by the system");
    }
  }
  return nullptr;
}

base::Result<std::unique_ptr<Digester>> NewDigester(DigestSet set) {
  return std::unique_ptr<Digester>(std::make_unique<cryptoDigester>(set));
}

}  // namespace os

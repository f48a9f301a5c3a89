#pragma once
// The embedded code signature of an executable image: its integrity, from
// the file's bytes (image/code_signature.h for the layout, the system's
// cryptography for the digests and the signer's signature), and the
// signer's trust.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "image/signed_data.h"
#include "os/content.h"
#include "os/time.h"

namespace os {

enum class SignatureStatus {
  kNotImage,               // no PE image: no signature member at all
  kSigned,                 // the signer's signature and the image hash both hold
  kUnsigned,               // no certificate table
  kBadDigest,              // the file's image hash is not the signed one
  kBadSignature,           // the signer's signature does not verify
  kMalformed,              // the table or the signature cannot be read
  kUnsupportedAlgorithm,   // a digest or key algorithm this build does not check
  kUnreadable,             // the file could not be read (the reason is logged)
  kChanged,                // the file moved from the state its entry reports, or during the read
};

enum class SignatureTrust {
  kNone,        // not written: the signature does not hold
  kTrusted,     // the signer chains to a configured root, valid at the signing time
  kUntrusted,   // it does not
  kExpired,     // it would, but the signer's certificate was out of its validity then
  kRevoked,     // the system's cached revocation data revokes it (Windows)
  kDistrusted,  // the system distrusts it explicitly (Windows)
  kNotChecked,  // no trust store configured
  kError,       // the check itself failed (the reason is logged)
};

// Names as the reply spells them; empty for kNotImage and kNone.
std::string_view SignatureStatusName(SignatureStatus s);
std::string_view SignatureTrustName(SignatureTrust t);

// What the check found out; details are empty where the signature did not
// give them.
struct SignatureFacts {
  SignatureStatus status = SignatureStatus::kNotImage;
  SignatureTrust trust = SignatureTrust::kNone;
  std::string subject, issuer;  // "CN=..., O=...", in the certificate's order
  std::string serial;           // lower-case hex
  std::string programName;
  std::string digestAlgorithm;  // of the image hash: "sha256", "sha1", or an identifier
  std::optional<TimePoint> signingTime, notBefore, notAfter;
  // Signed in a system catalog rather than in the file (Windows): its path.
  std::string catalog;
  base::Error error;  // why: malformed, unsupported, unreadable or a trust error
};

// Whether this build checks trust against a configured store of roots
// (Linux); Windows asks the system instead.
bool TrustStoreUsed();

// The headers are read from this much of the file's start; every image a
// linker writes has them in its first few KiB.
inline constexpr std::size_t kSignatureHeadBytes = 64 * 1024;

// The signature check of one file at a time, fed the file's bytes in order
// by a reader that may be reading them for other ends too (the content
// digests): the file is read once. The certificate table is read ahead,
// out of order, once the headers give its place, so that only the image
// hash the signature names is computed, and none when the verdict is
// already known; content that cannot read out of order gets both usual
// ones, and the table as the bytes come. Not shared between threads; one
// serves many files in turn, keeping its digesters.
class SignatureCheck {
 public:
  // trustRoots: DER certificates; empty: trust is not checked. Outlives
  // the check.
  explicit SignatureCheck(const std::vector<std::string>& trustRoots);
  ~SignatureCheck();
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  // A new file of size bytes, from its first min(size, kSignatureHeadBytes)
  // bytes.
  void Start(FileContent& content, std::uint64_t size, std::span<const std::uint8_t> head);
  // Whether the verdict still needs the bytes after the head.
  bool WantsRest() const { return wantsRest_; }
  // The file's bytes from off on, in order, after the head.
  void Feed(std::uint64_t off, std::span<const std::uint8_t> bytes);
  // The facts, once every byte was fed (or none is wanted); trust is asked
  // of content, the file's open handle.
  SignatureFacts Finish(FileContent& content);

 private:
  struct file;
  const std::vector<std::string>& roots_;
  std::unique_ptr<file> f_;
  bool wantsRest_ = false;
};

// Reads a file's content once, from its start, and checks its embedded
// signature (SignatureCheck on its own). trustRoots: DER certificates;
// empty: trust is not checked.
SignatureFacts CheckSignature(FileContent& content, const std::vector<std::string>& trustRoots);

// The details of a signature read by image::ReadSignedData, the same on
// every build: the signer's names, serial, validity, program name, and the
// signing time of its timestamp token or countersignature.
SignatureFacts SignerDetails(const image::SignedData& sd);

// Facts that are only a status (and why).
SignatureFacts SignatureWithStatus(SignatureStatus status, base::Error err = nullptr);

// The system's part, for a signature found in an image and read by
// image::ReadSignedData: whether the signer's signature holds over
// signedContent (status kSigned, kBadSignature, kMalformed or
// kUnsupportedAlgorithm, with error saying why) and, when it does, its
// trust. The details and the image hash are the caller's.
SignatureFacts CheckSigner(const image::SignedData& sd, std::span<const std::uint8_t> signedContent,
                           const std::vector<std::string>& trustRoots);

}  // namespace os

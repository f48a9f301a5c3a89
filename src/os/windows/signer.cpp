// This build does not check signatures yet: the configuration refuses to
// turn them on (SignaturesAvailable), so CheckSigner is never reached.
#include "os/signature.h"

namespace os {

bool SignaturesAvailable() { return false; }

SignatureFacts CheckSigner(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                           const std::vector<std::string>&) {
  SignatureFacts f;
  f.status = SignatureStatus::kUnsupportedAlgorithm;
  f.error = base::NewError("signatures are not checked on this build");
  return f;
}

}  // namespace os

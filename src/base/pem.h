#pragma once
// The certificates of a PEM text (a file of trusted roots): the DER bytes of
// every "CERTIFICATE" block, in file order. Other blocks (keys, parameters)
// and text between blocks are skipped, as the usual bundle files hold
// comments and labels between them.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

// The DER bytes of each certificate block; an error when a block has no end
// line, its Base64 is broken, its bytes are no DER SEQUENCE that fills the
// block exactly, or there is no certificate at all.
Result<std::vector<std::string>> PemCertificates(std::string_view text);

}  // namespace base

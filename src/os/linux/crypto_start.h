// libcrypto's start, shared by the digests and the signature check.
#pragma once

namespace os::posix {

// Before any other use of the library. It starts without its configuration
// file (which OPENSSL_CONF or the build would name), and it learns the
// processor's features here: the static executable skips the library's own
// probe at process start (link/static_start.cpp), so code that does
// not call this runs the library's portable code, slower.
void StartCrypto();

}  // namespace os::posix

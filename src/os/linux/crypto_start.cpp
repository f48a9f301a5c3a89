#include "os/linux/crypto_start.h"

#include <openssl/crypto.h>

namespace os::posix {

void StartCrypto() {
  // Once per process; the library's own start runs its processor probe.
  static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)started;
}

}  // namespace os::posix

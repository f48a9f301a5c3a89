// Linked into the static executable only, with -Wl,--wrap=OPENSSL_cpuid_setup.
// libcrypto's archive puts a call of its processor probe into .init, so it
// runs at every process start: a dozen cpuid instructions, each a trap to
// the hypervisor on a virtual machine (a few microseconds each), whether or not the
// request hashes anything. The call that comes before any constructor can
// only be that one, and it is skipped; the library's own start
// (OPENSSL_init_crypto, see os/linux/crypto_start.h) makes the later call,
// which does the probe.

namespace {

bool constructorsRan = false;

// .init runs before the constructors of .init_array.
__attribute__((constructor)) void markConstructorsRan() { constructorsRan = true; }

}  // namespace

extern "C" void __real_OPENSSL_cpuid_setup();

extern "C" void __wrap_OPENSSL_cpuid_setup() {
  if (constructorsRan) __real_OPENSSL_cpuid_setup();
}

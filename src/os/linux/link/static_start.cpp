// What the static Linux executable runs, or does not run, before main.
// Linked into that executable only, with the --wrap options of
// src/CMakeLists.txt.

namespace {

bool constructorsRan = false;

// .init runs before the constructors of .init_array.
__attribute__((constructor)) void markConstructorsRan() { constructorsRan = true; }

}  // namespace

// libcrypto's archive puts a call of its processor probe into .init, so it
// runs at every process start: a dozen cpuid instructions, each a trap to
// the hypervisor on a virtual machine (a few microseconds each), whether or
// not the request hashes anything. The call that comes before any
// constructor can only be that one, and it is skipped; the library's own
// start (OPENSSL_init_crypto, see os/linux/crypto_start.h) makes the later
// call, which does the probe.
extern "C" void __real_OPENSSL_cpuid_setup();

extern "C" void __wrap_OPENSSL_cpuid_setup() {
  if (constructorsRan) __real_OPENSSL_cpuid_setup();
}

// The start-up file registers the program's whole .eh_frame with the
// unwinder, which then sorts all of its entries on the first unwind: about
// 5 ms for the call stack of an error reply. Registering nothing, the
// unwinder finds entries through the search table of .eh_frame_hdr instead.
extern "C" void __wrap___register_frame_info(const void*, void*) {}

extern "C" void* __wrap___deregister_frame_info(const void*) { return nullptr; }

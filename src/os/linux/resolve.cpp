// Address to function, file and line through GCC's libbacktrace, which reads
// the executable's own DWARF data. Set up on the first resolution only.
#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

#include "os/os.h"

#ifdef FSA_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace platform {
namespace {

std::string demangle(const char* name) {
  if (!name) return {};
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && out) {
    std::string s(out);
    std::free(out);
    return s;
  }
  std::free(out);
  return name;
}

#ifdef FSA_HAVE_LIBBACKTRACE
void onError(void*, const char*, int) {}

backtrace_state* state() {
  static backtrace_state* st = backtrace_create_state(nullptr, /*threaded=*/1, onError, nullptr);
  return st;
}

int onPcInfo(void* data, uintptr_t, const char* file, int line, const char* function) {
  auto* f = static_cast<Frame*>(data);
  if (function && f->function.empty()) f->function = demangle(function);
  if (file && f->file.empty()) {
    f->file = file;
    f->line = line;
  }
  return 1;  // the outermost inline frame is enough
}

void onSymInfo(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
  auto* f = static_cast<Frame*>(data);
  if (symname && f->function.empty()) f->function = demangle(symname);
}
#endif

}  // namespace

Frame ResolveFrame(void* pc) {
  Frame f;
#ifdef FSA_HAVE_LIBBACKTRACE
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (backtrace_state* st = state()) {
    // A return address points after the call; look up the call itself.
    uintptr_t addr = reinterpret_cast<uintptr_t>(pc) - 1;
    backtrace_pcinfo(st, addr, onPcInfo, onError, &f);
    if (f.function.empty()) backtrace_syminfo(st, addr, onSymInfo, onError, &f);
  }
#else
  (void)pc;
#endif
  if (f.function.empty()) f.function = "unknown";
  if (f.file.empty()) {
    f.file = "unknown";
    f.line = 0;
  }
  return f;
}

}  // namespace platform

// Call-stack capture through the unwinder of libgcc, which both the ELF and
// the mingw-w64 toolchains ship.
#include <unwind.h>

#include "os/stack.h"

namespace os {
namespace {
struct captureState {
  void** pcs;
  std::size_t max;
  std::size_t n;
  int skip;
};

_Unwind_Reason_Code onFrame(struct _Unwind_Context* ctx, void* arg) {
  auto* st = static_cast<captureState*>(arg);
  if (st->skip > 0) {
    --st->skip;
    return _URC_NO_REASON;
  }
  if (st->n >= st->max) return _URC_END_OF_STACK;
  _Unwind_Ptr pc = _Unwind_GetIP(ctx);
  if (pc == 0) return _URC_END_OF_STACK;
  st->pcs[st->n++] = reinterpret_cast<void*>(pc);
  return _URC_NO_REASON;
}
}  // namespace

__attribute__((noinline)) std::size_t CaptureStack(void** pcs, std::size_t max, int skip) {
  // +1 skips this function's own frame.
  captureState st{pcs, max, 0, skip + 1};
  _Unwind_Backtrace(onFrame, &st);
  return st.n;
}

}  // namespace os

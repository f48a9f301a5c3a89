#pragma once
// Call stacks of the calling thread, captured and resolved.
#include <cstddef>
#include <string>

namespace os {

// Records up to max return addresses of the calling thread, innermost first,
// skipping this function and `skip` more frames.
std::size_t CaptureStack(void** pcs, std::size_t max, int skip);
struct Frame {
  std::string function;  // "unknown" when unresolved
  std::string file;      // "unknown" when unresolved
  int line = 0;
};
Frame ResolveFrame(void* pc);

}  // namespace os

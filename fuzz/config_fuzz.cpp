// The configuration decoder over arbitrary bytes: never a crash, the same
// answer twice, printable error texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"

namespace {
bool printable(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  config::FileSystemPluginConfig a, b;
  base::Error e1 = config::DecodeConfigJSON(content, a);
  base::Error e2 = config::DecodeConfigJSON(content, b);
  if ((e1 == nullptr) != (e2 == nullptr)) __builtin_trap();
  if (e1) {
    if (e1->Error() != e2->Error() || !printable(e1->Error())) __builtin_trap();
    return 0;
  }
  if (a.PluginPath.Command != b.PluginPath.Command || a.AgentPath.Data != b.AgentPath.Data ||
      a.RequestTimeout != b.RequestTimeout || a.LogLevel != b.LogLevel || a.Hashes != b.Hashes ||
      a.HashMaxBytes != b.HashMaxBytes) {
    __builtin_trap();
  }
  // The hash settings read from whatever texts the file gave.
  base::Error h = config::ResolveHashSettings(a);
  if (h) {
    if (!printable(h.Text())) __builtin_trap();
  } else if (a.HashMaxBytesValue < 0 || a.HashAlgorithms > 7) {
    __builtin_trap();
  }
  return 0;
}

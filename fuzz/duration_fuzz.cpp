// Duration texts: never a crash; a parsed value survives a round trip through
// its nanosecond form; errors are printable and come with zero.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [d, err] = base::ParseDuration(text);
  if (err) {
    if (d != 0) __builtin_trap();
    for (char c : err->Error()) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) __builtin_trap();
    }
    return 0;
  }
  if (text.empty()) __builtin_trap();
  auto [again, err2] = base::ParseDuration(std::to_string(d) + "ns");
  if (err2 || again != d) __builtin_trap();
  return 0;
}

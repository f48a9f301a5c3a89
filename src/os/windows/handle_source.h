#pragma once
// An image's bytes through an open file handle, for the PE readers of the
// image layer (the version resource check, the program's own symbols).
#include <cstddef>
#include <cstdint>

#include "image/version_resource.h"
#include "os/windows/win.h"

namespace os::windows {

class HandleSource final : public image::Source {
 public:
  HandleSource(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t off, std::uint8_t* out, std::size_t n) override {
    while (n > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(off);
      at.OffsetHigh = static_cast<DWORD>(off >> 32);
      DWORD want = n > 0x100000 ? 0x100000 : static_cast<DWORD>(n), got = 0;
      if (!::ReadFile(h_, out, want, &got, &at) || got == 0) return false;
      out += got;
      n -= got;
      off += got;
    }
    return true;
  }

 private:
  HANDLE h_;
  std::uint64_t size_;
};

}  // namespace os::windows

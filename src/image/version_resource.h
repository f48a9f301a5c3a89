#pragma once
// A portable reader of the version resource (VS_VERSIONINFO) of PE images,
// giving the three operations of the system version service over an image's
// bytes: the size of the version buffer, its copy, and the lookup of a value.
// The image is outside input: every offset, size and count read from it is
// checked before use, and only the headers, the resource directories and the
// version block are read, never the whole file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace image {

// Random access to the bytes of an image.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills out with the n bytes at off; false unless all of them were read.
  virtual bool ReadAt(std::uint64_t off, std::uint8_t* out, std::size_t n) = 0;
};

// An image held in memory (tests, fuzzing).
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t off, std::uint8_t* out, std::size_t n) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Where the version block lies in the image.
struct BlockLocation {
  std::uint64_t offset = 0;  // file offset
  std::uint32_t size = 0;    // the block's own length, capped by the resource's size
};

// Finds the version block: resource type 16, the name with ID 1 (no other
// name), the language 0x0000, else 0x0409, else 0x0009, else the first.
// An error when the image is not PE, has no such resource, or any structure
// on the way is out of bounds.
base::Result<BlockLocation> LocateVersionBlock(Source& src);

// Size of the buffer for the version information of an image; 0 when it has
// none. Like the system service, it is twice the block plus four bytes: the
// room beyond the block is zero, so a value whose count runs past the end of
// its node still ends inside the buffer.
std::uint32_t VersionInfoSize(Source& src);

// Copies the version block into buf (at most buf.size() bytes) and zeroes the
// rest of buf. An error when the image has no version block or buf is empty.
base::Error VersionInfo(Source& src, std::span<std::uint8_t> buf);

// A value found in a version block.
struct VersionValue {
  const std::uint8_t* data = nullptr;  // inside the block
  // As stored: bytes for binary values, UTF-16 units for text values.
  std::uint32_t length = 0;
};

// Looks a value up in a version block by its sub-block path, such as
// "\StringFileInfo\040904b0\ProductVersion" or "\" for the fixed part. Keys are
// compared without regard to letter case; the first match wins; a node of
// length 0 ends the search among its siblings. The value's length
// ("\VarFileInfo\Translation" counts bytes) is not checked against the
// block: the caller checks it. An error when the block is unreadable or has
// no such value.
base::Result<VersionValue> QueryValue(std::span<const std::uint8_t> block, std::u16string_view subBlock);

}  // namespace image

#pragma once
// The headers and section table of a PE image, read in one place for every
// reader of PE files: the version resource (version_resource.cpp), its check
// before the system's version service walks it (version_check.cpp), the
// exports of loaded modules (pe_exports.cpp) and the program's own symbols
// and line tables (os/windows/resolve.cpp). The image
// is outside input: every offset, size and count is checked before use.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_reader.h"
#include "base/error.h"
#include "image/image_layout.h"
#include "image/version_resource.h"

namespace image {

// Where the bytes at an RVA lie in the file.
struct FileSpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // bytes from there on that the file backs in the same section
};

class PeImage {
 public:
  // Reads the headers and the section table; an error when this is not a
  // PE image (a known optional header format) or they lie outside the file.
  static base::Result<PeImage> Open(Source& src);
  PeImage() = default;  // no image: the place of one that could not be read

  const FileHeader& File() const { return file_; }
  std::uint64_t ImageBase() const { return imageBase_; }
  // The bytes the image takes once mapped.
  std::uint32_t SizeOfImage() const { return sizeOfImage_; }
  bool IsPe32Plus() const { return layout_ != nullptr && layout_->magic == kPe32Plus.magic; }
  const std::vector<SectionHeader>& Sections() const { return sections_; }

  // The data directory entry at index; an error when the header has none.
  base::Result<DataDirectory> Directory(std::uint32_t index);
  // The file offset of the data directory entry at index; an error when the
  // header has none.
  base::Result<std::uint64_t> DirectoryOffset(std::uint32_t index) const;
  // The file offset of the optional header.
  std::uint64_t OptionalHeaderOffset() const { return optionalHeader_; }
  std::uint64_t FileSize() const { return size_; }

  // Where the bytes at an RVA lie in the file: in the first section that
  // holds the RVA, or in the headers (mapped as they lie in the file). An
  // error when the RVA is in no section's file data, or past the file.
  base::Result<FileSpan> SpanOf(std::uint64_t rva) const;

  // The n bytes at a file offset (n at most 4 KiB), valid until the next
  // read; a failed reader unless the file holds them all. Headers, section
  // table and resource directories are small and mostly close together, so
  // reads go through a window of 4 KiB: a file costs a few reads instead of
  // one per field.
  base::ByteReader At(std::uint64_t off, std::size_t n);
  // The n bytes at an RVA, as At; a failed reader unless the file backs
  // them all in one section.
  base::ByteReader AtRva(std::uint64_t rva, std::size_t n);
  // The buf.size() bytes at a file offset copied into buf (any size); a
  // failed reader unless the file holds them all.
  base::ByteReader Copy(std::uint64_t off, std::span<std::uint8_t> buf);

  Source& source() const { return *src_; }

 private:
  explicit PeImage(Source& src) : src_(&src), size_(src.Size()) {}

  Source* src_ = nullptr;
  std::uint64_t size_ = 0;
  FileHeader file_{};
  const OptionalHeaderLayout* layout_ = nullptr;
  std::uint64_t optionalHeader_ = 0;  // file offset
  std::uint32_t headersSize_ = 0;
  std::uint32_t sizeOfImage_ = 0;
  std::uint32_t directoryCount_ = 0;
  std::uint64_t imageBase_ = 0;
  std::vector<SectionHeader> sections_;
  std::vector<std::uint8_t> win_;
  std::uint64_t winOff_ = 0;
  std::size_t winLen_ = 0;
};

}  // namespace image

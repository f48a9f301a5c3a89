#include "image/pe_image.h"

#include <algorithm>

namespace image {
namespace {
constexpr std::size_t kWindow = 4096;
base::Error notPe(const char* what) { return base::NewError(std::string("not a PE image: ") + what); }
}  // namespace

base::Result<PeImage> PeImage::Open(Source& src) {
  PeImage img(src);
  base::ByteReader dos = img.At(0, DosHeader::kSize);
  if (dos.u16() != DosHeader::kMagic) return notPe("no MS-DOS header");
  dos.seek(DosHeader::kNewHeaderOffset);
  const std::uint64_t peOff = dos.u32();
  if (!dos.ok()) return notPe("no MS-DOS header");

  base::ByteReader hdr = img.At(peOff, kPeSignatureSize + FileHeader::kSize);
  if (hdr.u32() != kPeSignature) return notPe("no signature");
  img.file_ = FileHeader::Read(hdr);
  if (!hdr.ok()) return notPe("no file header");

  img.optionalHeader_ = peOff + kPeSignatureSize + FileHeader::kSize;
  img.layout_ = OptionalHeader::LayoutOf(img.At(img.optionalHeader_, sizeof(std::uint16_t)).u16());
  if (img.layout_ == nullptr) return notPe("unknown optional header");
  // Everything before the data directories.
  base::ByteReader o = img.At(img.optionalHeader_, img.layout_->dataDirectories);
  o.seek(img.layout_->imageBase);
  img.imageBase_ = o.fixed(img.layout_->imageBaseSize);
  o.seek(OptionalHeader::kSizeOfImageOffset);
  img.sizeOfImage_ = o.u32();
  o.seek(OptionalHeader::kSizeOfHeadersOffset);
  img.headersSize_ = o.u32();
  o.seek(img.layout_->numberOfRvaAndSizes);
  img.directoryCount_ = o.u32();
  if (!o.ok()) return notPe("optional header cut short");

  const std::uint64_t table = img.optionalHeader_ + img.file_.sizeOfOptionalHeader;
  const std::uint16_t nsec = img.file_.numberOfSections;
  if (table > img.size_ || std::uint64_t{nsec} * SectionHeader::kSize > img.size_ - table) {
    return notPe("section table outside the file");
  }
  img.sections_.reserve(nsec);
  for (std::uint16_t i = 0; i < nsec; ++i) {
    base::ByteReader s = img.At(table + std::uint64_t{i} * SectionHeader::kSize, SectionHeader::kSize);
    img.sections_.push_back(SectionHeader::Read(s));
    if (!s.ok()) return notPe("section table unreadable");
  }
  return img;
}

base::Result<std::uint64_t> PeImage::DirectoryOffset(std::uint32_t index) const {
  // The count is the header's word: the entry must also lie inside the
  // optional header it claims to be part of.
  const std::uint64_t rel = layout_ == nullptr ? 0 : layout_->dataDirectories + std::uint64_t{DataDirectory::kSize} * index;
  if (layout_ == nullptr || directoryCount_ <= index || rel + DataDirectory::kSize > file_.sizeOfOptionalHeader) {
    return base::NewError("no such data directory");
  }
  return optionalHeader_ + rel;
}

base::Result<DataDirectory> PeImage::Directory(std::uint32_t index) {
  if (directoryCount_ <= index) return base::NewError("no such data directory");
  base::ByteReader r =
      At(optionalHeader_ + layout_->dataDirectories + std::uint64_t{DataDirectory::kSize} * index, DataDirectory::kSize);
  const DataDirectory d = DataDirectory::Read(r);
  if (!r.ok()) return base::NewError("data directory outside the file");
  return d;
}

base::Result<FileSpan> PeImage::SpanOf(std::uint64_t rva) const {
  for (const SectionHeader& s : sections_) {
    const std::uint64_t extent = std::max(s.virtualSize, s.sizeOfRawData);
    if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
    const std::uint64_t delta = rva - s.virtualAddress;
    // Only in memory, not in the file.
    if (delta >= s.sizeOfRawData) return base::NewError("address not backed by the file");
    const std::uint64_t off = std::uint64_t{s.pointerToRawData} + delta;
    if (off > size_) return base::NewError("address past the end of the file");
    return FileSpan{off, std::min<std::uint64_t>(s.sizeOfRawData - delta, size_ - off)};
  }
  if (rva >= headersSize_ || rva >= size_) return base::NewError("address in no section");
  return FileSpan{rva, std::min<std::uint64_t>(headersSize_, size_) - rva};
}

base::ByteReader PeImage::At(std::uint64_t off, std::size_t n) {
  if (src_ == nullptr || off > size_ || n > size_ - off || n > kWindow) return base::ByteReader::Failed();
  if (off < winOff_ || off - winOff_ > winLen_ || n > winLen_ - (off - winOff_)) {
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - off));
    win_.resize(kWindow);
    winLen_ = 0;
    if (!src_->ReadAt(off, win_.data(), len)) return base::ByteReader::Failed();
    winOff_ = off;
    winLen_ = len;
  }
  return base::ByteReader(std::span<const std::uint8_t>(win_.data() + (off - winOff_), n));
}

base::ByteReader PeImage::AtRva(std::uint64_t rva, std::size_t n) {
  base::Result<FileSpan> at = SpanOf(rva);
  if (!at.ok() || n > at.value().size) return base::ByteReader::Failed();
  return At(at.value().offset, n);
}

base::ByteReader PeImage::Copy(std::uint64_t off, std::span<std::uint8_t> buf) {
  if (src_ == nullptr || off > size_ || buf.size() > size_ - off || !src_->ReadAt(off, buf.data(), buf.size())) {
    return base::ByteReader::Failed();
  }
  return base::ByteReader(buf);
}

}  // namespace image

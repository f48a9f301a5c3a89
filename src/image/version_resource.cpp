#include "image/version_resource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/byte_reader.h"
#include "image/image_layout.h"

namespace image {

bool MemorySource::ReadAt(std::uint64_t off, std::uint8_t* out, std::size_t n) {
  if (off > bytes_.size() || n > bytes_.size() - off) return false;
  if (n > 0) std::memcpy(out, bytes_.data() + off, n);
  return true;
}

namespace {

constexpr std::uint32_t kTypeVersion = 16;
constexpr std::uint32_t kHighBit = ResourceDirectoryEntry::kHighBit;
constexpr std::size_t kNodeHeader = VersionNodeHeader::kSize;
constexpr unsigned kNone = ~0u;

// Reads through a window of 4 KiB: headers, section table and resource
// directories are small and mostly close together, so a file costs a few
// reads instead of one per field.
class imageReader {
 public:
  explicit imageReader(Source& src) : src_(src), size_(src.Size()) {}

  std::uint64_t size() const { return size_; }

  // The n bytes at off (n at most the window), valid until the next call; a
  // failed reader unless the image holds them all.
  base::ByteReader at(std::uint64_t off, std::size_t n) {
    if (off > size_ || n > size_ - off || n > win_.size()) return base::ByteReader::Failed();
    if (off < winOff_ || off - winOff_ > winLen_ || n > winLen_ - (off - winOff_)) {
      std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(win_.size(), size_ - off));
      winLen_ = 0;
      if (!src_.ReadAt(off, win_.data(), len)) return base::ByteReader::Failed();
      winOff_ = off;
      winLen_ = len;
    }
    return base::ByteReader(std::span<const std::uint8_t>(win_.data() + (off - winOff_), n));
  }

 private:
  Source& src_;
  std::uint64_t size_;
  std::array<std::uint8_t, 4096> win_{};
  std::uint64_t winOff_ = 0;
  std::size_t winLen_ = 0;
};

struct section {
  std::uint32_t va, vsize, rawSize, rawPtr;
};

class image {
 public:
  explicit image(Source& src) : r_(src) {}

  // Reads the headers and the section table; false when this is not a PE
  // image with a resource directory.
  bool open() {
    base::ByteReader dos = r_.at(0, DosHeader::kSize);
    if (dos.u16() != DosHeader::kMagic) return false;
    dos.seek(DosHeader::kNewHeaderOffset);
    std::uint64_t peOff = dos.u32();
    if (!dos.ok()) return false;

    base::ByteReader hdr = r_.at(peOff, kPeSignatureSize + FileHeader::kSize);
    if (hdr.u32() != kPeSignature) return false;
    const FileHeader file = FileHeader::Read(hdr);
    if (!hdr.ok()) return false;

    std::uint64_t opt = peOff + kPeSignatureSize + FileHeader::kSize;
    const OptionalHeaderLayout* layout = OptionalHeader::LayoutOf(r_.at(opt, sizeof(std::uint16_t)).u16());
    if (layout == nullptr) return false;
    // Everything up to the resource directory's address, its first field.
    const std::size_t resourceEntry = layout->dataDirectories + DataDirectory::kSize * kResourceDirectory;
    base::ByteReader o = r_.at(opt, resourceEntry + sizeof(std::uint32_t));
    o.seek(OptionalHeader::kSizeOfHeadersOffset);
    headersSize_ = o.u32();
    o.seek(layout->numberOfRvaAndSizes);
    std::uint32_t count = o.u32();
    if (!o.ok() || count <= kResourceDirectory) return false;
    o.seek(resourceEntry);
    rsrc_ = o.u32();
    if (!o.ok() || rsrc_ == 0) return false;

    std::uint64_t table = opt + file.sizeOfOptionalHeader;
    const std::uint16_t nsec = file.numberOfSections;
    if (table > r_.size() || std::uint64_t{nsec} * SectionHeader::kSize > r_.size() - table) return false;
    sections_.reserve(nsec);
    for (std::uint16_t i = 0; i < nsec; ++i) {
      base::ByteReader s = r_.at(table + std::uint64_t{i} * SectionHeader::kSize, SectionHeader::kSize);
      const SectionHeader h = SectionHeader::Read(s);
      if (!s.ok()) return false;
      sections_.push_back({h.virtualAddress, h.virtualSize, h.sizeOfRawData, h.pointerToRawData});
    }
    return true;
  }

  // File offset of an RVA and how many bytes from there on the file backs
  // in the same section (or in the headers, which are mapped as they lie in
  // the file). The first section that holds the RVA counts. Each call walks
  // the section table once, so callers resolve a run of structures (such as
  // a directory's entries) with one call, never one call per element.
  bool spanOf(std::uint64_t rva, std::uint64_t& off, std::uint64_t& avail) const {
    for (const section& s : sections_) {
      std::uint64_t extent = std::max(s.vsize, s.rawSize);
      if (rva < s.va || rva - s.va >= extent) continue;
      std::uint64_t delta = rva - s.va;
      if (delta > s.rawSize) return false;  // past the data the file holds
      off = std::uint64_t{s.rawPtr} + delta;
      avail = s.rawSize - delta;
      return true;
    }
    if (rva >= headersSize_) return false;
    off = rva;
    avail = headersSize_ - rva;
    return true;
  }

  // File offset of the n bytes at an RVA; false unless all of them are
  // backed by the file.
  bool offsetOf(std::uint64_t rva, std::uint64_t n, std::uint64_t& off) const {
    std::uint64_t avail = 0;
    return spanOf(rva, off, avail) && n <= avail;
  }

  // The n bytes at an RVA (as imageReader::at); a failed reader unless all
  // of them are backed by the file.
  base::ByteReader atRva(std::uint64_t rva, std::size_t n) {
    std::uint64_t off = 0;
    return offsetOf(rva, n, off) ? r_.at(off, n) : base::ByteReader::Failed();
  }

  // The entry of a resource directory (at an offset from the resource root)
  // that rank likes best: the lowest rank wins, the first of equals, rank 0
  // at once; kNone never. Gives the entry's data word.
  template <class Rank>
  bool chooseEntry(std::uint32_t dirOff, Rank rank, std::uint32_t& data) {
    std::uint64_t off = 0, avail = 0;
    if (!spanOf(std::uint64_t{rsrc_} + dirOff, off, avail) || avail < ResourceDirectory::kSize) return false;
    base::ByteReader d = r_.at(off, ResourceDirectory::kSize);
    const ResourceDirectory dir = ResourceDirectory::Read(d);
    if (!d.ok()) return false;
    std::uint32_t n = std::uint32_t{dir.numberOfNamedEntries} + dir.numberOfIdEntries;
    unsigned best = kNone;
    for (std::uint32_t i = 0; i < n && best != 0; ++i) {
      std::uint64_t at = ResourceDirectory::kSize + std::uint64_t{i} * ResourceDirectoryEntry::kSize;
      if (at + ResourceDirectoryEntry::kSize > avail) return false;
      base::ByteReader e = r_.at(off + at, ResourceDirectoryEntry::kSize);
      const ResourceDirectoryEntry entry = ResourceDirectoryEntry::Read(e);
      if (!e.ok()) return false;
      unsigned r = rank(entry.name, i);
      if (r < best) {
        best = r;
        data = entry.offsetToData;
      }
    }
    return best != kNone;
  }

  std::uint32_t rsrc() const { return rsrc_; }

 private:
  imageReader r_;
  std::uint32_t headersSize_ = 0;
  std::uint32_t rsrc_ = 0;
  std::vector<section> sections_;
};

bool isId(std::uint32_t name, std::uint32_t id) { return (name & kHighBit) == 0 && (name & 0xFFFF) == id; }

// The entries of a resource directory hold either a sub-directory (high bit
// set) or a data entry, both as offsets from the resource root.
bool subDirectory(std::uint32_t data, std::uint32_t& off) {
  if ((data & kHighBit) == 0) return false;
  off = data & ~kHighBit;
  return true;
}

}  // namespace

bool LocateVersionBlock(Source& src, BlockLocation& loc) {
  image img(src);
  if (!img.open()) return false;

  std::uint32_t data = 0, dir = 0;
  auto byType = [](std::uint32_t name, std::uint32_t) { return isId(name, kTypeVersion) ? 0u : kNone; };
  if (!img.chooseEntry(0, byType, data) || !subDirectory(data, dir)) return false;

  // VS_VERSION_INFO alone, as the system's version service asks for it: a
  // version resource under another ID or a name is not the file's version.
  auto byName = [](std::uint32_t name, std::uint32_t) { return isId(name, 1) ? 0u : kNone; };
  if (!img.chooseEntry(dir, byName, data) || !subDirectory(data, dir)) return false;

  // The language a neutral lookup picks under an English user interface.
  auto byLanguage = [](std::uint32_t name, std::uint32_t i) {
    if (isId(name, 0x0000)) return 0u;
    if (isId(name, 0x0409)) return 1u;
    if (isId(name, 0x0009)) return 2u;
    return i == 0 ? 3u : kNone;
  };
  if (!img.chooseEntry(dir, byLanguage, data) || (data & kHighBit) != 0) return false;

  base::ByteReader e = img.atRva(std::uint64_t{img.rsrc()} + data, ResourceDataEntry::kSize);
  const ResourceDataEntry entry = ResourceDataEntry::Read(e);
  if (!e.ok()) return false;
  std::uint32_t blockRva = entry.offsetToData;
  std::uint32_t resSize = entry.size;
  if (resSize < kNodeHeader) return false;
  base::ByteReader root = img.atRva(blockRva, kNodeHeader);
  const std::uint16_t wLength = VersionNodeHeader::Read(root).length;
  if (!root.ok()) return false;
  std::uint32_t size = std::min<std::uint32_t>(resSize, wLength);
  if (size < kNodeHeader) return false;
  std::uint64_t off = 0;
  if (!img.offsetOf(blockRva, size, off)) return false;
  if (off > src.Size() || size > src.Size() - off) return false;  // a truncated file
  loc.offset = off;
  loc.size = size;
  return true;
}

std::uint32_t VersionInfoSize(Source& src) {
  BlockLocation loc;
  if (!LocateVersionBlock(src, loc)) return 0;
  return loc.size * 2 + 4;
}

bool VersionInfo(Source& src, std::span<std::uint8_t> buf) {
  if (buf.empty()) return false;
  BlockLocation loc;
  if (!LocateVersionBlock(src, loc)) return false;
  std::size_t n = std::min<std::size_t>(loc.size, buf.size());
  if (!src.ReadAt(loc.offset, buf.data(), n)) return false;
  std::fill(buf.begin() + static_cast<std::ptrdiff_t>(n), buf.end(), std::uint8_t{0});
  return true;
}

namespace {

struct node {
  std::size_t end = 0;        // one past the node, within its parent
  std::size_t keyOff = 0;     // first unit of the key
  std::size_t keyUnits = 0;   // units before the key's NUL
  std::size_t valueOff = 0;   // first byte of the value
  std::size_t childOff = 0;   // first child
  std::uint16_t valueLength = 0;
};

constexpr std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// Reads the node at off within [off, limit). False for a node of length 0,
// one too short for its header, or one whose key has no NUL inside it.
bool readNode(std::span<const std::uint8_t> b, std::size_t off, std::size_t limit, node& n) {
  if (off > limit || limit - off < kNodeHeader) return false;
  base::ByteReader parent = base::ByteReader(b).at(0, limit);
  parent.seek(off);
  const VersionNodeHeader h = VersionNodeHeader::Read(parent);
  if (!parent.ok() || h.length < kNodeHeader) return false;
  n.end = std::min<std::size_t>(off + h.length, limit);
  n.valueLength = h.valueLength;
  n.keyOff = off + kNodeHeader;
  // The key's NUL must lie inside the node.
  base::ByteReader key = base::ByteReader(b).at(n.keyOff, n.end - n.keyOff);
  while (key.u16() != 0) {
  }
  if (!key.ok()) return false;
  std::size_t nul = n.keyOff + key.pos() - 2;
  n.keyUnits = (nul - n.keyOff) / 2;
  n.valueOff = align4(nul + 2);
  std::size_t valueBytes = std::size_t{h.valueLength} * (h.type != 0 ? 2 : 1);
  n.childOff = align4(n.valueOff + valueBytes);
  return true;
}

char16_t foldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool keyEquals(std::span<const std::uint8_t> b, const node& n, std::u16string_view want) {
  if (n.keyUnits != want.size()) return false;
  base::ByteReader key = base::ByteReader(b).at(n.keyOff, 2 * n.keyUnits);
  for (char16_t w : want) {
    if (foldCase(static_cast<char16_t>(key.u16())) != foldCase(w)) return false;
  }
  return key.ok();
}

}  // namespace

bool QueryValue(std::span<const std::uint8_t> block, std::u16string_view subBlock, const std::uint8_t*& value,
                std::uint32_t& len) {
  node cur;
  if (!readNode(block, 0, block.size(), cur)) return false;
  std::size_t pos = 0;
  while (pos < subBlock.size()) {
    if (subBlock[pos] == u'\\') {
      ++pos;
      continue;
    }
    std::size_t stop = subBlock.find(u'\\', pos);
    if (stop == std::u16string_view::npos) stop = subBlock.size();
    std::u16string_view want = subBlock.substr(pos, stop - pos);
    pos = stop;

    bool found = false;
    std::size_t child = cur.childOff;
    while (child < cur.end && cur.end - child >= kNodeHeader) {
      base::ByteReader h = base::ByteReader(block).at(child, kNodeHeader);
      const std::uint16_t wLength = VersionNodeHeader::Read(h).length;
      if (wLength == 0) break;
      node n;
      if (readNode(block, child, cur.end, n) && keyEquals(block, n, want)) {
        cur = n;
        found = true;
        break;
      }
      child = align4(child + wLength);
    }
    if (!found) return false;
  }
  if (cur.valueOff > block.size()) return false;
  value = block.data() + cur.valueOff;
  len = cur.valueLength;
  return true;
}

}  // namespace image

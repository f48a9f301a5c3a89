#include "pe/version_resource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pe {

bool MemorySource::ReadAt(std::uint64_t off, std::uint8_t* out, std::size_t n) {
  if (off > bytes_.size() || n > bytes_.size() - off) return false;
  if (n > 0) std::memcpy(out, bytes_.data() + off, n);
  return true;
}

namespace {

constexpr std::uint16_t kMagicPE32 = 0x10B;
constexpr std::uint16_t kMagicPE32Plus = 0x20B;
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kTypeVersion = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kNodeHeader = 6;  // wLength, wValueLength, wType
constexpr unsigned kNone = ~0u;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads through a window of 4 KiB: headers, section table and resource
// directories are small and mostly close together, so a file costs a few
// reads instead of one per field.
class imageReader {
 public:
  explicit imageReader(Source& src) : src_(src), size_(src.Size()) {}

  std::uint64_t size() const { return size_; }

  bool read(std::uint64_t off, std::uint8_t* out, std::size_t n) {
    if (off > size_ || n > size_ - off) return false;
    if (off >= winOff_ && off - winOff_ <= winLen_ && n <= winLen_ - (off - winOff_)) {
      if (n > 0) std::memcpy(out, win_.data() + (off - winOff_), n);
      return true;
    }
    if (n > win_.size()) return src_.ReadAt(off, out, n);
    std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(win_.size(), size_ - off));
    winLen_ = 0;
    if (!src_.ReadAt(off, win_.data(), len)) return false;
    winOff_ = off;
    winLen_ = len;
    std::memcpy(out, win_.data(), n);
    return true;
  }
  bool u16(std::uint64_t off, std::uint16_t& v) {
    std::uint8_t b[2];
    if (!read(off, b, 2)) return false;
    v = le16(b);
    return true;
  }
  bool u32(std::uint64_t off, std::uint32_t& v) {
    std::uint8_t b[4];
    if (!read(off, b, 4)) return false;
    v = le32(b);
    return true;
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
    std::uint8_t dos[64];
    if (!r_.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    std::uint64_t peOff = le32(dos + 0x3C);
    std::uint8_t hdr[24];  // signature and file header
    if (!r_.read(peOff, hdr, sizeof hdr) || std::memcmp(hdr, "PE\0\0", 4) != 0) return false;
    std::uint16_t nsec = le16(hdr + 4 + 2);
    std::uint16_t optSize = le16(hdr + 4 + 16);
    std::uint64_t opt = peOff + sizeof hdr;
    std::uint16_t magic = 0;
    if (!r_.u16(opt, magic)) return false;
    std::uint64_t countOff, dirOff;
    if (magic == kMagicPE32) {
      countOff = 92;
      dirOff = 96;
    } else if (magic == kMagicPE32Plus) {
      countOff = 108;
      dirOff = 112;
    } else {
      return false;
    }
    std::uint32_t count = 0;
    if (!r_.u32(opt + 60, headersSize_) || !r_.u32(opt + countOff, count)) return false;
    if (count <= kResourceDirectory) return false;
    if (!r_.u32(opt + dirOff + 8 * kResourceDirectory, rsrc_) || rsrc_ == 0) return false;

    std::uint64_t table = opt + optSize;
    if (table > r_.size() || std::uint64_t{nsec} * 40 > r_.size() - table) return false;
    sections_.reserve(nsec);
    for (std::uint16_t i = 0; i < nsec; ++i) {
      std::uint8_t s[40];
      if (!r_.read(table + std::uint64_t{i} * 40, s, sizeof s)) return false;
      sections_.push_back({le32(s + 12), le32(s + 8), le32(s + 16), le32(s + 20)});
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

  bool readRva(std::uint64_t rva, std::uint8_t* out, std::size_t n) {
    std::uint64_t off = 0;
    return offsetOf(rva, n, off) && r_.read(off, out, n);
  }
  bool u16Rva(std::uint64_t rva, std::uint16_t& v) {
    std::uint8_t b[2];
    if (!readRva(rva, b, 2)) return false;
    v = le16(b);
    return true;
  }

  // The entry of a resource directory (at an offset from the resource root)
  // that rank likes best: the lowest rank wins, the first of equals, rank 0
  // at once; kNone never. Gives the entry's data word.
  template <class Rank>
  bool chooseEntry(std::uint32_t dirOff, Rank rank, std::uint32_t& data) {
    std::uint8_t hdr[16];
    std::uint64_t off = 0, avail = 0;
    if (!spanOf(std::uint64_t{rsrc_} + dirOff, off, avail) || avail < sizeof hdr || !r_.read(off, hdr, sizeof hdr))
      return false;
    std::uint32_t n = std::uint32_t{le16(hdr + 12)} + le16(hdr + 14);
    unsigned best = kNone;
    for (std::uint32_t i = 0; i < n && best != 0; ++i) {
      std::uint8_t e[8];
      std::uint64_t at = 16 + std::uint64_t{i} * 8;
      if (at + sizeof e > avail || !r_.read(off + at, e, sizeof e)) return false;
      unsigned r = rank(le32(e), i);
      if (r < best) {
        best = r;
        data = le32(e + 4);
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

  std::uint8_t entry[16];  // data RVA, size, code page, reserved
  if (!img.readRva(std::uint64_t{img.rsrc()} + data, entry, sizeof entry)) return false;
  std::uint32_t blockRva = le32(entry);
  std::uint32_t resSize = le32(entry + 4);
  std::uint16_t wLength = 0;
  if (resSize < kNodeHeader || !img.u16Rva(blockRva, wLength)) return false;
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
  std::uint16_t wLength = le16(b.data() + off);
  if (wLength < kNodeHeader) return false;
  n.end = std::min<std::size_t>(off + wLength, limit);
  n.valueLength = le16(b.data() + off + 2);
  std::uint16_t type = le16(b.data() + off + 4);
  n.keyOff = off + kNodeHeader;
  std::size_t p = n.keyOff;
  while (p + 2 <= n.end && le16(b.data() + p) != 0) p += 2;
  if (p + 2 > n.end) return false;
  n.keyUnits = (p - n.keyOff) / 2;
  n.valueOff = align4(p + 2);
  std::size_t valueBytes = std::size_t{n.valueLength} * (type != 0 ? 2 : 1);
  n.childOff = align4(n.valueOff + valueBytes);
  return true;
}

char16_t foldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool keyEquals(std::span<const std::uint8_t> b, const node& n, std::u16string_view want) {
  if (n.keyUnits != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    char16_t c = static_cast<char16_t>(le16(b.data() + n.keyOff + 2 * i));
    if (foldCase(c) != foldCase(want[i])) return false;
  }
  return true;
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
      std::uint16_t wLength = le16(block.data() + child);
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

}  // namespace pe

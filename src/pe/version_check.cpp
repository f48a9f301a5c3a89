#include "pe/version_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pe {
namespace {

constexpr std::uint32_t kTypeVersion = 16;
constexpr std::uint32_t kNameVersion = 1;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kDirHeader = 16;
constexpr std::size_t kDirEntry = 8;
constexpr std::size_t kDataEntry = 16;
constexpr std::size_t kNodeHeader = 6;  // wLength, wValueLength, wType
// A block's length is a 16-bit count: nothing beyond it is ever walked.
constexpr std::size_t kMaxBlock = 0xFFFF;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct section {
  std::uint32_t va, vsize, rawSize, rawPtr;
};

class checker {
 public:
  explicit checker(Source& src) : src_(src), size_(src.Size()) {}

  bool run() {
    if (!readHeaders()) return false;
    // The service reads the directories as offsets from the resource root
    // inside the one section that holds it: all of them must lie there.
    if (!spanOf(rsrc_, rootOff_, rootAvail_)) return false;
    bool any = false;
    std::vector<std::uint32_t> types, names;
    if (!entriesWithId(0, kTypeVersion, types)) return false;
    for (std::uint32_t type : types) {
      if (!entriesWithId(type, kNameVersion, names)) return false;
      for (std::uint32_t name : names) {
        if (!languagesSound(name)) return false;
        any = true;
      }
    }
    return any;
  }

 private:
  bool read(std::uint64_t off, std::uint8_t* out, std::size_t n) {
    if (off > size_ || n > size_ - off) return false;
    return src_.ReadAt(off, out, n);
  }

  bool readHeaders() {
    std::uint8_t dos[64];
    if (!read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const std::uint64_t peOff = le32(dos + 0x3C);
    std::uint8_t hdr[24];  // signature and file header
    if (!read(peOff, hdr, sizeof hdr) || std::memcmp(hdr, "PE\0\0", 4) != 0) return false;
    const std::uint16_t nsec = le16(hdr + 6);
    const std::uint16_t optSize = le16(hdr + 20);
    const std::uint64_t opt = peOff + sizeof hdr;
    std::uint8_t o[2];
    if (!read(opt, o, 2)) return false;
    std::uint64_t countOff = 0, dirOff = 0;
    if (le16(o) == 0x10B) {
      countOff = 92;
      dirOff = 96;
    } else if (le16(o) == 0x20B) {
      countOff = 108;
      dirOff = 112;
    } else {
      return false;
    }
    std::uint8_t b[8];
    if (!read(opt + 60, b, 4)) return false;
    headersSize_ = le32(b);
    if (!read(opt + countOff, b, 4) || le32(b) <= 2) return false;
    if (!read(opt + dirOff + 16, b, 8)) return false;
    rsrc_ = le32(b);
    if (rsrc_ == 0) return false;
    const std::uint64_t table = opt + optSize;
    if (table > size_ || std::uint64_t{nsec} * 40 > size_ - table) return false;
    sections_.clear();
    sections_.reserve(nsec);
    for (std::uint16_t i = 0; i < nsec; ++i) {
      std::uint8_t s[40];
      if (!read(table + std::uint64_t{i} * 40, s, sizeof s)) return false;
      sections_.push_back({le32(s + 12), le32(s + 8), le32(s + 16), le32(s + 20)});
    }
    return true;
  }

  // File offset of an RVA and how many bytes of the same section the file
  // backs from there (the headers count as mapped where they lie).
  bool spanOf(std::uint64_t rva, std::uint64_t& off, std::uint64_t& avail) const {
    for (const section& s : sections_) {
      const std::uint64_t extent = std::max(s.vsize, s.rawSize);
      if (rva < s.va || rva - s.va >= extent) continue;
      const std::uint64_t delta = rva - s.va;
      if (delta >= s.rawSize) return false;  // only in memory, not in the file
      off = std::uint64_t{s.rawPtr} + delta;
      avail = s.rawSize - delta;
      if (off > size_) return false;
      avail = std::min<std::uint64_t>(avail, size_ - off);
      return true;
    }
    if (rva >= headersSize_ || rva >= size_) return false;
    off = rva;
    avail = std::min<std::uint64_t>(headersSize_, size_) - rva;
    return true;
  }

  // n bytes at an offset from the resource root, inside the root's section.
  bool readDir(std::uint64_t at, std::uint8_t* out, std::size_t n) {
    if (at > rootAvail_ || n > rootAvail_ - at) return false;
    return read(rootOff_ + at, out, n);
  }

  // The entries of the directory at dirOff, sized only once they are known
  // to lie inside the section.
  bool readEntries(std::uint32_t dirOff, std::size_t count, std::vector<std::uint8_t>& out) {
    const std::uint64_t at = std::uint64_t{dirOff} + kDirHeader;
    const std::uint64_t n = std::uint64_t{count} * kDirEntry;
    if (at > rootAvail_ || n > rootAvail_ - at) return false;
    out.resize(static_cast<std::size_t>(n));
    return read(rootOff_ + at, out.data(), out.size());
  }

  // The sub-directories of the directory at dirOff whose entry has the ID
  // (the service searches the ID entries for it). Every entry of the
  // directory must lie inside the section; an entry with the ID must lead
  // to a sub-directory.
  bool entriesWithId(std::uint32_t dirOff, std::uint32_t id, std::vector<std::uint32_t>& out) {
    out.clear();
    std::uint8_t hdr[kDirHeader];
    if (!readDir(dirOff, hdr, sizeof hdr)) return false;
    const std::uint32_t named = le16(hdr + 12), ids = le16(hdr + 14);
    std::vector<std::uint8_t> entries;
    if (!readEntries(dirOff, std::size_t{named} + ids, entries)) return false;
    for (std::uint32_t i = named; i < named + ids; ++i) {
      const std::uint8_t* e = entries.data() + std::size_t{i} * kDirEntry;
      if ((le32(e) & 0xFFFF) != id) continue;
      const std::uint32_t data = le32(e + 4);
      if ((data & kHighBit) == 0) return false;
      out.push_back(data & ~kHighBit);
    }
    return true;
  }

  // Every language under a name: the service may pick any of them.
  bool languagesSound(std::uint32_t dirOff) {
    std::uint8_t hdr[kDirHeader];
    if (!readDir(dirOff, hdr, sizeof hdr)) return false;
    const std::size_t count = std::size_t{le16(hdr + 12)} + le16(hdr + 14);
    if (count == 0) return false;
    std::vector<std::uint8_t> entries;
    if (!readEntries(dirOff, count, entries)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t data = le32(entries.data() + i * kDirEntry + 4);
      if (data & kHighBit) return false;  // a directory where data belongs
      std::uint8_t entry[kDataEntry];     // data RVA, size, code page, reserved
      if (!readDir(data, entry, sizeof entry) || !blockSound(le32(entry), le32(entry + 4))) return false;
    }
    return true;
  }

  bool blockSound(std::uint32_t rva, std::uint32_t size) {
    std::uint64_t off = 0, avail = 0;
    if (size < kNodeHeader || !spanOf(rva, off, avail) || size > avail) return false;
    std::vector<std::uint8_t> b(std::min<std::size_t>(size, kMaxBlock));
    if (!read(off, b.data(), b.size())) return false;
    return nodesSound(b);
  }

  // The block's tree: each node at least a header long, inside its parent
  // (the root inside the data), its key terminated inside it. A node of
  // length 0 ends its siblings, as the service reads it.
  static bool nodesSound(const std::vector<std::uint8_t>& b) {
    const std::size_t rootLen = le16(b.data());
    if (rootLen < kNodeHeader || rootLen > b.size()) return false;
    struct pending {
      std::size_t off, end;
    };
    std::vector<pending> todo{{0, rootLen}};
    while (!todo.empty()) {
      const pending n = todo.back();
      todo.pop_back();
      const std::size_t valueLen = le16(b.data() + n.off + 2);
      const std::size_t type = le16(b.data() + n.off + 4);
      std::size_t p = n.off + kNodeHeader;
      while (p + 2 <= n.end && le16(b.data() + p) != 0) p += 2;
      if (p + 2 > n.end) return false;  // the key runs out of its node
      const std::size_t value = (p + 2 + 3) & ~std::size_t{3};
      std::size_t child = (value + valueLen * (type != 0 ? 2 : 1) + 3) & ~std::size_t{3};
      while (child < n.end) {
        if (n.end - child < 2) return false;
        const std::size_t len = le16(b.data() + child);
        if (len == 0) break;
        if (len < kNodeHeader || len > n.end - child) return false;
        todo.push_back({child, child + len});
        child = (child + len + 3) & ~std::size_t{3};
      }
    }
    return true;
  }

  Source& src_;
  std::uint64_t size_;
  std::uint32_t headersSize_ = 0;
  std::uint32_t rsrc_ = 0;
  std::uint64_t rootOff_ = 0, rootAvail_ = 0;
  std::vector<section> sections_;
};

}  // namespace

bool VersionResourceIsSound(Source& src) {
  return checker(src).run();
}

}  // namespace pe

/*
 * Walks the three levels of a PE resource tree (type, name, language) down to one data entry and
 * turns its address into a file offset and size. The size query and the copy both repeat that walk
 * from the Source, so no state is kept between them. The lookup works on the copied bytes alone:
 * it descends the nested nodes one path component at a time, each node bounded by its parent's
 * end. Numbers taken from the image are compared with the space left before they are used.
 */
#include "image/version_resource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/byte_reader.h"
#include "image/image_layout.h"
#include "image/pe_image.h"

namespace image {

bool MemorySource::ReadAt(std::uint64_t off, std::uint8_t* out, std::size_t n) {
  // The order matters: once off is known to be within the size, the unsigned subtraction cannot
  // wrap, whereas off + n could. With 10 bytes, off 8 and n 4, 4 > 2 refuses the read; off 10 with
  // n 0 succeeds.
  if (off > bytes_.size() || n > bytes_.size() - off) return false;
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(out, bytes_.data() + off, n);
  return true;
}

namespace {

constexpr std::uint32_t kTypeVersion = 16;
constexpr std::uint32_t kHighBit = ResourceDirectoryEntry::kHighBit;
constexpr std::size_t kNodeHeader = VersionNodeHeader::kSize;
// The largest unsigned value, so the strict comparison in chooseEntry can never pick an entry
// ranked with it.
constexpr unsigned kNone = ~0u;

base::Error notFound() { return base::NewError("no version resource"); }
base::Error outside() { return base::NewError("version resource outside the file"); }

// The entry of a resource directory (at an offset from the resource root)
// that rank likes best: the lowest rank wins, the first of equals, rank 0
// at once; kNone never. Gives the entry's data word.
template <class Rank>
base::Result<std::uint32_t> chooseEntry(PeImage& img, std::uint32_t rsrc, std::uint32_t dirOff, Rank rank) {
  // Widened before adding: both numbers come from the file, and their 32-bit sum could wrap back
  // into a valid range.
  base::Result<FileSpan> at = img.SpanOf(std::uint64_t{rsrc} + dirOff);
  if (!at.ok()) return at.error();
  const auto [off, avail] = at.value();
  if (avail < ResourceDirectory::kSize) return base::NewError("resource directory outside its section");
  base::ByteReader d = img.At(off, ResourceDirectory::kSize);
  const ResourceDirectory dir = ResourceDirectory::Read(d);
  if (!d.ok()) return base::NewError("resource directory outside the file");
  // Named and numbered entries lie in one run, so both counts are walked together; rank has to
  // tell them apart by the name's high bit.
  std::uint32_t n = std::uint32_t{dir.numberOfNamedEntries} + dir.numberOfIdEntries;
  unsigned best = kNone;
  std::uint32_t data = 0;
  for (std::uint32_t i = 0; i < n && best != 0; ++i) {
    std::uint64_t entryAt = ResourceDirectory::kSize + std::uint64_t{i} * ResourceDirectoryEntry::kSize;
    // Checked per entry rather than for the whole count up front, so a directory with an inflated
    // count still works if a rank 0 entry comes before the section's end.
    if (entryAt + ResourceDirectoryEntry::kSize > avail) return base::NewError("resource entry outside its section");
    base::ByteReader e = img.At(off + entryAt, ResourceDirectoryEntry::kSize);
    const ResourceDirectoryEntry entry = ResourceDirectoryEntry::Read(e);
    if (!e.ok()) return base::NewError("resource entry outside the file");
    unsigned r = rank(entry.name, i);
    if (r < best) {
      best = r;
      data = entry.offsetToData;
    }
  }
  if (best == kNone) return base::NewError("no such resource");
  return data;
}

// A set high bit marks a name string, whose low bits are an offset and could equal the ID by
// chance.
bool isId(std::uint32_t name, std::uint32_t id) { return (name & kHighBit) == 0 && (name & 0xFFFF) == id; }

// The entries of a resource directory hold either a sub-directory (high bit
// set) or a data entry, both as offsets from the resource root.
bool subDirectory(std::uint32_t data, std::uint32_t& off) {
  // 0x80000018 gives the sub-directory at 0x18; 0x00000018 is a data entry and leaves off
  // untouched.
  if ((data & kHighBit) == 0) return false;
  off = data & ~kHighBit;
  return true;
}

}  // namespace

base::Result<BlockLocation> LocateVersionBlock(Source& src) {
  base::Result<PeImage> opened = PeImage::Open(src);
  if (!opened.ok()) return opened.error();
  PeImage& img = opened.value();
  base::Result<DataDirectory> resources = img.Directory(kResourceDirectory);
  if (!resources.ok()) return resources.error();
  const std::uint32_t rsrc = resources.value().virtualAddress;
  if (rsrc == 0) return base::NewError("no resources");

  auto byType = [](std::uint32_t name, std::uint32_t) { return isId(name, kTypeVersion) ? 0u : kNone; };
  base::Result<std::uint32_t> data = chooseEntry(img, rsrc, 0, byType);
  std::uint32_t dir = 0;
  if (!data.ok()) return data.error();
  if (!subDirectory(data.value(), dir)) return notFound();

  // VS_VERSION_INFO alone, as the system's version service asks for it: a
  // version resource under another ID or a name is not the file's version.
  auto byName = [](std::uint32_t name, std::uint32_t) { return isId(name, 1) ? 0u : kNone; };
  data = chooseEntry(img, rsrc, dir, byName);
  if (!data.ok()) return data.error();
  if (!subDirectory(data.value(), dir)) return notFound();

  // The language a neutral lookup picks under an English user interface.
  auto byLanguage = [](std::uint32_t name, std::uint32_t i) {
    if (isId(name, 0x0000)) return 0u;
    if (isId(name, 0x0409)) return 1u;
    if (isId(name, 0x0009)) return 2u;
    // Ranking the first entry 3 makes a directory with at least one entry yield something. For
    // 0x0407, 0x0009, 0x0409 the ranks are 3, 2, 1, so the last is taken.
    return i == 0 ? 3u : kNone;
  };
  data = chooseEntry(img, rsrc, dir, byLanguage);
  if (!data.ok()) return data.error();
  if ((data.value() & kHighBit) != 0) return notFound();

  // The data entry itself is found by its offset from the resource root, but the address it holds
  // is relative to the image, so blockRva below is used without adding rsrc.
  base::ByteReader e = img.AtRva(std::uint64_t{rsrc} + data.value(), ResourceDataEntry::kSize);
  const ResourceDataEntry entry = ResourceDataEntry::Read(e);
  if (!e.ok()) return outside();
  std::uint32_t blockRva = entry.offsetToData;
  std::uint32_t resSize = entry.size;
  if (resSize < kNodeHeader) return outside();
  base::ByteReader root = img.AtRva(blockRva, kNodeHeader);
  const std::uint16_t wLength = VersionNodeHeader::Read(root).length;
  if (!root.ok()) return outside();
  // The smaller of the two lengths wins. As wLength has 16 bits, size stays at or below 65535,
  // which also keeps the doubling in VersionInfoSize from overflowing.
  std::uint32_t size = std::min<std::uint32_t>(resSize, wLength);
  if (size < kNodeHeader) return outside();
  base::Result<FileSpan> at = img.SpanOf(blockRva);
  if (!at.ok() || size > at.value().size) return outside();
  const std::uint64_t off = at.value().offset;
  if (off > src.Size() || size > src.Size() - off) return outside();  // a truncated file
  return BlockLocation{off, size};
}

std::uint32_t VersionInfoSize(Source& src) {
  base::Result<BlockLocation> loc = LocateVersionBlock(src);
  return loc.ok() ? loc.value().size * 2 + 4 : 0;
}

base::Error VersionInfo(Source& src, std::span<std::uint8_t> buf) {
  if (buf.empty()) return base::NewError("no room for the version block");
  base::Result<BlockLocation> located = LocateVersionBlock(src);
  if (!located.ok()) return located.error();
  const BlockLocation& loc = located.value();
  // A buffer smaller than the block gets a cut copy and no error.
  std::size_t n = std::min<std::size_t>(loc.size, buf.size());
  if (!src.ReadAt(loc.offset, buf.data(), n)) return base::NewError("version block unreadable");
  std::fill(buf.begin() + static_cast<std::ptrdiff_t>(n), buf.end(), std::uint8_t{0});
  return nullptr;
}

namespace {

// All offsets count from the start of the block, not of the node. Because of rounding and stored
// lengths, valueOff and childOff may lie past end, so users must compare them first.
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
  // A node claiming more than its parent holds is cut to the parent's end, not refused.
  n.end = std::min<std::size_t>(off + h.length, limit);
  n.valueLength = h.valueLength;
  n.keyOff = off + kNodeHeader;
  // The key's NUL must lie inside the node.
  base::ByteReader key = base::ByteReader(b).at(n.keyOff, n.end - n.keyOff);
  while (key.u16() != 0) {
  }
  // Tells a real NUL from a zero handed back by a read past the node's end.
  if (!key.ok()) return false;
  std::size_t nul = n.keyOff + key.pos() - 2;
  n.keyUnits = (nul - n.keyOff) / 2;
  // Values start on a 4-byte boundary of the block. With a 6-byte header at 0 and a 15-unit key,
  // the NUL is at 36 and the value at 40.
  n.valueOff = align4(nul + 2);
  // Text nodes count their value in UTF-16 units, binary ones in bytes.
  std::size_t valueBytes = std::size_t{h.valueLength} * (h.type != 0 ? 2 : 1);
  n.childOff = align4(n.valueOff + valueBytes);
  return true;
}

// Folds ASCII letters only; other characters must match exactly.
char16_t foldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool keyEquals(std::span<const std::uint8_t> b, const node& n, std::u16string_view want) {
  // Comparing lengths first rules out a match on a mere prefix.
  if (n.keyUnits != want.size()) return false;
  base::ByteReader key = base::ByteReader(b).at(n.keyOff, 2 * n.keyUnits);
  for (char16_t w : want) {
    if (foldCase(static_cast<char16_t>(key.u16())) != foldCase(w)) return false;
  }
  return key.ok();
}

}  // namespace

base::Result<VersionValue> QueryValue(std::span<const std::uint8_t> block, std::u16string_view subBlock) {
  node cur;
  if (!readNode(block, 0, block.size(), cur)) return base::NewError("version block unreadable");
  std::size_t pos = 0;
  while (pos < subBlock.size()) {
    // Separators are skipped one by one, so leading, doubled and trailing ones have no effect, and
    // a path without components yields the root's value.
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
      // A zero length would leave child where it is and loop for ever.
      if (wLength == 0) break;
      node n;
      // A sibling that cannot be read is passed over by its stored length, and the search goes on.
      if (readNode(block, child, cur.end, n) && keyEquals(block, n, want)) {
        cur = n;
        found = true;
        break;
      }
      child = align4(child + wLength);
    }
    if (!found) return base::NewError("no such version value");
  }
  // Rounding up can put the value past a block that ends right after a key. An offset equal to the
  // size passes and gives a pointer one past the end, which must not be read.
  if (cur.valueOff > block.size()) return base::NewError("version value outside the block");
  return VersionValue{block.data() + cur.valueOff, cur.valueLength};
}

}  // namespace image

#include "image/version_check.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/byte_reader.h"
#include "image/image_layout.h"
#include "image/pe_image.h"

namespace image {
namespace {

constexpr std::uint32_t kHighBit = ResourceDirectoryEntry::kHighBit;
// A block's length is a 16-bit count: nothing beyond it is ever walked.
constexpr std::size_t kMaxBlock = 0xFFFF;

constexpr std::size_t alignNode(std::size_t v) {
  return (v + VersionNodeHeader::kAlignment - 1) & ~(VersionNodeHeader::kAlignment - 1);
}

class checker {
 public:
  explicit checker(Source& src) : src_(src) {}

  base::Error run() {
    base::Result<PeImage> opened = PeImage::Open(src_);
    if (!opened.ok()) return opened.error();
    img_ = std::move(opened.value());
    base::Result<DataDirectory> resources = img_.Directory(kResourceDirectory);
    if (!resources.ok()) return resources.error();
    if (resources.value().virtualAddress == 0) return base::NewError("no resources");
    // The service reads the directories as offsets from the resource root
    // inside the one section that holds it: all of them must lie there.
    base::Result<FileSpan> root = img_.SpanOf(resources.value().virtualAddress);
    if (!root.ok()) return root.error();
    rootOff_ = root.value().offset;
    rootAvail_ = root.value().size;
    bool any = false;
    base::Result<std::vector<std::uint32_t>> types = entriesWithId(0, kResourceTypeVersion);
    if (!types.ok()) return types.error();
    for (std::uint32_t type : types.value()) {
      base::Result<std::vector<std::uint32_t>> names = entriesWithId(type, kVersionInfoId);
      if (!names.ok()) return names.error();
      for (std::uint32_t name : names.value()) {
        if (base::Error err = languagesSound(name)) return err;
        any = true;
      }
    }
    if (!any) return base::NewError("no version resource");
    return nullptr;
  }

 private:
  base::ByteReader read(std::uint64_t off, std::span<std::uint8_t> buf) { return img_.Copy(off, buf); }

  // The buf.size() bytes at an offset from the resource root, inside the
  // root's section.
  base::ByteReader readDir(std::uint64_t at, std::span<std::uint8_t> buf) {
    if (at > rootAvail_ || buf.size() > rootAvail_ - at) return base::ByteReader::Failed();
    return read(rootOff_ + at, buf);
  }

  // The header of the directory at dirOff and a reader of all its entries,
  // sized only once they are known to lie inside the section.
  base::Error readDirectory(std::uint32_t dirOff, ResourceDirectory& dir, std::vector<std::uint8_t>& entryBytes,
                            base::ByteReader& entries) {
    std::array<std::uint8_t, ResourceDirectory::kSize> hdrBytes;
    base::ByteReader hdr = readDir(dirOff, hdrBytes);
    dir = ResourceDirectory::Read(hdr);
    if (!hdr.ok()) return base::NewError("resource directory outside its section");
    const std::uint64_t at = std::uint64_t{dirOff} + ResourceDirectory::kSize;
    const std::uint64_t n =
        (std::uint64_t{dir.numberOfNamedEntries} + dir.numberOfIdEntries) * ResourceDirectoryEntry::kSize;
    if (at > rootAvail_ || n > rootAvail_ - at) return base::NewError("resource entries outside their section");
    entryBytes.resize(static_cast<std::size_t>(n));
    entries = read(rootOff_ + at, entryBytes);
    if (!entries.ok()) return base::NewError("resource entries outside the file");
    return nullptr;
  }

  // The sub-directories of the directory at dirOff whose entry has the ID
  // (the service searches the ID entries for it). Every entry of the
  // directory must lie inside the section; an entry with the ID must lead
  // to a sub-directory.
  base::Result<std::vector<std::uint32_t>> entriesWithId(std::uint32_t dirOff, std::uint32_t id) {
    std::vector<std::uint32_t> out;
    ResourceDirectory dir;
    std::vector<std::uint8_t> bytes;
    base::ByteReader entries;
    if (base::Error err = readDirectory(dirOff, dir, bytes, entries)) return err;
    entries.skip(std::size_t{dir.numberOfNamedEntries} * ResourceDirectoryEntry::kSize);
    for (std::uint32_t i = 0; i < dir.numberOfIdEntries; ++i) {
      const ResourceDirectoryEntry e = ResourceDirectoryEntry::Read(entries);
      if ((e.name & ResourceDirectoryEntry::kIdMask) != id) continue;
      if ((e.offsetToData & kHighBit) == 0) return base::NewError("data where a resource directory belongs");
      out.push_back(e.offsetToData & ~kHighBit);
    }
    if (!entries.ok()) return base::NewError("resource entries outside the file");
    return out;
  }

  // Every language under a name: the service may pick any of them.
  base::Error languagesSound(std::uint32_t dirOff) {
    ResourceDirectory dir;
    std::vector<std::uint8_t> bytes;
    base::ByteReader entries;
    if (base::Error err = readDirectory(dirOff, dir, bytes, entries)) return err;
    if (entries.atEnd()) return base::NewError("version resource without a language");
    while (!entries.atEnd()) {
      const std::uint32_t data = ResourceDirectoryEntry::Read(entries).offsetToData;
      if (!entries.ok()) return base::NewError("resource entries outside the file");
      if (data & kHighBit) return base::NewError("a resource directory where data belongs");
      std::array<std::uint8_t, ResourceDataEntry::kSize> dataBytes;
      base::ByteReader d = readDir(data, dataBytes);
      const ResourceDataEntry entry = ResourceDataEntry::Read(d);
      if (!d.ok()) return base::NewError("resource data entry outside its section");
      if (base::Error err = blockSound(entry.offsetToData, entry.size)) return err;
    }
    return nullptr;
  }

  base::Error blockSound(std::uint32_t rva, std::uint32_t size) {
    if (size < VersionNodeHeader::kSize) return base::NewError("version block shorter than its header");
    base::Result<FileSpan> at = img_.SpanOf(rva);
    if (!at.ok() || size > at.value().size) return base::NewError("version block outside the file");
    std::vector<std::uint8_t> b(std::min<std::size_t>(size, kMaxBlock));
    base::ByteReader block = read(at.value().offset, b);
    if (!block.ok()) return base::NewError("version block outside the file");
    if (!nodesSound(block)) return base::NewError("version block's nodes do not nest");
    return nullptr;
  }

  // The block's tree: each node at least a header long, inside its parent
  // (the root inside the data), its key terminated inside it. A node of
  // length 0 ends its siblings, as the service reads it. Offsets are from
  // the start of the block, to which values and children are aligned.
  static bool nodesSound(base::ByteReader b) {
    const std::size_t rootLen = b.u16();
    if (!b.ok() || rootLen < VersionNodeHeader::kSize || rootLen > b.size()) return false;
    struct pending {
      std::size_t off, end;
    };
    std::vector<pending> todo{{0, rootLen}};
    while (!todo.empty()) {
      const pending n = todo.back();
      todo.pop_back();
      b.seek(n.off);
      const VersionNodeHeader h = VersionNodeHeader::Read(b);
      // The key: UTF-16 units up to a NUL, all inside the node.
      bool terminated = false;
      while (n.end - b.pos() >= sizeof(char16_t)) {
        if (b.u16() == 0) {
          terminated = true;
          break;
        }
      }
      if (!terminated) return false;
      const std::size_t value = alignNode(b.pos());
      std::size_t child = alignNode(value + std::size_t{h.valueLength} * (h.type != 0 ? sizeof(char16_t) : 1));
      while (child < n.end) {
        if (n.end - child < sizeof(std::uint16_t)) return false;
        b.seek(child);
        const std::size_t len = b.u16();
        if (len == 0) break;
        if (len < VersionNodeHeader::kSize || len > n.end - child) return false;
        todo.push_back({child, child + len});
        child = alignNode(child + len);
      }
    }
    return b.ok();
  }

  Source& src_;
  PeImage img_;
  std::uint64_t rootOff_ = 0, rootAvail_ = 0;
};

}  // namespace

base::Error CheckVersionResource(Source& src) {
  return checker(src).run();
}

}  // namespace image

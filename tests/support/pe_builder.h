#pragma once
// Builds small PE images and version blocks byte by byte for tests: the
// shapes real files have, and the broken ones they must survive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace pebuild {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t off, std::uint32_t v) {
  if (b.size() < off + 2) b.resize(off + 2);
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t off, std::uint32_t v) {
  put16(b, off, v & 0xFFFF);
  put16(b, off + 2, v >> 16);
}
inline void pad4(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}
inline void appendUnits(Bytes& b, const std::u16string& s) {
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// One node of a version block: wLength, wValueLength, wType, key, value,
// children, each part 32-bit aligned from the block's start.
struct Node {
  std::u16string key;
  std::uint16_t type = 0;  // 1 for text values
  Bytes value;
  std::optional<std::uint16_t> valueLength;  // default: value size in bytes, or in units for text
  std::optional<std::uint16_t> length;       // default: the node's real size
  std::vector<Node> children;
};

inline void serialize(const Node& n, Bytes& out) {
  pad4(out);
  std::size_t start = out.size();
  out.resize(start + 6);
  appendUnits(out, n.key);
  out.push_back(0);
  out.push_back(0);
  pad4(out);
  out.insert(out.end(), n.value.begin(), n.value.end());
  for (const Node& c : n.children) serialize(c, out);
  std::size_t len = out.size() - start;
  std::uint16_t valueLength = n.valueLength ? *n.valueLength
                              : n.type == 1  ? static_cast<std::uint16_t>(n.value.size() / 2)
                                             : static_cast<std::uint16_t>(n.value.size());
  put16(out, start, n.length ? *n.length : static_cast<std::uint16_t>(len));
  put16(out, start + 2, valueLength);
  put16(out, start + 4, n.type);
}

inline Bytes Serialize(const Node& root) {
  Bytes out;
  serialize(root, out);
  return out;
}

// A text value; the count includes the terminating NUL, as resource
// compilers write it, unless countNul is false.
inline Node Str(const std::u16string& key, const std::u16string& text, bool countNul = true) {
  Node n{key, 1, {}, {}, {}, {}};
  appendUnits(n.value, text);
  n.value.push_back(0);
  n.value.push_back(0);
  n.valueLength = static_cast<std::uint16_t>(text.size() + (countNul ? 1 : 0));
  return n;
}

inline Node Table(const std::u16string& key, std::vector<Node> strings) {
  return Node{key, 1, {}, {}, {}, std::move(strings)};
}

inline Node StringFileInfo(std::vector<Node> tables) {
  return Node{u"StringFileInfo", 1, {}, {}, {}, std::move(tables)};
}

// Translations as 32-bit entries: language in the low half, code page high.
inline Node VarFileInfo(const std::vector<std::uint32_t>& translations) {
  Node var{u"Translation", 0, {}, {}, {}, {}};
  for (std::uint32_t t : translations) {
    std::size_t at = var.value.size();
    put32(var.value, at, t);
  }
  return Node{u"VarFileInfo", 1, {}, {}, {}, {var}};
}

inline Bytes FixedFileInfo(std::uint32_t fileMS = 0x00010002, std::uint32_t fileLS = 0x00030004) {
  Bytes v(52, 0);
  put32(v, 0, 0xFEEF04BD);
  put32(v, 4, 0x00010000);
  put32(v, 8, fileMS);
  put32(v, 12, fileLS);
  put32(v, 16, fileMS);
  put32(v, 20, fileLS);
  return v;
}

inline Node VersionInfo(std::vector<Node> children) {
  return Node{u"VS_VERSION_INFO", 0, FixedFileInfo(), {}, {}, std::move(children)};
}

// The usual block: one table filed under tableKey, one translation.
inline Bytes UsualBlock(const std::u16string& product, const std::u16string& file,
                        const std::u16string& tableKey = u"040904B0", std::uint32_t translation = 0x04B00409) {
  return Serialize(VersionInfo({StringFileInfo({Table(tableKey, {Str(u"CompanyName", u"Example"),
                                                                   Str(u"FileVersion", file),
                                                                   Str(u"ProductVersion", product)})}),
                                VarFileInfo({translation})}));
}

// --- images --------------------------------------------------------------

struct Resource {
  std::uint32_t type = 16;
  std::optional<std::u16string> name;  // a named entry instead of nameId
  std::uint32_t nameId = 1;
  std::uint16_t lang = 0x0409;
  Bytes data;
};

struct Image {
  bool pe32plus = false;
  std::vector<Resource> resources;
};

// Where the builder put things, for tests that damage them.
struct Layout {
  std::size_t peOffset = 0;       // "PE\0\0"
  std::size_t optOffset = 0;      // optional header
  std::size_t sectionTable = 0;   // first section header
  std::size_t rsrcOffset = 0;     // file offset of the resource root directory
  std::size_t dataEntry = 0;      // file offset of the first data entry
  std::size_t firstData = 0;      // file offset of the first resource's bytes
};

constexpr std::uint32_t kRsrcRva = 0x1000;
constexpr std::uint32_t kRsrcFile = 0x400;

namespace detail {
struct group {
  std::uint32_t key;  // ID, or index into names when named
  std::optional<std::u16string> name;
  std::vector<std::size_t> members;  // resource indexes
};

// Groups resource indexes by a key, in order of first appearance.
template <class KeyOf>
std::vector<group> groupBy(const std::vector<std::size_t>& idx, const std::vector<Resource>& rs, KeyOf keyOf) {
  std::vector<group> out;
  for (std::size_t i : idx) {
    auto [id, name] = keyOf(rs[i]);
    group* g = nullptr;
    for (auto& e : out)
      if (e.key == id && e.name == name) g = &e;
    if (!g) {
      out.push_back({id, name, {}});
      g = &out.back();
    }
    g->members.push_back(i);
  }
  // Named entries come first in a resource directory.
  std::stable_partition(out.begin(), out.end(), [](const group& g) { return g.name.has_value(); });
  return out;
}
}  // namespace detail

inline Bytes BuildImage(const Image& img, Layout* layout = nullptr) {
  Layout lay;
  Bytes f(kRsrcFile, 0);
  f[0] = 'M';
  f[1] = 'Z';
  lay.peOffset = 0x80;
  put32(f, 0x3C, static_cast<std::uint32_t>(lay.peOffset));
  std::memcpy(f.data() + lay.peOffset, "PE\0\0", 4);
  std::size_t coff = lay.peOffset + 4;
  put16(f, coff, img.pe32plus ? 0x8664 : 0x14C);
  put16(f, coff + 2, 1);
  std::uint16_t optSize = img.pe32plus ? 240 : 224;
  put16(f, coff + 16, optSize);
  put16(f, coff + 18, 0x2102);
  lay.optOffset = coff + 20;
  std::size_t opt = lay.optOffset;
  put16(f, opt, img.pe32plus ? 0x20B : 0x10B);
  put32(f, opt + 32, 0x1000);  // section alignment
  put32(f, opt + 36, 0x200);   // file alignment
  put32(f, opt + 60, kRsrcFile);
  std::size_t count = opt + (img.pe32plus ? 108 : 92);
  std::size_t dirs = opt + (img.pe32plus ? 112 : 96);
  put32(f, count, 16);
  lay.sectionTable = opt + optSize;

  // The resource section: directories, data entries, then the data.
  Bytes r;
  std::vector<std::size_t> all(img.resources.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const auto& rs = img.resources;
  struct fixup {
    std::size_t at;
    std::size_t resource;
  };
  std::vector<fixup> dataEntries;
  std::vector<std::pair<std::size_t, std::u16string>> nameFixups;

  auto writeDir = [&](const std::vector<detail::group>& gs) {
    std::size_t at = r.size();
    r.resize(at + 16 + 8 * gs.size());
    std::uint16_t named = 0;
    for (const auto& g : gs)
      if (g.name) ++named;
    put16(r, at + 12, named);
    put16(r, at + 14, static_cast<std::uint32_t>(gs.size() - named));
    for (std::size_t i = 0; i < gs.size(); ++i) {
      if (gs[i].name)
        nameFixups.push_back({at + 16 + 8 * i, *gs[i].name});
      else
        put32(r, at + 16 + 8 * i, gs[i].key);
    }
    return at;
  };

  auto types = detail::groupBy(all, rs, [](const Resource& x) {
    return std::pair<std::uint32_t, std::optional<std::u16string>>(x.type, std::nullopt);
  });
  std::size_t root = writeDir(types);
  for (std::size_t t = 0; t < types.size(); ++t) {
    auto names = detail::groupBy(types[t].members, rs, [](const Resource& x) {
      return std::pair<std::uint32_t, std::optional<std::u16string>>(x.name ? 0 : x.nameId, x.name);
    });
    std::size_t nameDir = writeDir(names);
    put32(r, root + 16 + 8 * t + 4, 0x80000000u | static_cast<std::uint32_t>(nameDir));
    for (std::size_t n = 0; n < names.size(); ++n) {
      auto langs = detail::groupBy(names[n].members, rs, [](const Resource& x) {
        return std::pair<std::uint32_t, std::optional<std::u16string>>(x.lang, std::nullopt);
      });
      std::size_t langDir = writeDir(langs);
      put32(r, nameDir + 16 + 8 * n + 4, 0x80000000u | static_cast<std::uint32_t>(langDir));
      for (std::size_t l = 0; l < langs.size(); ++l) dataEntries.push_back({langDir + 16 + 8 * l + 4, langs[l].members[0]});
    }
  }
  for (auto& [at, name] : nameFixups) {
    std::size_t s = r.size();
    put16(r, s, static_cast<std::uint32_t>(name.size()));
    appendUnits(r, name);
    put32(r, at, 0x80000000u | static_cast<std::uint32_t>(s));
  }
  pad4(r);
  std::vector<std::size_t> entryAt;
  for (auto& d : dataEntries) {
    std::size_t e = r.size();
    r.resize(e + 16);
    put32(r, d.at, static_cast<std::uint32_t>(e));
    entryAt.push_back(e);
  }
  for (std::size_t i = 0; i < dataEntries.size(); ++i) {
    while (r.size() % 8 != 0) r.push_back(0);
    std::size_t at = r.size();
    const Bytes& data = rs[dataEntries[i].resource].data;
    r.insert(r.end(), data.begin(), data.end());
    put32(r, entryAt[i], kRsrcRva + static_cast<std::uint32_t>(at));
    put32(r, entryAt[i] + 4, static_cast<std::uint32_t>(data.size()));
    if (i == 0) lay.firstData = kRsrcFile + at;
  }
  if (!entryAt.empty()) lay.dataEntry = kRsrcFile + entryAt[0];
  lay.rsrcOffset = kRsrcFile;

  std::uint32_t rawSize = static_cast<std::uint32_t>((r.size() + 0x1FF) & ~std::size_t{0x1FF});
  put32(f, dirs + 8 * 2, kRsrcRva);
  put32(f, dirs + 8 * 2 + 4, static_cast<std::uint32_t>(r.size()));
  put32(f, opt + 56, kRsrcRva + ((rawSize + 0xFFF) & ~0xFFFu));  // size of image
  std::size_t sec = lay.sectionTable;
  std::memcpy(f.data() + sec, ".rsrc\0\0\0", 8);
  put32(f, sec + 8, static_cast<std::uint32_t>(r.size()));
  put32(f, sec + 12, kRsrcRva);
  put32(f, sec + 16, rawSize);
  put32(f, sec + 20, kRsrcFile);
  put32(f, sec + 36, 0x40000040);
  r.resize(rawSize, 0);
  f.insert(f.end(), r.begin(), r.end());
  if (layout) *layout = lay;
  return f;
}

// An image with one version resource (type 16, name 1, language 0x0409).
inline Bytes ImageWithBlock(const Bytes& block, bool pe32plus = false, Layout* layout = nullptr) {
  return BuildImage(Image{pe32plus, {Resource{16, std::nullopt, 1, 0x0409, block}}}, layout);
}

}  // namespace pebuild

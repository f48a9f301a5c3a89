#include "inspect/version_texts.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/byte_reader.h"

#include "base/hex.h"
#include "base/utf8.h"
#include "os/file_system.h"
#include "os/version.h"

namespace inspect {
namespace {

// Whether [value, value + bytes) lies inside block. Compared as integers:
// a position the service returns is not trusted to point into the block.
bool insideBlock(std::span<const std::uint8_t> block, const std::uint8_t* value, std::uint64_t bytes) {
  if (value == nullptr || block.empty()) return false;
  auto base = reinterpret_cast<std::uintptr_t>(block.data());
  auto at = reinterpret_cast<std::uintptr_t>(value);
  if (at < base) return false;
  std::uint64_t pos = at - base;
  if (pos >= block.size()) return false;
  return bytes <= block.size() - pos;
}

// UTF-16 little-endian units to UTF-8, ending before the first NUL; an
// unpaired surrogate becomes U+FFFD.
std::string decodeUtf16(const std::uint8_t* p, std::size_t units) {
  std::string out;
  out.reserve(units);
  auto unit = [p](std::size_t i) { return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)); };
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        base::AppendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    base::AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
  }
  return out;
}

// UTF-8 to UTF-16 for a sub-block path; a byte that starts no valid sequence
// becomes U+FFFD.
void appendUtf16(std::u16string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // A byte that starts no valid sequence stands for itself as U+FFFD.
    const base::Utf8Sequence seq = base::DecodeUtf8(s.substr(i));
    const char32_t cp = seq.length != 0 ? seq.cp : char32_t{0xFFFD};
    const std::size_t len = seq.length != 0 ? seq.length : 1;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
}

}  // namespace

std::pair<std::vector<std::string>, bool> verQueryValueTranslations(std::span<const std::uint8_t> block) {
  const std::uint8_t* value = nullptr;
  std::uint32_t len = 0;
  if (!os::VerQueryValue(block, u"\\VarFileInfo\\Translation", value, len)) return {{}, false};
  if (!insideBlock(block, value, len) || len % 4 != 0) return {{}, false};
  std::vector<std::string> keys;
  keys.reserve(len / 4);
  for (std::uint32_t i = 0; i < len; i += 4) {
    const std::uint8_t* e = value + i;
    const std::uint8_t order[4] = {e[1], e[0], e[3], e[2]};
    std::string key;
    key.reserve(8);
    for (std::uint8_t b : order) base::AppendHexByte(key, b);
    keys.push_back(std::move(key));
  }
  return {std::move(keys), true};
}

std::pair<std::string, bool> verQueryValueString(std::span<const std::uint8_t> block, std::string_view translation,
                                                 std::string_view name) {
  std::u16string sub = u"\\StringFileInfo\\";
  appendUtf16(sub, translation);
  sub += u'\\';
  appendUtf16(sub, name);
  const std::uint8_t* value = nullptr;
  std::uint32_t units = 0;
  if (!os::VerQueryValue(block, sub, value, units)) return {std::string(), false};
  if (!insideBlock(block, value, std::uint64_t{units} * 2)) return {std::string(), false};
  return {decodeUtf16(value, units), true};
}

namespace {

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedSize = 52;  // VS_FIXEDFILEINFO

// The length of the block as its first node gives it: past it, the buffer
// holds whatever the copying side put there (zeros on Linux, a converted
// copy on Windows), so no value is read from there.
std::size_t ownLength(std::span<const std::uint8_t> block) {
  base::ByteReader r(block);
  std::size_t length = r.u16();
  return r.ok() ? std::min(length, block.size()) : 0;
}

bool insideOwnLength(std::span<const std::uint8_t> block, const std::uint8_t* value, std::uint64_t bytes) {
  if (!insideBlock(block, value, bytes)) return false;
  std::uint64_t pos = static_cast<std::uint64_t>(value - block.data());
  return pos + bytes <= ownLength(block);
}

std::string dotted(std::uint32_t ms, std::uint32_t ls) {
  return std::to_string(ms >> 16) + '.' + std::to_string(ms & 0xFFFF) + '.' + std::to_string(ls >> 16) + '.' +
         std::to_string(ls & 0xFFFF);
}

// The file and product numbers of the fixed part as "a.b.c.d"; both empty
// without a whole fixed part with the right signature.
std::pair<std::string, std::string> fixedNumbers(std::span<const std::uint8_t> block) {
  const std::uint8_t* value = nullptr;
  std::uint32_t len = 0;
  if (!os::VerQueryValue(block, u"\\", value, len)) return {};
  if (len < kFixedSize || !insideOwnLength(block, value, kFixedSize)) return {};
  base::ByteReader r(std::span<const std::uint8_t>(value, kFixedSize));
  if (r.u32() != kFixedSignature) return {};
  r.skip(4);  // structure version
  std::uint32_t fileMS = r.u32(), fileLS = r.u32(), productMS = r.u32(), productLS = r.u32();
  if (!r.ok()) return {};
  return {dotted(fileMS, fileLS), dotted(productMS, productLS)};
}

// A text of a string table, held to the block's own length (the two old
// texts keep their rule without it).
std::string tableText(std::span<const std::uint8_t> block, std::string_view table, std::u16string_view key) {
  std::u16string sub = u"\\StringFileInfo\\";
  appendUtf16(sub, table);
  sub += u'\\';
  sub += key;
  const std::uint8_t* value = nullptr;
  std::uint32_t units = 0;
  if (!os::VerQueryValue(block, sub, value, units)) return {};
  if (!insideOwnLength(block, value, std::uint64_t{units} * 2)) return {};
  return decodeUtf16(value, units);
}

}  // namespace

VersionFacts versionFactsOfBlock(std::span<const std::uint8_t> block, image::VersionFieldSet fields) {
  VersionFacts facts;
  auto [keys, ok] = verQueryValueTranslations(block);
  // Only the first translation counts for these two; no other table is tried.
  if (ok && !keys.empty()) {
    facts.product = verQueryValueString(block, keys.front(), "ProductVersion").first;
    facts.file = verQueryValueString(block, keys.front(), "FileVersion").first;
  }
  if (fields == 0) return facts;

  auto field = [&facts](image::VersionField f) -> std::string& { return facts.fields[static_cast<std::size_t>(f)]; };
  if ((fields & image::kVersionNumberFields) != 0) {
    auto [file, product] = fixedNumbers(block);
    if (fields & image::VersionFieldBit(image::VersionField::kFileVersionNumber)) {
      field(image::VersionField::kFileVersionNumber) = std::move(file);
    }
    if (fields & image::VersionFieldBit(image::VersionField::kProductVersionNumber)) {
      field(image::VersionField::kProductVersionNumber) = std::move(product);
    }
  }
  if ((fields & ~image::kVersionNumberFields) == 0) return facts;

  // The tables to look in, each once: the translations in list order, then
  // the code pages files most often use without listing them.
  std::vector<std::string> tables;
  std::unordered_set<std::string> seen;
  for (const char* fallback : {"040904b0", "040904e4", "04090000"}) keys.emplace_back(fallback);
  for (std::string& key : keys) {
    if (seen.insert(key).second) tables.push_back(std::move(key));
  }
  for (image::VersionField f : image::kAllVersionFields) {
    std::u16string_view key = image::VersionFieldKey(f);
    if (key.empty() || (fields & image::VersionFieldBit(f)) == 0) continue;
    for (const std::string& table : tables) {
      std::string text = tableText(block, table, key);
      if (!text.empty()) {
        field(f) = std::move(text);
        break;
      }
    }
  }
  return facts;
}

VersionFacts getVersionFacts(os::FileSystem& fs, const std::string& path, image::VersionFieldSet fields) {
  auto [block, err] = fs.VersionBlock(path);
  if (err || block.empty()) return {};
  return versionFactsOfBlock(block, fields);
}

std::pair<std::string, std::string> getVersions(os::FileSystem& fs, const std::string& path) {
  VersionFacts facts = getVersionFacts(fs, path, 0);
  return {std::move(facts.product), std::move(facts.file)};
}

}  // namespace inspect

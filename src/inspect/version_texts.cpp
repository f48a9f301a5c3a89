#include "inspect/version_texts.h"

#include <cstring>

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
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = b(i);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    auto cont = [&](std::size_t k) { return i + k < s.size() && (b(i + k) & 0xC0) == 0x80; };
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      char32_t v = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      char32_t v = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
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
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<std::string> keys;
  keys.reserve(len / 4);
  for (std::uint32_t i = 0; i < len; i += 4) {
    const std::uint8_t* e = value + i;
    const std::uint8_t order[4] = {e[1], e[0], e[3], e[2]};
    std::string key(8, '0');
    for (int k = 0; k < 4; ++k) {
      key[2 * k] = kHex[order[k] >> 4];
      key[2 * k + 1] = kHex[order[k] & 15];
    }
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

std::pair<std::string, std::string> getVersions(os::FileSystem& fs, const std::string& path) {
  auto [block, err] = fs.VersionBlock(path);
  if (err || block.empty()) return {};
  auto [keys, ok] = verQueryValueTranslations(block);
  if (!ok || keys.empty()) return {};
  // Only the first translation counts; no other table is tried.
  std::string product = verQueryValueString(block, keys.front(), "ProductVersion").first;
  std::string file = verQueryValueString(block, keys.front(), "FileVersion").first;
  return {std::move(product), std::move(file)};
}

}  // namespace inspect

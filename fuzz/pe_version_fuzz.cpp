// The PE version reader and the version text queries over arbitrary bytes,
// taken both as a file image and as a version block. Never a crash or a read
// outside the bytes (the sanitizers watch), a block size within the 16-bit
// limit, a located block that can be copied, valid UTF-8 texts and
// version numbers of four parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inspect/version_texts.h"
#include "image/version_resource.h"
#include "os/version.h"

namespace {

bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// What getVersions does after the copy, plus every translation.
void queries(const std::vector<std::uint8_t>& block) {
  auto [keys, ok] = inspect::verQueryValueTranslations(block);
  if (!ok && !keys.empty()) __builtin_trap();
  std::size_t n = 0;
  for (const std::string& key : keys) {
    if (key.size() != 8 || ++n > 4) break;
    for (const char* name : {"ProductVersion", "FileVersion"}) {
      auto [text, found] = inspect::verQueryValueString(block, key, name);
      if (!validUtf8(text) || (!found && !text.empty())) __builtin_trap();
    }
  }
  // Every version fact: the two texts as getVersions gives them, numbers of
  // the form a.b.c.d, and texts that are valid UTF-8.
  inspect::VersionFacts facts = inspect::versionFactsOfBlock(block, (1u << image::kVersionFields) - 1);
  if (inspect::versionFactsOfBlock(block, 0).file != facts.file) __builtin_trap();
  for (image::VersionField f : image::kAllVersionFields) {
    const std::string& text = facts.fields[static_cast<std::size_t>(f)];
    if (!validUtf8(text)) __builtin_trap();
    if ((image::VersionFieldBit(f) & image::kVersionNumberFields) != 0 && !text.empty()) {
      int dots = 0;
      for (char c : text) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') __builtin_trap();
      }
      if (dots != 3) __builtin_trap();
    }
  }
  for (std::u16string_view path : {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo"}) {
    const std::uint8_t* v = nullptr;
    std::uint32_t len = 0;
    if (os::VerQueryValue(block, path, v, len) && (v < block.data() || v > block.data() + block.size()))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes as a file image.
  image::MemorySource src(std::span<const std::uint8_t>(data, size));
  std::uint32_t n = image::VersionInfoSize(src);
  if (n > 0) {
    if (n > 2 * 0xFFFFu + 4) __builtin_trap();
    std::vector<std::uint8_t> buf(n);
    if (image::VersionInfo(src, buf)) __builtin_trap();
    queries(buf);
  }
  // The bytes as a version block, copied to an exact-size buffer.
  queries(std::vector<std::uint8_t>(data, data + size));
  return 0;
}

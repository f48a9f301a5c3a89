#pragma once
// The functions a module exports by name, read from the module as the loader
// mapped it (an address inside it is its RVA): the names of call-stack
// frames that lie in system libraries. The bytes are outside input: every
// offset and count is checked against the mapped size.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "image/image_layout.h"

namespace image {

// What the headers of a mapped module say about its exports.
struct MappedHeaders {
  std::uint32_t sizeOfImage = 0;  // the bytes the module takes once mapped
  DataDirectory exports{};        // {0, 0} when it exports nothing
};

// The headers of a mapped module (they lie in memory as in the file), read
// through PeImage from `headers`, the module's first bytes. 64-bit images
// only, the format of the modules this process loads.
base::Result<MappedHeaders> ReadMappedHeaders(std::span<const std::uint8_t> headers);

struct Export {
  std::uint32_t rva = 0;
  std::string_view name;  // inside the mapped module
};

// The named exports of a mapped module (`module`: sizeOfImage bytes from its
// start) in the order of its name table, forwarders (which point into the
// export directory, not at code) and entries whose ordinal or name lies
// outside left out. An error when the module exports nothing or its export
// directory or tables lie outside it.
base::Result<std::vector<Export>> ReadExports(std::span<const std::uint8_t> module, const DataDirectory& dir);

}  // namespace image

#include "image/pe_exports.h"

#include "base/byte_reader.h"
#include "image/pe_image.h"
#include "image/version_resource.h"

namespace image {

base::Result<MappedHeaders> ReadMappedHeaders(std::span<const std::uint8_t> headers) {
  MemorySource src(headers);
  base::Result<PeImage> opened = PeImage::Open(src);
  if (!opened.ok()) return opened.error();
  PeImage& img = opened.value();
  if (!img.IsPe32Plus()) return base::NewError("not a 64-bit image");
  base::Result<DataDirectory> dir = img.Directory(kExportDirectory);
  if (!dir.ok()) return dir.error();
  return MappedHeaders{img.SizeOfImage(), dir.value()};
}

base::Result<std::vector<Export>> ReadExports(std::span<const std::uint8_t> module, const DataDirectory& dir) {
  if (dir.virtualAddress == 0) return base::NewError("no exports");
  const base::ByteReader image(module);
  base::ByteReader e = image.at(dir.virtualAddress, ExportDirectory::kSize);
  const ExportDirectory exp = ExportDirectory::Read(e);
  if (!e.ok()) return base::NewError("export directory outside the module");
  const base::ByteReader functions = image.at(exp.addressOfFunctions, std::size_t{exp.numberOfFunctions} * 4);
  const base::ByteReader names = image.at(exp.addressOfNames, std::size_t{exp.numberOfNames} * 4);
  const base::ByteReader ordinals = image.at(exp.addressOfNameOrdinals, std::size_t{exp.numberOfNames} * 2);
  if (!functions.ok() || !names.ok() || !ordinals.ok()) return base::NewError("export tables outside the module");
  std::vector<Export> out;
  for (std::uint32_t i = 0; i < exp.numberOfNames; ++i) {
    const std::uint16_t ordinal = ordinals.at(std::size_t{i} * 2, 2).u16();
    const std::uint32_t nameRva = names.at(std::size_t{i} * 4, 4).u32();
    if (ordinal >= exp.numberOfFunctions || nameRva >= module.size()) continue;
    const std::uint32_t rva = functions.at(std::size_t{ordinal} * 4, 4).u32();
    if (rva >= dir.virtualAddress && rva - dir.virtualAddress < dir.size) continue;  // a forwarder
    base::ByteReader name = image.at(nameRva);
    out.push_back({rva, name.paddedText(name.size())});
  }
  return out;
}

}  // namespace image

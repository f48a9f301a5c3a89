// Writes the seed corpus of fuzz/pe_version_fuzz.cpp: small images and bare
// version blocks of the shapes the tests build.
//   pe_fuzz_seeds <directory>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/pe_builder.h"

using namespace pebuild;

namespace {

// A stream that failed to open stays failed through the write, so the one check at the end covers
// both. The directory must already exist, since ofstream creates no folders.
bool put(const std::string& dir, const std::string& name, const Bytes& b) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const Bytes usual = UsualBlock(u"1.2.3 (release)", u"1.2.3.4");
  // The last character lies beyond U+FFFF, so UTF-16 stores it as a surrogate pair.
  Node surrogates = Str(u"ProductVersion", u"caf\u00e9 \U0001F600");
  Node fileOnly = Str(u"FileVersion", u"2.0", false);
  const Bytes several = Serialize(VersionInfo(
      {StringFileInfo({Table(u"040704b0", {surrogates, fileOnly}), Table(u"040904B0", {Str(u"ProductVersion", u"")})}),
       VarFileInfo({0x04B00407, 0x04B00409, 0x04E40409})}));

  // Three entries of type 16 sit beside one of type 3, each under a different language, and one is
  // named instead of numbered.
  Image languages;
  languages.resources = {{3, std::nullopt, 1, 0x0409, Bytes(40, 0x11)},
                         {16, u"NAMED", 0, 0x0407, several},
                         {16, std::nullopt, 1, 0x0009, usual},
                         {16, std::nullopt, 1, 0x0000, several}};
  Bytes image = ImageWithBlock(usual);
  // The chain stops at the first seed that cannot be written, leaving the later ones out, and main
  // then returns 1. The truncated seed is the first half of the pe32 image.
  bool ok = put(dir, "pe32", image) && put(dir, "pe32plus", ImageWithBlock(several, true)) &&
            put(dir, "languages", BuildImage(languages)) && put(dir, "block_usual", usual) &&
            put(dir, "block_several", several) &&
            put(dir, "truncated", Bytes(image.begin(), image.begin() + static_cast<long>(image.size() / 2))) &&
            put(dir, "not_pe", Bytes{'M', 'Z', 't', 'e', 'x', 't'});
  return ok ? 0 : 1;
}

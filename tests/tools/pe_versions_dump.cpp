// Test-only tool: prints the product and file version texts of each file as
// one JSON line {"path","product","file"}, all in one process. Paths come
// from the arguments, or one per line from standard input with "-".
#include <cstdio>
#include <iostream>
#include <string>

#include "base/jsontext.h"
#include "inspect/version_texts.h"

namespace {

void dump(const std::string& path, std::string& out) {
  static os::SystemFileSystem fs;
  auto [product, file] = inspect::getVersions(fs, path);
  out += "{\"path\":";
  base::AppendJsonString(out, path);
  out += ",\"product\":";
  base::AppendJsonString(out, product);
  out += ",\"file\":";
  base::AppendJsonString(out, file);
  out += "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-") {
      std::string line;
      while (std::getline(std::cin, line)) dump(line, out);
    } else {
      dump(argv[i], out);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

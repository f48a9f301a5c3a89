// Test-only tool: prints the version facts of each file as one JSON line
// {"path","product","file",<field>...}, all in one process: the product and
// file version texts, then each version field asked for (all of them unless
// --fields=LIST says otherwise; "--fields=" asks for none), present only
// when the file has it. Paths come from the arguments, or one per line from
// standard input with "-".
#include <cstdio>
#include <iostream>
#include <string>

#include "base/jsontext.h"
#include "inspect/version_texts.h"

namespace {

image::VersionFieldSet fields = (1u << image::kVersionFields) - 1;

void dump(const std::string& path, std::string& out) {
  static os::SystemFileSystem fs;
  inspect::VersionFacts facts = inspect::getVersionFacts(fs, path, fields);
  out += "{\"path\":";
  base::AppendJsonString(out, path);
  out += ",\"product\":";
  base::AppendJsonString(out, facts.product);
  out += ",\"file\":";
  base::AppendJsonString(out, facts.file);
  for (image::VersionField f : image::kAllVersionFields) {
    const std::string& text = facts.fields[static_cast<std::size_t>(f)];
    if (text.empty()) continue;
    out += ",\"";
    out += image::VersionFieldName(f);
    out += "\":";
    base::AppendJsonString(out, text);
  }
  out += "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--fields=", 0) == 0) {
      auto [set, err] = image::ParseVersionFields(arg.substr(9));
      if (err) {
        std::fprintf(stderr, "pe_versions_dump: %s\n", err.Text().c_str());
        return 2;
      }
      fields = set;
    } else if (arg == "-") {
      std::string line;
      while (std::getline(std::cin, line)) dump(line, out);
    } else {
      dump(arg, out);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

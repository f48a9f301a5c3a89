// Test-only tool: prints the integrity verdict and the signer's details of
// each file's embedded signature as one JSON line
// {"status","subject","issuer","serial","programName","digestAlgorithm",
// "signingTime","notBefore","notAfter"} (times in seconds since 1970; a
// detail the signature does not give is left out), in the order of the
// arguments, all in one process and through the same check the plugin
// makes. Trust is not printed: each system decides it its own way. The
// Linux and the Windows build's lines are compared for the same files.
#include <cstdio>
#include <string>

#include "base/jsontext.h"
#include "os/file_system.h"
#include "os/signature.h"

namespace {

void text(std::string& out, const char* key, const std::string& value) {
  if (value.empty()) return;
  out += ",\"";
  out += key;
  out += "\":";
  base::AppendJsonString(out, value);
}

void time(std::string& out, const char* key, const std::optional<os::TimePoint>& t) {
  if (t) text(out, key, std::to_string(t->sec));
}

void dump(const std::string& path, std::string& out) {
  static os::SystemFileSystem fs;
  os::SignatureFacts f;
  auto [content, err] = fs.OpenContent(path);
  if (err || !content) {
    f.status = os::SignatureStatus::kUnreadable;
  } else {
    f = os::CheckSignature(*content, {});
  }
  out += "{\"status\":";
  base::AppendJsonString(out, f.status == os::SignatureStatus::kNotImage ? "notImage"
                                                                         : std::string(os::SignatureStatusName(f.status)));
  text(out, "subject", f.subject);
  text(out, "issuer", f.issuer);
  text(out, "serial", f.serial);
  text(out, "programName", f.programName);
  text(out, "digestAlgorithm", f.digestAlgorithm);
  time(out, "signingTime", f.signingTime);
  time(out, "notBefore", f.notBefore);
  time(out, "notAfter", f.notAfter);
  out += "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) dump(argv[i], out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

/*
 * Writes entries as JSON by appending straight to one string, with no tree in between. An entry
 * opens with its path, and the parts after it carry their own leading comma, so a part left out
 * leaves no stray separator. Attributes and signature facts nest through helpers that append to
 * the same string, which makes the order of the calls the order of the members.
 */
#include "inspect/entry.h"

#include "base/jsontext.h"

namespace inspect {
namespace {

void appendInt(std::string& out, std::int64_t v) { out += std::to_string(v); }

// The key comes with its comma, quotes and colon, so a member must already stand before it in the
// object.
void appendTime(std::string& out, const char* key, const std::optional<Time>& t) {
  if (!t) return;
  out += key;
  out += '"';
  base::AppendRfc3339(out, t->sec, t->nsec);
  out += '"';
}

void appendText(std::string& out, const char* key, const std::string& text) {
  if (text.empty()) return;
  out += key;
  base::AppendJsonString(out, text);
}

// The status is written unconditionally and first, which is what lets each later member start with
// a comma.
void appendSignature(std::string& out, const os::SignatureFacts& s) {
  out += ",\"signature\":{\"status\":\"";
  out += os::SignatureStatusName(s.status);
  out += '"';
  // A certificate table was there: the signature is the file's own; or a
  // system catalog signs the file.
  if (!s.catalog.empty()) {
    // A catalog name decides the source whatever the status is; without one, unsigned, unreadable
    // and changed files get no source.
    out += ",\"source\":\"catalog\"";
  } else if (s.status != os::SignatureStatus::kUnsigned && s.status != os::SignatureStatus::kUnreadable &&
             s.status != os::SignatureStatus::kChanged) {
    out += ",\"source\":\"embedded\"";
  }
  if (s.trust != os::SignatureTrust::kNone) {
    out += ",\"trust\":\"";
    out += os::SignatureTrustName(s.trust);
    out += '"';
  }
  appendText(out, ",\"subject\":", s.subject);
  appendText(out, ",\"issuer\":", s.issuer);
  appendText(out, ",\"serial\":", s.serial);
  appendText(out, ",\"programName\":", s.programName);
  appendText(out, ",\"digestAlgorithm\":", s.digestAlgorithm);
  appendTime(out, ",\"signingTime\":", s.signingTime);
  appendTime(out, ",\"notBefore\":", s.notBefore);
  appendTime(out, ",\"notAfter\":", s.notAfter);
  appendText(out, ",\"catalog\":", s.catalog);
  out += '}';
}

void appendAttributes(std::string& out, const Attributes& a) {
  out += '{';
  // The one member with its comma behind it: sizeInBytes follows in every case, as in
  // {"isDirectory":true,"sizeInBytes":10.
  if (a.IsDirectory) out += "\"isDirectory\":true,";
  out += "\"sizeInBytes\":";
  appendInt(out, a.SizeInBytes);
  // The status governs both members: with it, unreadable is written even when 0; without it, the
  // count is not shown.
  if (!a.SizeStatus.empty()) {
    out += ",\"sizeStatus\":";
    base::AppendJsonString(out, a.SizeStatus);
    out += ",\"unreadable\":";
    appendInt(out, a.Unreadable);
  }
  appendTime(out, ",\"created\":", a.Created);
  appendTime(out, ",\"lastModified\":", a.LastModified);
  appendTime(out, ",\"lastAccessed\":", a.LastAccessed);
  if (!a.FileVersion.empty()) {
    out += ",\"fileVersion\":";
    base::AppendJsonString(out, a.FileVersion);
  }
  if (!a.ProductVersion.empty()) {
    out += ",\"productVersion\":";
    base::AppendJsonString(out, a.ProductVersion);
  }
  // The array is indexed by the enum's value, while the order of kAllVersionFields sets the order
  // in the output.
  for (image::VersionField f : image::kAllVersionFields) {
    const std::string& text = a.VersionFields[static_cast<std::size_t>(f)];
    if (text.empty()) continue;
    out += ",\"";
    out += image::VersionFieldName(f);
    out += "\":";
    base::AppendJsonString(out, text);
  }
  if (a.Signature && a.Signature->status != os::SignatureStatus::kNotImage) appendSignature(out, *a.Signature);
  // Zero is left out, so an empty folder and one not counted differ only by countStatus.
  if (a.FileCount != 0) {
    out += ",\"fileCount\":";
    appendInt(out, a.FileCount);
  }
  if (a.DirCount != 0) {
    out += ",\"dirCount\":";
    appendInt(out, a.DirCount);
  }
  if (!a.CountStatus.empty()) {
    out += ",\"countStatus\":";
    base::AppendJsonString(out, a.CountStatus);
  }
  for (os::DigestAlgorithm alg : os::kAllDigests) {
    const std::string& hex = a.Digests[static_cast<std::size_t>(alg)];
    if (hex.empty()) continue;
    out += ",\"";
    out += os::DigestName(alg);
    out += "\":\"";
    out += hex;  // hex digits need no escaping
    out += '"';
  }
  if (!a.HashStatus.empty()) {
    out += ",\"hashStatus\":";
    base::AppendJsonString(out, a.HashStatus);
  }
  out += '}';
}

}  // namespace

void AppendJSON(std::string& out, const Entry& e) {
  out += "{\"path\":";
  base::AppendJsonString(out, e.Path);
  out += e.Exists ? ",\"exists\":true" : ",\"exists\":false";
  out += ",\"platform\":";
  base::AppendJsonString(out, e.Platform);
  if (!e.User.empty()) {
    out += ",\"user\":";
    base::AppendJsonString(out, e.User);
  }
  if (!e.Reason.empty()) {
    out += ",\"reason\":";
    base::AppendJsonString(out, e.Reason);
  }
  if (e.Attributes) {
    out += ",\"attributes\":";
    appendAttributes(out, *e.Attributes);
  }
  if (e.Pattern) {
    const PatternPart& p = *e.Pattern;
    // A search that found nothing still gives "matches":[],"matchCount":0, which tells it from a
    // pattern never searched. matchesJSON goes in unescaped, so it must already be valid JSON
    // objects joined by commas.
    if (p.searched) {
      out += ",\"matches\":[";
      out += p.matchesJSON;
      out += "],\"matchCount\":";
      appendInt(out, p.matchCount);
      if (p.truncated) out += ",\"truncated\":true";
    }
    if (!p.status.empty()) {
      out += ",\"patternStatus\":";
      base::AppendJsonString(out, p.status);
    }
    if (p.unlistedDirs != 0) {
      out += ",\"unlistedDirs\":";
      appendInt(out, p.unlistedDirs);
    }
  }
  out += '}';
}

// The 40 is the fixed text: 10 for the path member with its brace, 15 for exists, 14 for platform
// and 1 for the closing brace. Path "/a" on "linux" gives 47.
std::size_t MinJSONSize(std::string_view path, std::string_view platform) {
  // {"path":"<path>","exists":false,"platform":"<platform>"}; a text only
  // grows when it is escaped.
  return 40 + path.size() + platform.size();
}

std::string ToJSON(const std::vector<Entry>& entries) {
  // Two brackets, then one separator counted per entry; an empty list gives exactly "[]".
  std::size_t size = 2;
  for (const Entry& e : entries) size += MinJSONSize(e.Path, e.Platform) + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ',';
    AppendJSON(out, entries[i]);
  }
  out += ']';
  return out;
}

}  // namespace inspect

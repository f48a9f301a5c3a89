#include "os/profiles.h"

#include "base/ascii.h"

namespace os {

std::vector<UserProfile> ParsePasswordFile(std::string_view text) {
  std::vector<UserProfile> out;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
    std::string_view fields[7];
    std::size_t n = 0;
    for (;;) {
      std::size_t colon = line.find(':');
      if (n == 6 || colon == std::string_view::npos) {
        fields[n++] = line;
        break;
      }
      fields[n++] = line.substr(0, colon);
      line.remove_prefix(colon + 1);
    }
    if (n != 7 || fields[0].empty() || fields[6].find(':') != std::string_view::npos) continue;
    std::string_view home = fields[5];
    if (home.empty() || home[0] != '/' || home.find('\0') != std::string_view::npos) continue;
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    if (home == "/") continue;
    out.push_back(UserProfile{std::string(fields[0]), std::string(home)});
  }
  return out;
}

bool IsUserProfileKey(std::string_view sid) {
  if (sid.empty()) return false;
  if (sid == "S-1-5-18" || sid == "S-1-5-19" || sid == "S-1-5-20") return false;
  if (sid.size() >= 4 && base::EqualsIgnoreCase(sid.substr(sid.size() - 4), ".bak")) return false;
  return true;
}

bool IsLocalProfileFolder(std::string_view folder) {
  // \\host\share and \\?\UNC\host\share; \\?\C:\ is local.
  if (folder.size() < 2 || !((folder[0] == '\\' || folder[0] == '/') && (folder[1] == '\\' || folder[1] == '/'))) {
    return !folder.empty();
  }
  if (folder.size() >= 4 && (folder[2] == '?' || folder[2] == '.') && (folder[3] == '\\' || folder[3] == '/')) {
    std::string_view rest = folder.substr(4);
    return !(rest.size() >= 4 && base::EqualsIgnoreCase(rest.substr(0, 3), "UNC") &&
             (rest[3] == '\\' || rest[3] == '/'));
  }
  return false;
}

}  // namespace os

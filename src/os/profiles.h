#pragma once
// Every user's profile folder, as the system records it: the password file
// on Linux (read directly, never through the name service, which may ask a
// directory server once per user), the profile list in the registry on
// Windows (never resolving a SID to a name, which may ask a domain
// controller). Whether a folder exists is for the caller to find out.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace os {

struct UserProfile {
  std::string user;    // the user name (Linux) or the SID (Windows)
  std::string folder;  // the profile (home) folder, as recorded
  bool operator==(const UserProfile&) const = default;
};

// The running system's profiles: on Linux the password file's users with an
// absolute home other than "/", then root's /root; on Windows the profile
// list (see windows/profiles.cpp). An error when the record cannot be read.
base::Result<std::vector<UserProfile>> UserProfiles();

// The users of a password file's text, in file order: lines of seven
// ':'-separated fields whose sixth (the home) is absolute and not "/".
// Comments, blank lines, "+"/"-" lines of the name service and lines of
// another shape are skipped.
std::vector<UserProfile> ParsePasswordFile(std::string_view text);

// The profile list's decisions, pure so both builds test them: whether a
// key (a SID) names a user's profile (no service account, no ".bak" copy),
// and whether its folder may be looked at (no UNC path: looking would make
// the machine account authenticate to a remote share).
bool IsUserProfileKey(std::string_view sid);
bool IsLocalProfileFolder(std::string_view folder);

}  // namespace os

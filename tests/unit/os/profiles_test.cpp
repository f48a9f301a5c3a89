// The profile readers' decisions, on every build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/profiles.h"

namespace {

TEST(Profiles, PasswordFileLinesWithAHomeToSearch) {
  // A line counts only with seven fields, a name and an absolute home other than "/". The "last"
  // line still has seven, since its final colon opens an empty shell field, while "short" has five
  // and "long" eight.
  const std::string text =
      "root:x:0:0:root:/root:/bin/bash\n"
      "# a comment:x:1:1::/c:/bin/sh\n"
      "\n"
      "+nisuser:x:::::\n"
      "-blocked::::::\n"
      "ann:x:1000:1000:Ann A,,,:/home/ann:/bin/sh\r\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
      "daemon:x:1:1:daemon:/:/usr/sbin/nologin\n"   // "/" is no home to search
      "rel:x:2:2::home/rel:/bin/sh\n"                // not absolute
      "short:x:3:3:/home/short\n"                    // too few fields
      "long:x:4:4::/home/long:/bin/sh:extra\n"       // too many
      ":x:5:5::/home/noname:/bin/sh\n"               // no name
      "slash:x:6:6::/home/slash//:/bin/sh\n"
      "empty:x:7:7:::/bin/sh\n"
      "last:x:8:8::/home/last:";  // no line end, no shell
  // Order follows the text. "nobody" stays although its shell is nologin, so the shell does not
  // filter, and "/home/slash//" loses its trailing slashes.
  const std::vector<os::UserProfile> want{{"root", "/root"},
                                          {"ann", "/home/ann"},
                                          {"nobody", "/nonexistent"},
                                          {"slash", "/home/slash"},
                                          {"last", "/home/last"}};
  EXPECT_EQ(os::ParsePasswordFile(text), want);
  EXPECT_TRUE(os::ParsePasswordFile("").empty());
  // The length 17 keeps what follows the embedded NUL: 11 characters before it, the NUL itself and
  // 5 after. Without it the string would end at "/h" with six fields, and the line would be
  // dropped for its field count instead of for the NUL.
  EXPECT_TRUE(os::ParsePasswordFile(std::string("a:x:1:1::/h\0x:/s\n", 17)).empty());
}

TEST(Profiles, ProfileListKeysAndFolders) {
  struct Case {
    const char* sid;
    bool user;
  };
  // The three service accounts and any ".bak" copy, in either case, are refused, but "S-1-5-80-1"
  // passes, so the test is not for an "S-1-5-21" prefix.
  const Case keys[] = {
      {"S-1-5-21-1004336348-1177238915-682003330-1001", true},
      {"S-1-5-18", false},
      {"S-1-5-19", false},
      {"S-1-5-20", false},
      {"S-1-5-21-1004336348-1177238915-682003330-1001.bak", false},
      {"S-1-5-21-1-2-3-500.BAK", false},
      {"S-1-5-80-1", true},
      {"", false},
  };
  for (const Case& c : keys) EXPECT_EQ(os::IsUserProfileKey(c.sid), c.user) << c.sid;

  struct Folder {
    const char* path;
    bool local;
  };
  // A verbatim prefix before a drive letter is still local, while a share is recognised with
  // either slash and behind a device prefix with "UNC" in either case.
  const Folder folders[] = {
      {"C:\\Users\\ann", true},
      {"\\\\?\\C:\\Users\\ann", true},
      {"\\\\fileserver\\profiles\\ann", false},
      {"//fileserver/profiles/ann", false},
      {"\\\\?\\UNC\\fileserver\\profiles\\ann", false},
      {"\\\\.\\unc\\fileserver\\p", false},
      {"", false},
  };
  for (const Folder& f : folders) EXPECT_EQ(os::IsLocalProfileFolder(f.path), f.local) << f.path;
}

}  // namespace

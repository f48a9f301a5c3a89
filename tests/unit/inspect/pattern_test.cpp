// The pattern parse and the name match, both path rules on every build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/pattern.h"

namespace {

using inspect::PathSyntax;
using inspect::PatternParse;
using inspect::UserFolder;

// The path rules are an argument of each call, so the first field of a row picks them, not the
// platform the test is built for.
constexpr PathSyntax P = PathSyntax::Posix;
constexpr PathSyntax W = PathSyntax::Windows;

// Pattern and name go through the same conversion, and MatchChars is not told the syntax. What
// differs between the two rules, such as letter case, has to be settled in NameChars: "Zoom.exe"
// meets "ZOOM.EXE" under W, while under P it does not even meet "zoom.exe".
bool matches(PathSyntax syntax, const std::string& pattern, const std::string& name) {
  std::u32string p, n;
  inspect::NameChars(pattern, syntax, p);
  inspect::NameChars(name, syntax, n);
  return inspect::MatchChars(p, n);
}

TEST(PatternMatch, NamesAgainstOneComponent) {
  struct Case {
    PathSyntax syntax;
    const char* pattern;
    std::string name;  // owned: a case may build its name
    bool match;
  };
  // The last rows test how a star gives way. "*a*b*c" fails on "xaxbxcx" because an x is left
  // after the only c. In the row of 200 a's, eight a's of the pattern can be spread over the name
  // in trillions of ways before the missing b settles it, so a matcher that retried every star
  // would seem to hang here.
  const Case cases[] = {
      {P, "*", "abc", true},
      {P, "*", ".profile", true},  // dot names are no exception
      {P, "*", "", true},
      {P, "*.vim", "foo.vim", true},
      {P, "*.vim", "foo.vim9", false},  // no short-name match
      {W, "*.vim", "FOO.VIM9", false},
      {P, "a?c", "abc", true},
      {P, "a?c", "ac", false},
      {P, "?", "\xC3\xA9", true},  // one character, two bytes
      {P, "??", "\xC3\xA9", false},
      {P, "?", "\xFF", true},      // a byte that is no UTF-8 is one
      {P, "{8E1F5A1C-0000}", "{8E1F5A1C-0000}", true},
      {P, "%TEMP%", "%TEMP%", true},
      {P, "%TEMP%", "tmp", false},
      {P, "[ab]", "a", false},  // brackets are names, not sets
      {P, "[ab]*", "[ab].txt", true},
      {P, "Zoom.exe", "zoom.exe", false},
      {W, "Zoom.exe", "ZOOM.EXE", true},
      {W, "*.txt", "Notes.TXT", true},
      {W, "\xC3\xA9t\xC3\xA9*", "\xC3\x89T\xC3\x89.log", true},      // é / É
      {W, "\xD0\xB4\xD0\xBE\xD0\xBA", "\xD0\x94\xD0\x9E\xD0\x9A", true},  // Cyrillic
      {P, "\xC3\xA9", "\xC3\x89", false},
      {P, "*a*b*c", "xaxbxc", true},
      {P, "*a*b*c", "xaxbxcx", false},
      {P, "*a*a*a*a*a*a*a*a*b", std::string(200, 'a'), false},
  };
  for (const Case& c : cases) {
    // A failed comparison prints two booleans only; the trace tells which row it was.
    SCOPED_TRACE(std::string(c.syntax == W ? "windows " : "posix ") + c.pattern + " ~ " + c.name);
    EXPECT_EQ(matches(c.syntax, c.pattern, c.name), c.match);
  }
}

std::string stepsOf(const inspect::PathPattern& p) {
  std::string out;
  for (const auto& s : p.steps) {
    if (!out.empty()) out += '|';
    out += s.text;
    if (s.anyDepth) out += "(" + std::to_string(s.maxLevels) + ")";
  }
  return out;
}

TEST(PatternParse, PathsIntoStartAndSteps) {
  struct Case {
    PathSyntax syntax;
    const char* path;
    PatternParse::Kind kind;
    UserFolder users;
    // Without a token this is the path up to the first component with a wildcard. With one it is
    // relative to the user's folder: empty for homedir, "AppData\Roaming" for appdata. All that
    // follows the token then becomes steps, even a plain name such as ".bashrc".
    const char* base;
    const char* steps;  // for a pattern; for a bad one, the reason
  };
  const auto Plain = PatternParse::Plain;
  const auto Pattern = PatternParse::Pattern;
  const auto Bad = PatternParse::Bad;
  const auto None = UserFolder::None;
  const Case cases[] = {
      {P, "/usr/lib/libc.so", Plain, None, "", ""},
      {P, "/{GUID}/%TEMP%/[x]/50%", Plain, None, "", ""},
      {P, "/usr/lib/*.so", Pattern, None, "/usr/lib", "*.so"},
      {P, "/home/*/.ssh/authorized_keys", Pattern, None, "/home", "*|.ssh|authorized_keys"},
      {P, "//srv///*//x/", Pattern, None, "/srv", "*|x"},
      {P, "/*", Pattern, None, "/", "*"},
      {P, "/a/**/b", Pattern, None, "/a", "**(0)|b"},
      {P, "/a/**3/*.log", Pattern, None, "/a", "**3(3)|*.log"},
      {P, "/a/**", Pattern, None, "/a", "**(0)"},
      {P, "%%users.homedir%%/.bashrc", Pattern, UserFolder::Home, "", ".bashrc"},
      {P, "%%users.homedir%%", Pattern, UserFolder::Home, "", ""},
      {P, "/a/**/b/**", Bad, None, "", "at most one \"**\" in a path"},
      {P, "/a/x**/b", Bad, None, "", "\"**\" only as a whole component, or \"**N\" with N from 1"},
      {P, "/a/**0/b", Bad, None, "", "\"**\" only as a whole component, or \"**N\" with N from 1"},
      {P, "/a/**x", Bad, None, "", "\"**\" only as a whole component, or \"**N\" with N from 1"},
      {P, "%%users.appdata%%/x", Bad, None, "", "%%users.appdata%% stands for a Windows folder only"},
      {P, "%%users.nope%%/x", Bad, None, "",
       "unknown token at the start (known: %%users.homedir%%, %%users.appdata%%, %%users.localappdata%%)"},
      {P, "%%users.homedirx/x", Bad, None, "",
       "unknown token at the start (known: %%users.homedir%%, %%users.appdata%%, %%users.localappdata%%)"},
      {P, "/x/%%users.homedir%%", Bad, None, "", "a %%users.*%% token only at the start"},
      {P, "x/*", Bad, None, "", "a wildcard needs an absolute path"},
      {P, "/a/*/../b", Bad, None, "", "\".\" or \"..\" among the components of a pattern"},
      {W, "C:\\Users\\*\\AppData", Pattern, None, "C:\\Users", "*|AppData"},
      {W, "c:/Users/*/NTUSER.DAT", Pattern, None, "c:/Users", "*|NTUSER.DAT"},
      {W, "\\\\?\\C:\\x\\*", Pattern, None, "\\\\?\\C:\\x", "*"},
      {W, "\\\\?\\C:\\x", Plain, None, "", ""},
      {W, "\\\\srv\\share\\*.txt", Pattern, None, "\\\\srv\\share\\", "*.txt"},
      {W, "%%users.appdata%%\\Zoom\\bin\\Zoom.exe", Pattern, UserFolder::AppData, "AppData\\Roaming",
       "Zoom|bin|Zoom.exe"},
      {W, "%%users.localappdata%%/*", Pattern, UserFolder::LocalAppData, "AppData\\Local", "*"},
      {W, "%%users.homedir%%\\*\\x", Pattern, UserFolder::Home, "", "*|x"},
      {W, "\\*", Bad, None, "", "a wildcard needs an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PatternParse p = inspect::ParsePattern(c.path, c.syntax);
    // The kind decides which fields are compared below, so a wrong one ends the whole test, and
    // later rows do not run. The other checks let the loop go on.
    ASSERT_EQ(p.kind, c.kind) << p.reason;
    if (c.kind == Bad) {
      // The reason is compared word for word, so a message reworded in the parser must be changed
      // in the table too.
      EXPECT_EQ(p.reason, c.steps);
    } else if (c.kind == Pattern) {
      EXPECT_EQ(p.pattern.users, c.users);
      EXPECT_EQ(p.pattern.base, c.base);
      EXPECT_EQ(stepsOf(p.pattern), c.steps);
    }
  }
}

// Whether a request's patterns would list folders alike (their listings are
// then kept for the request): byte for byte, at a separator, the same token.
TEST(PatternParse, PatternsThatShareFolders) {
  struct Case {
    PathSyntax syntax;
    std::vector<std::string> paths;
    bool share;
  };
  const Case cases[] = {
      {P, {"/usr/**/*.so"}, false},
      {P, {"/usr/**/*.so", "/usr/**/*.conf"}, true},
      {P, {"/usr/**/*.so", "/usr/lib/*/x", "/etc/*"}, true},  // one inside the other
      {P, {"/usr/lib/*/x", "/etc/*", "/usr/**/*.so"}, true},  // in any order
      {P, {"/usr/*", "/usrx/*"}, false},                      // not at a separator
      {P, {"/usr/*", "/etc/*"}, false},
      {P, {"/usr/*", "/usr/plain"}, false},                   // a plain path lists nothing
      {P, {"/usr/*", "/usr/**/a/**"}, false},                 // nor does a malformed one
      {P, {"/*", "/etc/ssh/*"}, true},                        // the root
      {P, {"%%users.homedir%%/.ssh/*", "%%users.homedir%%/*.txt"}, true},
      {P, {"%%users.homedir%%/*", "/home/*"}, false},         // a token against a folder
      {W, {"C:\\Users\\*\\x", "C:\\Users\\ann\\*"}, true},
      {W, {"C:\\Users\\*", "c:\\users\\*"}, false},    // the listed paths would differ
      {W, {"%%users.appdata%%\\*", "%%users.localappdata%%\\*"}, false},
      {W, {"%%users.appdata%%\\x\\*", "%%users.appdata%%\\*.ini"}, true},
      {W, {"\\\\srv\\share\\*", "\\\\srv\\share\\x\\*"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.paths));
    EXPECT_EQ(inspect::PatternsShareFolders(c.paths, c.syntax), c.share);
  }
}

}  // namespace

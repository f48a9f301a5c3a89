#pragma once
// Wildcard patterns in requested paths: the parse of one path into the
// literal folder a search starts from and the components matched below it,
// and the match of one name against one component. Pure text: no file is
// touched here (the search is in pattern_search.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace inspect {

// Which path rules a pattern follows: '/' and names compared byte for byte,
// or '\' and '/' with names compared the way the Windows file system does
// (ordinal, upper-cased).
enum class PathSyntax { Posix, Windows };

// The folder of every user that a leading token stands for.
enum class UserFolder { None, Home, AppData, LocalAppData };

// One component below the search's start.
struct PatternStep {
  std::string text;      // as written
  std::u32string chars;  // the characters matched (upper-cased for Windows)
  bool wild = false;     // holds '*' or '?'
  bool anyDepth = false;  // "**" or "**N": zero or more folders
  std::int64_t maxLevels = 0;  // N of "**N"; 0: the configured depth
};

struct PathPattern {
  UserFolder users = UserFolder::None;
  // The literal folder the search starts from; with a token, the part of
  // every user's folder the token adds (empty for the home folder).
  std::string base;
  std::vector<PatternStep> steps;
};

struct PatternParse {
  enum Kind { Plain, Pattern, Bad };
  Kind kind = Plain;
  PathPattern pattern;  // for Pattern
  std::string reason;   // for Bad
};

// Plain when the path holds neither a wildcard nor a token (it is then
// examined as any path is); Bad, with the reason, when it is malformed.
PatternParse ParsePattern(std::string_view path, PathSyntax syntax);

// Whether the patterns among paths would list some folders alike: two that
// start from the same folder, or one from a folder inside another's start,
// written byte for byte the same up to there (the paths listed are then the
// same); a token's patterns compared by their token and the part it adds to
// every user's folder. Plain and malformed paths are left out.
bool PatternsShareFolders(const std::vector<std::string>& paths, PathSyntax syntax);

// The characters of a name as a component's are held: UTF-8 decoded (a byte
// that is no UTF-8 stands for itself, apart from every character), upper-
// cased for Windows. out is reused.
void NameChars(std::string_view name, PathSyntax syntax, std::u32string& out);

// Whether a name's characters match a component's: '*' any run of
// characters, '?' exactly one, everything else itself.
bool MatchChars(std::u32string_view pattern, std::u32string_view name);

// Appends name to path, a separator between them where path lacks one.
void AppendName(std::string& path, std::string_view name, PathSyntax syntax);
// dir and name with one separator between them.
std::string JoinName(std::string_view dir, std::string_view name, PathSyntax syntax);

}  // namespace inspect

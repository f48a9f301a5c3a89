// The environment reference matcher against a regular-expression engine, and
// the expansion of a found reference.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <regex>
#include <string>

#include "inspect/command.h"
#include "inspect/envref.h"
#include "os/path.h"

#include "support/environment.h"

namespace {

using inspect::EnvRefPattern;

std::optional<EnvRefPattern::Match> byRegex(const std::regex& re, const std::string& s) {
  std::smatch m;
  if (!std::regex_search(s, m, re)) return std::nullopt;
  return EnvRefPattern::Match{static_cast<std::size_t>(m.position(0)), static_cast<std::size_t>(m.length(0))};
}

// Every string up to length 6 over an alphabet that holds both markers, word
// characters of each class, a parenthesis and non-word characters, then
// longer random ones. Names between "%" may hold parentheses, as Windows'
// own ProgramFiles(x86) does; names after "$" may not.
TEST(EnvRefPattern, EqualsTheRegularExpressionOnGeneratedStrings) {
  const std::regex re(R"((%+[\w()]+%)|(\$+\w+))");  // ECMAScript: leftmost, first alternative, greedy
  const std::string alphabet = "%$a_1(-\\ ";
  const EnvRefPattern pattern;
  std::size_t checked = 0, matched = 0;
  auto check = [&](const std::string& s) {
    auto want = byRegex(re, s);
    auto got = pattern.FindLeftmost(s);
    ASSERT_EQ(got.has_value(), want.has_value()) << '"' << s << '"';
    if (want) {
      ASSERT_EQ(got->pos, want->pos) << '"' << s << '"';
      ASSERT_EQ(got->len, want->len) << '"' << s << '"';
      ++matched;
    }
    ++checked;
  };
  std::string s;
  for (std::size_t len = 0; len <= 6; ++len) {
    std::size_t count = 1;
    for (std::size_t k = 0; k < len; ++k) count *= alphabet.size();
    s.assign(len, ' ');
    for (std::size_t n = 0; n < count; ++n) {
      std::size_t v = n;
      for (std::size_t k = 0; k < len; ++k, v /= alphabet.size()) s[k] = alphabet[v % alphabet.size()];
      check(s);
    }
  }
  std::mt19937 rng(7);
  const std::string wide = alphabet + ")Zz9\xC3\xA9";  // and bytes of a non-ASCII letter
  for (int n = 0; n < 50000; ++n) {
    s.resize(7 + rng() % 14);
    for (char& c : s) c = wide[rng() % wide.size()];
    check(s);
  }
  EXPECT_GT(matched, checked / 10);  // the alphabet really exercises matches
}

TEST(EnvRefPattern, Examples) {
  struct Case {
    std::string s;
    std::size_t pos, len;  // len 0: no match
  } cases[] = {
      {"%SystemRoot%\\notepad.exe", 0, 12}, {"C:\\%%TEMP%\\x", 3, 7}, {"$HOME/x", 0, 5},
      {"$$X1", 0, 4},                       {"$A$B", 0, 2},           {"100%\\x", 0, 0},
      {"$", 0, 0},                          {"$-x", 0, 0},            {"%A", 0, 0},
      {"%A$B", 2, 2},                       {"%%", 0, 0},             {"a%b%c%", 1, 3},
      {"%ProgramFiles(x86)%\\App", 0, 19}, {"%()%", 0, 4},           {"$A(x86)", 0, 2},
      {"(%A)%", 1, 4},                      {"%(%", 0, 3},            {"%(x86%", 0, 6},
  };
  const EnvRefPattern pattern;
  for (const Case& c : cases) {
    auto m = pattern.FindLeftmost(c.s);
    if (c.len == 0) {
      EXPECT_FALSE(m.has_value()) << c.s;
    } else {
      ASSERT_TRUE(m.has_value()) << c.s;
      EXPECT_EQ(*m, (EnvRefPattern::Match{c.pos, c.len})) << c.s;
    }
  }
}

TEST(EnvRefPattern, LongInputsNeedNoStack) {
  // A backtracking engine recurses per character on these; the matcher scans.
  const EnvRefPattern pattern;
  std::string s(4 << 20, '%');
  EXPECT_FALSE(pattern.FindLeftmost(s).has_value());
  s.append("A");
  EXPECT_FALSE(pattern.FindLeftmost(s).has_value());
  s.append("%");
  EXPECT_EQ(pattern.FindLeftmost(s), (EnvRefPattern::Match{0, s.size()}));
  std::string w = "%" + std::string(4 << 20, 'w') + "$";
  EXPECT_FALSE(pattern.FindLeftmost(w).has_value());
  std::string mixed;
  for (int i = 0; i < (1 << 20); ++i) mixed += "%a$";
  EXPECT_FALSE(pattern.FindLeftmost(mixed).has_value());  // every start fails; the scan stays linear
}

class EnvExpansion : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("FSA_T_A", "/alpha", 1);
    ::setenv("FSA_T_B", "/beta", 1);
    ::setenv("FSA_T_EMPTY", "", 1);
    ::setenv("FSA_T_SELF", "%FSA_T_SELF%", 1);
    ::setenv("FSA_T_P(x86)", "/px86", 1);
    ::unsetenv("FSA_T_UNSET");
    ::setenv("FSA_T_LONG", std::string(100, 'v').c_str(), 1);
  }
  void TearDown() override {
    for (const char* n : {"FSA_T_A", "FSA_T_B", "FSA_T_EMPTY", "FSA_T_SELF", "FSA_T_P(x86)", "FSA_T_LONG"}) {
      ::unsetenv(n);
    }
  }
};

TEST_F(EnvExpansion, Cases) {
  struct Case {
    std::string path;
    std::string expanded;  // empty: nothing expanded
  } cases[] = {
      {"%FSA_T_A%\\notepad.exe", "/alpha\\notepad.exe"},
      {"%%FSA_T_A%/x", "/alpha/x"},
      {"$FSA_T_A/x", "/alpha/x"},
      {"$$FSA_T_A/x", "/alpha/x"},
      // Only the leftmost reference is expanded.
      {"%FSA_T_A%\\%FSA_T_B%", "/alpha\\%FSA_T_B%"},
      // Every occurrence of the same reference text.
      {"%FSA_T_A%\\x\\%FSA_T_A%", "/alpha\\x\\/alpha"},
      // The reference text also inside a longer name ($FSA_T_AB holds $FSA_T_A).
      {"$FSA_T_A/$FSA_T_AB", "/alpha//alphaB"},
      // The inserted value is not searched again.
      {"%FSA_T_SELF%/x", "%FSA_T_SELF%/x"},
      {"%FSA_T_UNSET%\\x", ""},
      {"%FSA_T_EMPTY%\\x", ""},
      {"100%\\x", ""},
      {"$", ""},
      {"$-x", ""},
      // The first reference names an unset variable: the second is not tried.
      {"%FSA_T_UNSET%%FSA_T_A%", ""},
      {"$FSA_T_A$FSA_T_B", "/alpha$FSA_T_B"},
      // Letter case: exact first, then any case.
      {"%fsa_t_b%", "/beta"},
      // Windows' standard names with parentheses, between "%" only.
      {"%FSA_T_P(x86)%\\App", "/px86\\App"},
      {"$FSA_T_P(x86)", ""},
  };
  const EnvRefPattern pattern;
  for (const Case& c : cases) {
    auto [out, err] = inspect::isPathWithEnvVariable(pattern, c.path);
    EXPECT_EQ(err == nullptr, !c.expanded.empty()) << c.path;
    EXPECT_EQ(out, c.expanded) << c.path;
  }
}

TEST_F(EnvExpansion, ReplaceStripsMarkersOfTheGivenKind) {
  auto [out, err] = inspect::replaceEnvVariable("a$$FSA_T_B$$", "$$FSA_T_B$$", '$');
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(out, "a/beta");
  EXPECT_EQ(base::KindOf(inspect::replaceEnvVariable("x", "%%", '%').error(), inspect::NotExpanded::None),
            inspect::NotExpanded::NoReference);
  EXPECT_EQ(base::KindOf(inspect::replaceEnvVariable("%FSA_T_UNSET%", "%FSA_T_UNSET%", '%').error(),
                         inspect::NotExpanded::None),
            inspect::NotExpanded::Unset);
}

// Expansion stops before it builds a path longer than any the system
// accepts: a short body of many references would otherwise take its length
// times the value's in memory.
TEST_F(EnvExpansion, StopsOnceThePathWouldBeTooLong) {
  const std::string ref = "$FSA_T_LONG/";
  // Each reference grows the path by 100 - 11 = 89 bytes.
  const std::size_t fits = os::kMaxPathBytes / 101;
  std::string path;
  for (std::size_t i = 0; i < fits; ++i) path += ref;
  auto [out, err] = inspect::isPathWithEnvVariable(EnvRefPattern(), path);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(out.size(), fits * 101);
  EXPECT_LE(out.size(), os::kMaxPathBytes);

  for (const std::size_t n : {fits + 1, std::size_t{100000}}) {
    path.clear();
    for (std::size_t i = 0; i < n; ++i) path += ref;
    auto [none, tooLong] = inspect::isPathWithEnvVariable(EnvRefPattern(), path);
    EXPECT_EQ(base::KindOf(tooLong, inspect::NotExpanded::None), inspect::NotExpanded::TooLong) << n;
    EXPECT_EQ(tooLong.Text(), "the path with FSA_T_LONG expanded is longer than " +
                                  std::to_string(os::kMaxPathBytes) + " bytes");
    EXPECT_TRUE(none.empty());
  }
  // A value shorter than its reference never makes a path too long.
  const std::string shrinking(os::kMaxPathBytes + 10, 'x');
  EXPECT_EQ(inspect::isPathWithEnvVariable(EnvRefPattern(), shrinking + "%FSA_T_A%").error(), nullptr);
}

}  // namespace

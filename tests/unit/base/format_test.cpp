/*
 * Pins the text that base::Format and base::AppendFormat give for verbs, arguments and malformed
 * formats. The two table tests format their cases while the table is being built, then compare got
 * with want in one loop. The error test passes verbEcho, which prints the verb it is handed, to
 * see what reaches an error value's own Format. The last test calls AppendFormat directly, because
 * appending to existing text and the limits of the view can be seen only there.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using base::Format;

// Records the verb it was printed with, to show which form the formatter asks for.
class verbEcho final : public base::ErrorValue {
 public:
  std::string Error() const override { return "echo"; }
  // The verb arrives without its percent sign but with its plus flag, so "%+v" prints "<+v>".
  void Format(std::string& out, std::string_view verb) const override {
    out += "<";
    out += verb;
    out += ">";
  }
};

TEST(Format, StringsAndIntegers) {
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {Format("%s", "x"), "x"},
      {Format("%v", std::string("text")), "text"},
      {Format("a %s b", std::string_view("mid")), "a mid b"},
      {Format("%d", 5), "5"},
      {Format("%v", -42), "-42"},
      {Format("%+d", 5), "+5"},
      {Format("%+v", 5), "5"},
      {Format("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Format("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Format("%d", std::size_t{0}), "0"},
      {Format("%v %v", true, 1.5), "true 1.5"},
      {Format("100%%"), "100%"},
      {Format("%%%s%%", "x"), "%x%"},
      {Format("no verbs"), "no verbs"},
      {Format(""), ""},
      {Format("%s", static_cast<const char*>(nullptr)), "<nil>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, WrongTypeMissingExtraAndUnknownVerbsPrintMarkers) {
  struct Case {
    std::string got, want;
  };
  // A marker shows the verb, the argument's type and its value, and surplus arguments share one
  // EXTRA marker. A width is not understood: in "%5d" the 5 is taken as the verb and the d stays
  // plain text, which gives "%!5(int=3)d".
  const std::vector<Case> cases = {
      {Format("%s", 5), "%!s(int=5)"},
      {Format("%d", "x"), "%!d(string=x)"},
      {Format("%d", true), "%!d(bool=true)"},
      {Format("%s", 2.5), "%!s(float64=2.5)"},
      {Format("%s %s", "a"), "a %!s(MISSING)"},
      {Format("%d"), "%!d(MISSING)"},
      {Format("%s", "a", "b"), "a%!(EXTRA string=b)"},
      {Format("x", 1, "y"), "x%!(EXTRA int=1, string=y)"},
      {Format("%q", "x"), "%!q(string=x)"},
      {Format("%q"), "%!q(MISSING)"},
      {Format("%5d", 3), "%!5(int=3)d"},
      {Format("abc%"), "abc%!(NOVERB)"},
      {Format("%+"), "%!(NOVERB)"},
      {Format("%s%", "a"), "a%!(NOVERB)"},
      // A verb that is not ASCII is taken whole, never split.
      {Format("%\xC3\xA9", "x"), "%!\xC3\xA9(string=x)"},
      // A truncated UTF-8 sequence at the end stays within the format.
      {Format("%\xE2\x82", "x"), "%!\xE2\x82(string=x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ErrorValuesPrintInTheirOwnForms) {
  auto echo = std::make_shared<verbEcho>();
  EXPECT_EQ(Format("%s|%v|%+v", echo, echo, echo), "<s>|<v>|<+v>");
  base::Error plain = base::NewError("EOF");
  EXPECT_EQ(Format("%s %v %+v", plain, plain, plain), "EOF EOF EOF");
  EXPECT_EQ(Format("%d", plain), "%!d(error=EOF)");
  EXPECT_EQ(Format("%s", *echo), "<s>");

  base::Error none;
  EXPECT_EQ(Format("%v", none), "<nil>");
  EXPECT_EQ(Format("%+v", none), "<nil>");
  EXPECT_EQ(Format("%s", none), "%!s(<nil>)");
  EXPECT_EQ(Format("x", none), "x%!(EXTRA <nil>)");
}

TEST(Format, AppendsAndStaysWithinTheFormat) {
  std::string out = "head:";
  const base::FormatArg args[] = {base::FormatArg("v")};
  base::AppendFormat(out, "[%s]", args);
  EXPECT_EQ(out, "head:[v]");

  // The view ends before the "s": the verb is missing, not read past the end.
  const char buf[] = "a\0%s";
  // The length is given because the text holds a NUL: 3 covers "a", the NUL and "%". No verb uses
  // up the argument, so it is reported as EXTRA too.
  out.clear();
  base::AppendFormat(out, std::string_view(buf, 3), args);
  EXPECT_EQ(out, std::string("a") + '\0' + "%!(NOVERB)%!(EXTRA string=v)");
}

}  // namespace

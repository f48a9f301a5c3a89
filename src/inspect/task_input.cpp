#include "inspect/task_input.h"

#include <cstdint>

#include "base/hex.h"
#include "base/utf8.h"

namespace inspect {
namespace {

class parser {
 public:
  explicit parser(std::string_view s) : s_(s) {}

  base::Error run(std::vector<std::string>& paths) {
    paths.clear();
    skipSpace();
    if (atEnd()) return endError(), err_;
    if (s_[i_] == 'n') {
      if (!literal("null")) return err_;
    } else if (s_[i_] == '[') {
      ++i_;
      if (!array(paths)) return err_;
    } else {
      return typeError("the task input", "an array of paths"), err_;
    }
    skipSpace();
    if (!atEnd()) return invalid("after the top-level value"), err_;
    return nullptr;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  base::Error err_;

  bool atEnd() const { return i_ >= s_.size(); }

  void skipSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  // The first failure is kept in err_; the parse then stops.
  void fail(std::string text) { err_ = base::NewError("json: " + text); }
  void endError() { fail("unexpected end of input"); }

  static std::string describe(unsigned char c) {
    if (c >= 0x21 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
    std::string out = "byte 0x";
    base::AppendHexByte(out, c);
    return out;
  }

  // Reads the character at i_, so callers must have ruled out the end of the text first.
  void invalid(const char* where) {
    fail("invalid character " + describe(static_cast<unsigned char>(s_[i_])) + " " + where + " at offset " +
                std::to_string(i_));
  }

  // A value of the wrong type starts at i_.
  void typeError(const std::string& what, const char* want) {
    const char* kind = nullptr;
    // Judges by the first character alone. There is no case for "n" because both callers try null
    // before coming here.
    switch (s_[i_]) {
      case '{': kind = "an object"; break;
      case '[': kind = "an array"; break;
      case '"': kind = "a string"; break;
      case 't':
      case 'f': kind = "a boolean"; break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': kind = "a number"; break;
      default: return invalid("looking for a value");
    }
    return fail("cannot read " + std::string(kind) + " as " + want + " (" + what + " at offset " + std::to_string(i_) +
                ")");
  }

  // Checks only the word itself; in "nullx" the "x" is left for the caller's next check to reject.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) {
      // Point at the first character that differs, or report the end.
      std::size_t k = 0;
      while (i_ + k < s_.size() && k < word.size() && s_[i_ + k] == word[k]) ++k;
      i_ += k;
      if (atEnd()) {
        endError();
      } else {
        invalid("in a literal");
      }
      return false;
    }
    i_ += word.size();
    return true;
  }

  bool array(std::vector<std::string>& paths) {
    skipSpace();
    if (atEnd()) return endError(), false;
    // An empty array is accepted only here. After a comma the loop demands an element, so a
    // trailing comma fails.
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (atEnd()) return endError(), false;
      if (s_[i_] == '"') {
        ++i_;
        // Added before it is decoded so that string can write in place; a failure may leave it
        // half filled.
        paths.emplace_back();
        if (!string(paths.back())) return false;
      } else if (s_[i_] == 'n') {
        if (!literal("null")) return false;
        // A null element becomes an empty path, which keeps later paths at their input positions.
        paths.emplace_back();
      } else {
        typeError("element " + std::to_string(paths.size()), "a path");
        return false;
      }
      skipSpace();
      if (atEnd()) return endError(), false;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      invalid("after an array element");
      return false;
    }
  }

  // Four hex digits at i_; advances past them.
  bool hex4(std::uint32_t& v) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return endError(), false;
    }
    v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      const int d = base::HexValue(s_[i_]);
      if (d < 0) return invalid("in a \\u escape"), false;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // The body of a string after its opening quote, up to and past the closing one.
  bool string(std::string& out) {
    for (;;) {
      std::size_t start = i_;
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      out.append(s_.data() + start, i_ - start);
      if (atEnd()) return endError(), false;
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') return invalid("in a string"), false;
      ++i_;
      if (atEnd()) return endError(), false;
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            std::size_t save = i_;
            i_ += 2;
            std::uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              i_ = save;  // not a pair: the second escape stands alone
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          base::AppendUtf8(out, cp);
          break;
        }
        default:
          --i_;
          return invalid("in a string escape"), false;
      }
    }
  }
};

}  // namespace

base::Result<std::vector<std::string>> parsePathList(std::string_view text) {
  std::vector<std::string> paths;
  if (base::Error err = parser(text).run(paths)) return err;
  return paths;
}

}  // namespace inspect

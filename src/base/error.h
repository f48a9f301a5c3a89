#pragma once
// Error values. Operations return them instead of throwing; an empty Error
// (nullptr) means success.
#include <memory>
#include <string>
#include <string_view>

namespace exception {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The value's text as an error.
  virtual std::string Error() const = 0;
  // Appends the value printed with a format verb: "s", "v" or "+v".
  // A plain error prints its text for every verb.
  virtual void Format(std::string& out, std::string_view /*verb*/) const { out += Error(); }
};

using Error = std::shared_ptr<const ErrorValue>;

// A plain error whose text is the given text.
Error NewError(std::string text);

// The text of an error, or empty for none.
inline std::string ErrorText(const Error& err) { return err ? err->Error() : std::string(); }

}  // namespace exception

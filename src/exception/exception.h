#pragma once
// Error values with a code, a cause, optional data and the call stack at
// creation. Printed with "%s" (code), "%v" (code, first frame, cause) and
// "%+v" (code, every frame, cause in detail).
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace exception {

using base::Error;
using base::ErrorValue;

// Data attached to an exception. No value made by this system carries any.
using DataMap = std::map<std::string, std::string>;

class Exception : public ErrorValue {
 public:
  // ErrorValue::Error() is the code alone.
  virtual const DataMap* GetData() const = 0;  // nullptr when absent
  virtual std::string GetErrorCode() const = 0;
  virtual base::Error GetInnerError() const = 0;  // qualified: Error() is also a member
};

// Raw return addresses, innermost first; at most 32.
struct stack {
  static constexpr std::size_t kMaxDepth = 32;
  std::array<void*, kMaxDepth> pcs{};
  std::size_t size = 0;
};

// An Exception with code and cause, no data, and the caller's call stack.
std::shared_ptr<const Exception> New(std::string errorCode, Error inner);

}  // namespace exception

#pragma once
// The implementation behind Exception, visible to this package and its tests.
#include <optional>
#include <string>

#include "exception/exception.h"

namespace exception {

class exceptionImpl final : public Exception {
 public:
  exceptionImpl(std::string errorCode, base::Error inner, const stack& callers, std::optional<DataMap> data)
      : errorCode_(std::move(errorCode)), inner_(std::move(inner)), callers_(callers), data_(std::move(data)) {}

  std::string Error() const override { return errorCode_; }
  const DataMap* GetData() const override { return data_ ? &*data_ : nullptr; }
  std::string GetErrorCode() const override { return errorCode_; }
  base::Error GetInnerError() const override { return inner_; }
  void Format(std::string& out, std::string_view verb) const override;

  const stack& Callers() const { return callers_; }

 private:
  std::string errorCode_;
  base::Error inner_;
  stack callers_;
  std::optional<DataMap> data_;
};

// The stack of the code that called New: skips itself, newException and New.
stack callers();

// Captures the stack first, then records code, cause and data. Meant to be
// called by New only: the frames it skips assume that call chain.
std::shared_ptr<const Exception> newException(std::string errorCode, base::Error inner,
                                              std::optional<DataMap> data);

// Appends one frame in the printed layout: "\t\t<function>\n\t<file>:<line>\n".
void appendFrame(std::string& out, void* pc);

}  // namespace exception

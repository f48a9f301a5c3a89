#include "base/error.h"

namespace base {
namespace {
class plainError final : public ErrorValue {
 public:
  explicit plainError(std::string text) : text_(std::move(text)) {}
  std::string Error() const override { return text_; }
 private:
  std::string text_;
};
}  // namespace

Error NewError(std::string text) { return std::make_shared<plainError>(std::move(text)); }

}  // namespace base

#pragma once
// Error values. Operations return them instead of throwing; an empty Error
// means success. Both Error and Result<T> are [[nodiscard]]: a result that
// is dropped is a compile-time warning (an error in the test builds), so a
// dropped failure is always visible in the code as an explicit (void).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace base {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The value's text as an error.
  virtual std::string Error() const = 0;
  // Appends the value printed with a format verb: "s", "v" or "+v".
  // A plain error prints its text for every verb.
  virtual void Format(std::string& out, std::string_view /*verb*/) const { out += Error(); }
};

class [[nodiscard]] Error {
 public:
  Error() noexcept = default;
  Error(std::nullptr_t) noexcept {}
  template <class T, std::enable_if_t<std::is_convertible_v<T*, const ErrorValue*>, int> = 0>
  Error(std::shared_ptr<T> value) noexcept : value_(std::move(value)) {}

  explicit operator bool() const noexcept { return value_ != nullptr; }
  const ErrorValue* operator->() const noexcept { return value_.get(); }
  const ErrorValue& operator*() const noexcept { return *value_; }
  const ErrorValue* get() const noexcept { return value_.get(); }
  // The value itself, for a cast to a richer kind of error.
  const std::shared_ptr<const ErrorValue>& value() const noexcept { return value_; }

  // The short text (the text as an error); empty for none.
  std::string Text() const { return value_ ? value_->Error() : std::string(); }
  // The detailed text (an Exception's every frame and its cause in detail);
  // empty for none.
  std::string Detailed() const {
    std::string out;
    if (value_) value_->Format(out, "+v");
    return out;
  }

  friend bool operator==(const Error& a, const Error& b) noexcept { return a.value_ == b.value_; }
  friend bool operator==(const Error& a, std::nullptr_t) noexcept { return a.value_ == nullptr; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// A value or the error that stands in its place. Holds both where an
// operation gives a partial value with its error. Reads as a pair:
// `auto [value, err] = f();`.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error err) : err_(std::move(err)) {}
  Result(std::nullptr_t) = delete;  // say which: a value or an Error
  Result(T value, Error err) : value_(std::move(value)), err_(std::move(err)) {}

  bool ok() const noexcept { return !err_; }
  const Error& error() const noexcept { return err_; }
  T& value() & noexcept { return value_; }
  const T& value() const& noexcept { return value_; }
  T&& value() && noexcept { return std::move(value_); }

  template <std::size_t I>
  decltype(auto) get() & {
    if constexpr (I == 0) return (value_); else return (err_);
  }
  template <std::size_t I>
  decltype(auto) get() const& {
    if constexpr (I == 0) return (value_); else return (err_);
  }
  template <std::size_t I>
  decltype(auto) get() && {
    if constexpr (I == 0) return std::move(value_); else return std::move(err_);
  }

 private:
  T value_{};
  Error err_;
};

// A plain error whose text is the given text.
Error NewError(std::string text);

// An error that stands for one value of an enumeration (why an operation
// failed, for the caller to act on), with its text for the log.
template <class Kind>
class KindError final : public ErrorValue {
 public:
  KindError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  std::string Error() const override { return text_; }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
  std::string text_;
};

template <class Kind>
base::Error NewKindError(Kind kind, std::string text) {
  return std::make_shared<KindError<Kind>>(kind, std::move(text));
}

// The kind an error stands for; fallback for none or an error of another kind.
template <class Kind>
Kind KindOf(const base::Error& err, Kind fallback) {
  const auto* e = err ? dynamic_cast<const KindError<Kind>*>(err.get()) : nullptr;
  return e != nullptr ? e->kind() : fallback;
}

// The text of an error, or empty for none.
inline std::string ErrorText(const Error& err) { return err.Text(); }

}  // namespace base

template <class T>
struct std::tuple_size<::base::Result<T>> : std::integral_constant<std::size_t, 2> {};
template <class T>
struct std::tuple_element<0, ::base::Result<T>> { using type = T; };
template <class T>
struct std::tuple_element<1, ::base::Result<T>> { using type = ::base::Error; };

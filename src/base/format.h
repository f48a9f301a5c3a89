#pragma once
// printf-style formatting over typed arguments, for the verbs the system's
// formats use: "%s", "%d", "%v", "%+v" and "%%". A wrong argument count or
// type never fails: it prints a visible marker such as "%!d(string=x)" or
// "%!s(MISSING)".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace base {

class FormatArg {
 public:
  enum class Kind { Str, Int, Uint, Bool, Double, Err, Ptr };

  FormatArg(std::string_view s) : kind_(Kind::Str), str_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::Str), str_(s) {}
  FormatArg(const char* s) : kind_(Kind::Str), str_(s ? std::string_view(s) : std::string_view("<nil>")) {}
  FormatArg(bool b) : kind_(Kind::Bool), u_(b ? 1 : 0) {}
  FormatArg(double d) : kind_(Kind::Double), d_(d) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : kind_(Kind::Int), i_(static_cast<std::int64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  FormatArg(T v) : kind_(Kind::Uint), u_(static_cast<std::uint64_t>(v)) {}
  // Any error value (an Exception prints in its own forms). Held by pointer:
  // the argument must outlive the formatting call, as every argument does.
  template <class E, std::enable_if_t<std::is_base_of_v<base::ErrorValue, E>, int> = 0>
  FormatArg(const std::shared_ptr<E>& e) : kind_(Kind::Err), err_(e.get()) {}
  template <class E, std::enable_if_t<std::is_base_of_v<base::ErrorValue, E>, int> = 0>
  FormatArg(const std::shared_ptr<const E>& e) : kind_(Kind::Err), err_(e.get()) {}
  FormatArg(const base::ErrorValue& e) : kind_(Kind::Err), err_(&e) {}
  FormatArg(const base::Error& e) : kind_(Kind::Err), err_(e.get()) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  std::int64_t i() const { return i_; }
  std::uint64_t u() const { return u_; }
  double d() const { return d_; }
  const base::ErrorValue* err() const { return err_; }  // nullptr prints "<nil>"

 private:
  Kind kind_;
  std::string_view str_;
  union {
    std::int64_t i_;
    std::uint64_t u_ = 0;
    double d_;
  };
  const base::ErrorValue* err_ = nullptr;
};

// Appends fmt applied to args to out.
void AppendFormat(std::string& out, std::string_view fmt, std::span<const FormatArg> args);

inline std::string Sprintf(std::string_view fmt, std::span<const FormatArg> args) {
  std::string out;
  AppendFormat(out, fmt, args);
  return out;
}

template <class... A>
std::string Format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Sprintf(fmt, {});
  } else {
    const FormatArg arr[] = {FormatArg(args)...};
    return Sprintf(fmt, arr);
  }
}

}  // namespace base

#pragma once
// Splits a Result into its value, stored to out, and its error, returned:
// for checks that look at the error first and then at the (partial) value.
#include <utility>

#include "base/error.h"

namespace testutil {

template <class T>
base::Error Take(base::Result<T> result, T& out) {
  out = std::move(result).value();
  return result.error();
}

}  // namespace testutil

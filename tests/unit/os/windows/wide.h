#pragma once
// A UTF-8 test text as the Windows side's UTF-16.
#include <gtest/gtest.h>

#include <string>

#include "os/windows/win.h"

inline std::wstring W(const std::string& s) {
  std::wstring w;
  EXPECT_TRUE(os::windows::ToWide(s, w)) << s;
  return w;
}

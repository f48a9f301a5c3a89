#pragma once
// The process logger at DEBUG, made once for the whole test program (an
// inline variable: one registration however many files include this), so
// that every record a test provokes is written and can be captured.
#include <gtest/gtest.h>

#include "logging/log.h"

namespace testlog {

class DebugLoggerEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    logging::Config c;
    c.ServiceName = "FILESYSTEM-PLUGIN";
    c.LogLevel = logging::level::Debug();
    c.Destination = logging::destination::Stderr();
    (void)logging::Create(c);
  }
};
inline const auto* const kDebugLoggerEnv = ::testing::AddGlobalTestEnvironment(new DebugLoggerEnv);

}  // namespace testlog

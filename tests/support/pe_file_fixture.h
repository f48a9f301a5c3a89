/*
 * Gives each test a directory of its own, made before its body runs and deleted with its contents
 * afterwards. Both write overloads return the full path as text.
 */
#pragma once
// A fresh temporary folder per test, and writing image bytes into it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/pe_builder.h"

namespace pebuild {

class FileFixture : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The clock count keeps repeated runs of the same test apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("fsa_pe_" + std::string(info->test_suite_name()) + "_" + std::string(info->name()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    std::filesystem::path p = dir_ / name;
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::string write(const std::string& name, const std::string& text) {
    return write(name, Bytes(text.begin(), text.end()));
  }
  std::filesystem::path dir_;
};

}  // namespace pebuild

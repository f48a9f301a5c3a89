/*
 * Gives the logger tests an in-memory writer, a scratch folder that lives as long as its object,
 * and helpers that move whole files in binary mode, so line ends compare byte for byte.
 */
#pragma once
// Helpers shared by the logger tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/io.h"

namespace logtest {

// A writer that keeps every write, one entry per call.
class captureWriter final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    writes_.emplace_back(data);
    return nullptr;
  }
  // Returns a copy made under the lock, so a test can inspect it while other threads go on
  // writing.
  std::vector<std::string> writes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }
 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class tempDir {
 public:
  tempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("fsa-logger-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~tempDir() {
    // The overload with an error code does not throw, which a destructor must not do; a failed
    // removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& name = "") const { return name.empty() ? path_.string() : (path_ / name).string(); }
 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as "", just like an empty one.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace logtest

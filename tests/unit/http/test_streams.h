#pragma once
// Streams for transport tests.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/io.h"

namespace testutil {

// Hands out at most `step` bytes per Read, then EOF (optionally with the last bytes).
class TrickleReader : public base::Reader {
 public:
  TrickleReader(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  base::ReadResult Read(std::span<char> buf) override {
    ++calls;
    if (pos_ >= data_.size()) return {0, base::ErrEOF()};
    std::size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, nullptr};
  }
  std::size_t consumed() const { return pos_; }
  int calls = 0;

 private:
  std::string data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// Gives its bytes, then fails with err.
class FailingReader : public base::Reader {
 public:
  FailingReader(std::string data, base::Error err) : data_(std::move(data)), err_(std::move(err)) {}
  base::ReadResult Read(std::span<char> buf) override {
    if (pos_ >= data_.size()) return {0, err_};
    std::size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, nullptr};
  }

 private:
  std::string data_;
  base::Error err_;
  std::size_t pos_ = 0;
};

// Records every Write call.
class RecordingWriter : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    ++writes;
    out.append(data);
    return fail;
  }
  std::string out;
  int writes = 0;
  base::Error fail;
};

inline std::string readAll(base::Reader& r, base::Error* err = nullptr) {
  std::string out;
  base::Error e = base::ReadAll(r, out);
  if (err) *err = e;
  return out;
}

}  // namespace testutil

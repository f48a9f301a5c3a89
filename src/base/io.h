#pragma once
// Byte streams. Reading ends with the error ErrEOF() once the stream is
// exhausted; any other error is a failure.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The end-of-input error ("EOF") and the unexpected-end error ("unexpected EOF").
// Both are single shared values: compare with ==.
const Error& ErrEOF();
const Error& ErrUnexpectedEOF();

struct ReadResult {
  std::size_t n = 0;
  Error err;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes. n > 0 and an error may come together.
  // Returns n == 0 with ErrEOF() at the end.
  virtual ReadResult Read(std::span<char> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or returns an error.
  virtual Error Write(std::string_view data) = 0;
};

class WriteCloser : public Writer {
 public:
  virtual Error Close() = 0;
};

// Reads the stream to its end into out. Returns the first error other than EOF.
Error ReadAll(Reader& r, std::string& out);

// A reader over bytes it owns.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  ReadResult Read(std::span<char> buf) override;
  // The bytes not read yet, handed over whole (no copy when nothing has been
  // read); the reader is at its end afterwards.
  std::string TakeRest();
 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// A writer that appends to a string it owns.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view data) override {
    data_.append(data);
    return nullptr;
  }
  const std::string& str() const { return data_; }
 private:
  std::string data_;
};

}  // namespace base

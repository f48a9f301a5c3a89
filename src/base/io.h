#pragma once
// Byte streams. Reading ends with the error ErrEOF() once the stream is
// exhausted; any other error is a failure.
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The end-of-input error ("EOF"), the unexpected-end error ("unexpected EOF")
// and the error of a read that a deadline ended ("i/o timeout"). Single
// shared values: compare with ==.
const Error& ErrEOF();
const Error& ErrUnexpectedEOF();
const Error& ErrTimeout();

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

// A stream that can wait for its next bytes itself until a point in time
// (a descriptor it polls), with no task of its own.
class TimedReader : public Reader {
 public:
  using clock = std::chrono::steady_clock;
  // Like Read, but waits at most until `deadline`: when nothing has come by
  // then, n == 0 with ErrTimeout().
  virtual ReadResult ReadBy(std::span<char> buf, clock::time_point deadline) = 0;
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

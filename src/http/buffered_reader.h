#pragma once
// A buffered reader with the line and peek operations the request reader
// needs. Reads ahead: bytes past the request may sit in its buffer.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/io.h"

namespace http {

class BufferedReader final : public base::Reader {
 public:
  static constexpr std::size_t kDefaultSize = 4096;

  explicit BufferedReader(std::shared_ptr<base::Reader> src, std::size_t size = kDefaultSize);

  std::size_t Size() const { return buf_.size(); }

  base::ReadResult Read(std::span<char> out) override;

  // Appends the bytes up to the next LF to line (which should come empty) and
  // drops the line end (LF or CR LF). Returns nullptr for a complete line;
  // ErrEOF() when the stream ends first (line then holds what was read,
  // possibly nothing); ErrLineTooLong() once line would exceed max bytes; any
  // other read error unchanged.
  base::Error ReadLine(std::string& line, std::size_t max = static_cast<std::size_t>(-1));
  static const base::Error& ErrLineTooLong();
  // The next byte without consuming it; -1 with the error at the end or on failure.
  int PeekByte(base::Error& err);

 private:
  // Refills an empty buffer; returns false with err_ set when nothing came.
  bool fill();

  std::shared_ptr<base::Reader> src_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
  base::Error err_;  // sticky error of the source, reported once the buffer is drained
};

}  // namespace http

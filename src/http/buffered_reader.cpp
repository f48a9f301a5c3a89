/*
 * Serves lines, one-byte peeks and bulk reads through one buffer, so the three kinds of call can
 * be mixed without losing bytes. The bytes from pos_ to end_ are waiting, and fill() asks the
 * source for more once none are left. The first source error is kept for good and shows only after
 * the buffered bytes are used up.
 */
#include "http/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace http {

BufferedReader::BufferedReader(std::shared_ptr<base::Reader> src, std::size_t size)
    : src_(std::move(src)), buf_(std::max<std::size_t>(size, 16)) {}

bool BufferedReader::fill() {
  if (err_) return false;
  if (!src_) {
    err_ = base::ErrEOF();
    return false;
  }
  // Drops whatever the buffer held, so callers come here only with pos_ equal to end_.
  pos_ = end_ = 0;
  // A source may return no bytes and no error; give it a bounded number of
  // chances instead of spinning.
  for (int tries = 0; tries < 100; ++tries) {
    base::ReadResult r = src_->Read(std::span<char>(buf_.data(), buf_.size()));
    end_ = std::min(r.n, buf_.size());
    if (r.err) err_ = r.err;
    if (end_ > 0) return true;
    if (err_) return false;
  }
  err_ = base::NewError("multiple Read calls return no data or error");
  return false;
}

base::ReadResult BufferedReader::Read(std::span<char> out) {
  if (out.empty()) return {0, nullptr};
  if (pos_ == end_) {
    if (err_) return {0, err_};
    // Large reads bypass the buffer.
    if (out.size() >= buf_.size() && src_) {
      // The buffer is empty here, so no waiting byte is overtaken. Data and an error may come back
      // together.
      base::ReadResult r = src_->Read(out);
      if (r.n > out.size()) r.n = out.size();
      if (r.err) err_ = r.err;
      return r;
    }
    if (!fill()) return {0, err_};
  }
  std::size_t n = std::min(out.size(), end_ - pos_);
  std::memcpy(out.data(), buf_.data() + pos_, n);
  pos_ += n;
  return {n, nullptr};
}

const base::Error& BufferedReader::ErrLineTooLong() {
  static const base::Error e = base::NewError("line too long");
  return e;
}

base::Error BufferedReader::ReadLine(std::string& line, std::size_t max) {
  for (;;) {
    if (pos_ == end_ && !fill()) return err_;
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : end_ - pos_;
    // A CR right before the LF is not counted against max.
    std::size_t counted = (nl && len > 0 && start[len - 1] == '\r') ? len - 1 : len;
    // Subtracting instead of adding avoids wraparound with the default max. With max 10 and 8
    // bytes held, 3 more fail because 3 > 2.
    if (line.size() > max || counted > max - line.size()) return ErrLineTooLong();
    line.append(start, len);
    if (nl) {
      pos_ += len + 1;
      // Also catches a CR that ended the previous fill.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return nullptr;
    }
    pos_ = end_;
  }
}

int BufferedReader::PeekByte(base::Error& err) {
  if (pos_ == end_ && !fill()) {
    err = err_;
    return -1;
  }
  err = nullptr;
  // The cast keeps byte 0xff at 255, distinct from the -1 of a failure.
  return static_cast<unsigned char>(buf_[pos_]);
}

}  // namespace http

#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace base {

const Error& ErrEOF() {
  static const Error e = base::NewError("EOF");
  return e;
}

const Error& ErrUnexpectedEOF() {
  static const Error e = base::NewError("unexpected EOF");
  return e;
}

const Error& ErrTimeout() {
  static const Error e = base::NewError("i/o timeout");
  return e;
}

Error ReadAll(Reader& r, std::string& out) {
  char buf[64 * 1024];
  for (;;) {
    ReadResult res = r.Read(buf);
    // The bytes are kept before the error is looked at, because one read may return both.
    out.append(buf, res.n);
    if (res.err == ErrEOF()) return nullptr;
    if (res.err) return res.err;
  }
}

std::string StringReader::TakeRest() {
  data_.erase(0, std::min(pos_, data_.size()));
  pos_ = 0;
  std::string rest = std::move(data_);
  // A moved-from string has unspecified contents, so it is emptied explicitly; Read then reports
  // ErrEOF.
  data_.clear();
  return rest;
}

ReadResult StringReader::Read(std::span<char> buf) {
  if (pos_ >= data_.size()) return {0, ErrEOF()};
  std::size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return {n, nullptr};
}

}  // namespace base

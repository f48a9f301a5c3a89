#pragma once
// A bounds-checked reader of little-endian bytes that come from outside
// (file images, debug sections, resource blocks). A read that does not fit
// fails the reader for good: ok() stays false and every later read yields 0,
// an empty text or an empty range, so a parser reads a whole structure and
// checks once at the end. Offsets and lengths are checked without
// arithmetic that could wrap.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace base {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const std::uint8_t> bytes) : b_(bytes) {}

  // A reader that has already failed: the answer for bytes that are not there.
  static ByteReader Failed() {
    ByteReader r;
    r.ok_ = false;
    return r;
  }

  bool ok() const { return ok_; }
  // Marks the structure read so far as malformed (a bad signature, say).
  void fail() { ok_ = false; }

  std::size_t size() const { return b_.size(); }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return b_.size() - pos_; }
  bool atEnd() const { return pos_ >= b_.size(); }

  // Moves to p; a position past the end fails and leaves the reader at the end.
  void seek(std::size_t p) {
    if (p > b_.size()) ok_ = false;
    pos_ = p < b_.size() ? p : b_.size();
  }
  void skip(std::size_t n) {
    if (n > remaining()) {
      ok_ = false;
      pos_ = b_.size();
      return;
    }
    pos_ += n;
  }

  // An unsigned value of n bytes (at most 8): a width the format gives at
  // run time, such as an address or offset size.
  std::uint64_t fixed(std::size_t n) {
    switch (n) {  // the usual widths by one load
      case 1: return u8();
      case 2: return u16();
      case 4: return u32();
      case 8: return u64();
      default: break;
    }
    if (!ok_ || n > 8 || remaining() < n) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{b_[pos_ + i]} << (8 * i);
    pos_ += n;
    return v;
  }
  std::uint8_t u8() { return load<std::uint8_t>(); }
  std::uint16_t u16() { return load<std::uint16_t>(); }
  std::uint32_t u32() { return load<std::uint32_t>(); }
  std::uint64_t u64() { return load<std::uint64_t>(); }

  // LEB128 values; bits beyond 64 are dropped.
  std::uint64_t uleb() {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      std::uint8_t byte = u8();
      if (!ok_) return 0;
      if (shift < 64) v |= std::uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) return v;
    }
  }
  std::int64_t sleb() {
    std::uint64_t v = 0;
    unsigned shift = 0;
    std::uint8_t byte = 0;
    do {
      byte = u8();
      if (!ok_) return 0;
      if (shift < 64) v |= std::uint64_t{byte & 0x7fu} << shift;
      shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) v |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(v);
  }

  // A NUL-terminated text, read past its NUL; fails when no NUL follows.
  std::string_view cstr() {
    if (!ok_) return {};
    std::size_t n = textLength(pos_, remaining());
    if (n == remaining()) {
      ok_ = false;
      return {};
    }
    std::string_view s = view(pos_, n);
    pos_ += n + 1;
    return s;
  }
  // A text field of n bytes padded with NULs: the bytes before the first
  // NUL, all n when there is none.
  std::string_view paddedText(std::size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return {};
    }
    std::string_view s = view(pos_, textLength(pos_, n));
    pos_ += n;
    return s;
  }

  // The next n bytes, moved over; empty when fewer remain.
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return {};
    }
    std::span<const std::uint8_t> s = b_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // The next n bytes as a reader of their own, moved over; a failed reader
  // (and this one failed) when fewer remain.
  ByteReader sub(std::size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return Failed();
    }
    return ByteReader(bytes(n));
  }
  // The n bytes at off (or all from off on) as a reader of their own; this
  // reader neither moves nor fails. A failed reader when they are not all
  // here or this reader has failed.
  ByteReader at(std::size_t off, std::size_t n) const {
    if (!ok_ || off > b_.size() || n > b_.size() - off) return Failed();
    return ByteReader(b_.subspan(off, n));
  }
  ByteReader at(std::size_t off) const {
    if (!ok_ || off > b_.size()) return Failed();
    return ByteReader(b_.subspan(off));
  }

 private:
  // The fixed-width reads are on every parser's hot path: one check, one
  // load. Every target of this program is little-endian, as the bytes are.
  static_assert(std::endian::native == std::endian::little);
  template <class T>
  T load() {
    if (!ok_ || remaining() < sizeof(T)) {
      ok_ = false;
      return 0;
    }
    T v;
    std::memcpy(&v, b_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }

  // Bytes before the first NUL among the max bytes at off.
  std::size_t textLength(std::size_t off, std::size_t max) const {
    std::size_t n = 0;
    while (n < max && b_[off + n] != 0) ++n;
    return n;
  }
  std::string_view view(std::size_t off, std::size_t n) const {
    // Bytes as characters: unsigned char and char may alias each other.
    return std::string_view(reinterpret_cast<const char*>(b_.data() + off), n);
  }

  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace base

// The bounds-checked little-endian reader: values, the ends of the bytes,
// offsets and lengths that would wrap, the sticky failure, and sub-ranges.
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using base::ByteReader;

// Adding even 1 to this wraps to 0, so an end computed as position plus length would look as if it
// were in range.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

TEST(ByteReader, ReadsLittleEndianValuesInOrder) {
  // Exact-size heap copies: a read past the end is caught by the sanitizers.
  const Bytes b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  ByteReader r(b);
  EXPECT_EQ(r.u8(), 0x01u);
  EXPECT_EQ(r.u16(), 0x0302u);
  EXPECT_EQ(r.u32(), 0x07060504u);
  EXPECT_EQ(r.u64(), 0x0f0e0d0c0b0a0908u);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(r.pos(), b.size());

  // Widths without a named reader go through fixed: three bytes 01 02 03 give 0x030201, and width
  // 0 succeeds without moving. Twelve bytes are still left for the read of nine, so it is the
  // width that makes it fail, not the end of the input.
  ByteReader odd(b);
  EXPECT_EQ(odd.fixed(3), 0x030201u);
  EXPECT_EQ(odd.fixed(0), 0u);
  EXPECT_EQ(odd.pos(), 3u);
  EXPECT_EQ(odd.fixed(9), 0u) << "wider than a value";
  EXPECT_FALSE(odd.ok());
}

TEST(ByteReader, ReadsUpToTheEndAndNotOneBytePast) {
  struct endCase {
    const char* name;
    std::size_t size;   // bytes in the input
    std::size_t width;  // width of the read at offset 1
    bool ok;
  };
  // The read starts at offset 1, so it fits when 1 + width <= size: a u16 needs three bytes and
  // must fail on two.
  const endCase cases[] = {
      {"u16 ending at the end", 3, 2, true}, {"u16 one byte past", 2, 2, false},
      {"u32 ending at the end", 5, 4, true}, {"u32 one byte past", 4, 4, false},
      {"u64 ending at the end", 9, 8, true}, {"u64 one byte past", 8, 8, false},
      {"u8 at the end itself", 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b(c.size, 0xff);
    ByteReader r(b);
    r.seek(1);
    std::uint64_t v = r.fixed(c.width);
    EXPECT_EQ(r.ok(), c.ok);
    // The input is all 0xff, so a good read is 8 * width one bits: width 2 shifts by 48 and leaves
    // 0xffff. A width of 0 must not join the table, as shifting a 64-bit value by 64 is undefined.
    EXPECT_EQ(v, c.ok ? (~std::uint64_t{0} >> (64 - 8 * c.width)) : 0u);
    EXPECT_EQ(r.pos(), c.ok ? 1 + c.width : 1u) << "a failed read does not move";
  }
}

TEST(ByteReader, EveryWidthAtEveryOffset) {
  // Widths given at run time (address and offset sizes): the usual ones take
  // a faster path than the others, and all must agree with the bytes.
  const Bytes b{0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8, 0x09};
  for (std::size_t off = 0; off <= b.size(); ++off) {
    for (std::size_t width = 0; width <= 9; ++width) {
      SCOPED_TRACE(testing::Message() << "offset " << off << ", width " << width);
      ByteReader r(b);
      r.seek(off);
      const std::uint64_t v = r.fixed(width);
      // Both limits count: nine bytes at offset 0 are all there, yet width 9 is refused because
      // the result holds only eight.
      const bool fits = width <= 8 && off + width <= b.size();
      std::uint64_t want = 0;
      // Testing fits in the loop condition keeps the expected value at 0 for a read that must
      // fail, and keeps the loop itself from indexing past b.
      for (std::size_t i = 0; fits && i < width; ++i) want |= std::uint64_t{b[off + i]} << (8 * i);
      EXPECT_EQ(r.ok(), fits);
      EXPECT_EQ(v, want);
      EXPECT_EQ(r.pos(), fits ? off + width : off);
    }
  }
}

TEST(ByteReader, OffsetsAndLengthsThatWouldWrapFail) {
  const Bytes b{1, 2, 3, 4};
  using step = void (*)(ByteReader&);
  // The lambdas capture nothing, so they convert to plain function pointers; kMax is a namespace
  // constant and needs no capture.
  struct wrapCase {
    const char* name;
    step op;
  };
  const wrapCase cases[] = {
      {"seek to the top", [](ByteReader& r) { r.seek(kMax); }},
      {"seek one past", [](ByteReader& r) { r.seek(5); }},
      {"skip to the top", [](ByteReader& r) { r.skip(kMax); }},
      {"skip one past", [](ByteReader& r) { r.skip(4); }},
      {"bytes to the top", [](ByteReader& r) { EXPECT_TRUE(r.bytes(kMax).empty()); }},
      {"text field to the top", [](ByteReader& r) { EXPECT_EQ(r.paddedText(kMax), ""); }},
      {"sub-range to the top", [](ByteReader& r) { EXPECT_FALSE(r.sub(kMax).ok()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(b);
    // Moves to position 1 first, because 1 + kMax wraps to 0 while 0 + kMax would not wrap at all.
    // It also leaves three bytes, which is why skip(4) is one too many.
    r.u8();
    c.op(r);
    EXPECT_FALSE(r.ok());
    EXPECT_LE(r.pos(), b.size());
    EXPECT_EQ(r.u8(), 0u);
  }
  // One reader serves all these calls, since a refused range fails only the reader that at()
  // returns. Here 1 + kMax wraps to 0 and kMax + 2 wraps to 1, both of which would pass a plain
  // comparison with the size.
  ByteReader r(b);
  EXPECT_FALSE(r.at(1, kMax).ok());
  EXPECT_FALSE(r.at(kMax, 2).ok());
  EXPECT_FALSE(r.at(kMax).ok());
  EXPECT_FALSE(r.at(5).ok());
  EXPECT_TRUE(r.at(4).ok()) << "the empty range at the end";
  EXPECT_TRUE(r.at(4, 0).ok());
  EXPECT_TRUE(r.ok()) << "at() never fails the reader it looks into";

  ByteReader seeker(b);
  seeker.seek(4);
  EXPECT_TRUE(seeker.ok() && seeker.atEnd());
  seeker.seek(5);
  EXPECT_FALSE(seeker.ok());
  EXPECT_EQ(seeker.pos(), 4u) << "left at the end";
}

TEST(ByteReader, AFailureIsSticky) {
  const Bytes b{'a', 0, 7, 8};
  ByteReader r(b);
  // Only one byte is left at offset 3, so the two-byte read fails.
  r.seek(3);
  EXPECT_EQ(r.u16(), 0u);
  ASSERT_FALSE(r.ok());
  // Every later read yields nothing, even where the bytes are there.
  r.seek(0);
  // Seeking still moves a failed reader but does not clear the failure, so going back is no way to
  // recover.
  EXPECT_EQ(r.pos(), 0u);
  EXPECT_EQ(r.u8(), 0u);
  EXPECT_EQ(r.uleb(), 0u);
  EXPECT_EQ(r.sleb(), 0);
  EXPECT_EQ(r.cstr(), "");
  EXPECT_EQ(r.paddedText(1), "");
  EXPECT_TRUE(r.bytes(1).empty());
  EXPECT_FALSE(r.sub(1).ok());
  // A range taken from a failed reader is failed too, so code that checks only the inner reader
  // still notices.
  EXPECT_FALSE(r.at(0, 1).ok());
  EXPECT_FALSE(r.at(0).ok());
  EXPECT_FALSE(r.ok());

  // A reader can also start out failed, over no bytes, or be failed by its caller when the data
  // read makes no sense.
  ByteReader failed = ByteReader::Failed();
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.size(), 0u);
  ByteReader marked(b);
  marked.fail();
  EXPECT_EQ(marked.u8(), 0u);
}

// Each byte carries seven bits, lowest group first, and its top bit says that another follows. So
// e5 8e 26 is 0x65 + (0x0e << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485. In the signed form
// bit 6 of the last byte is the sign and fills the bits above: 80 7f gives -128.
TEST(ByteReader, Leb128) {
  struct lebCase {
    Bytes bytes;
    bool isSigned;
    std::uint64_t value;  // the signed ones as their two's complement
    bool ok;
  };
  const lebCase cases[] = {
      {{0x02}, false, 2, true},
      {{0x7f}, false, 127, true},
      {{0x80, 0x01}, false, 128, true},
      {{0xe5, 0x8e, 0x26}, false, 624485, true},
      {{0x80, 0x80, 0x00}, false, 0, true},  // padded
      // Bits past the 64th are dropped.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, ~std::uint64_t{0}, true},
      {{0x80}, false, 0, false},
      {{}, false, 0, false},
      {{0x02}, true, 2, true},
      {{0x7f}, true, static_cast<std::uint64_t>(-1), true},
      {{0x80, 0x7f}, true, static_cast<std::uint64_t>(-128), true},
      {{0xc0, 0xbb, 0x78}, true, static_cast<std::uint64_t>(-123456), true},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, true, std::uint64_t{1} << 63, true},
      {{0xff, 0xff}, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case of " << c.bytes.size() << " bytes, signed " << c.isSigned);
    ByteReader r(c.bytes);
    std::uint64_t v = c.isSigned ? static_cast<std::uint64_t>(r.sleb()) : r.uleb();
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(r.ok(), c.ok);
    // The end is checked only for good values, where every byte, padding included, must have been
    // consumed.
    if (c.ok) {
      EXPECT_TRUE(r.atEnd());
    }
  }
}

TEST(ByteReader, Texts) {
  const Bytes b{'a', 'b', 0, 0, 'c'};
  // The first call takes "ab" and its NUL, the second finds a NUL at once and succeeds with an
  // empty text, and the third meets 'c' with no NUL after it. An empty result alone therefore does
  // not show a failure; ok() does.
  ByteReader r(b);
  EXPECT_EQ(r.cstr(), "ab");
  EXPECT_EQ(r.cstr(), "");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.cstr(), "") << "no NUL before the end";
  EXPECT_FALSE(r.ok());
  ByteReader none{std::span<const std::uint8_t>()};
  none.cstr();
  EXPECT_FALSE(none.ok());

  // Two fields of eight bytes: padding is cut from the first text, while the second fills its
  // field and has no terminator.
  const Bytes names{'.', 't', 'e', 'x', 't', 0, 0, 0, 'l', 'o', 'n', 'g', 'n', 'a', 'm', 'e'};
  ByteReader f(names);
  EXPECT_EQ(f.paddedText(8), ".text");
  EXPECT_EQ(f.pos(), 8u) << "the whole field is read";
  EXPECT_EQ(f.paddedText(8), "longname") << "no NUL: all of it";
  EXPECT_TRUE(f.ok());
  EXPECT_EQ(f.paddedText(1), "");
  EXPECT_FALSE(f.ok());
}

TEST(ByteReader, SubRangesAreConfinedToTheirBytes) {
  const Bytes b{1, 2, 3, 4, 5, 6};
  ByteReader r(b);
  r.u8();
  // Taking a sub-range moves the parent past it, from 1 to 3, before the sub-range has been read.
  ByteReader s = r.sub(2);
  EXPECT_EQ(r.pos(), 3u);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.u16(), 0x0302u);
  EXPECT_EQ(s.u8(), 0u) << "the byte after the range is not the range's";
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(r.ok()) << "a sub-range fails on its own";
  EXPECT_EQ(r.u8(), 4u);

  // The span points into b, so it is usable only as long as the vector lives and keeps its
  // storage.
  std::span<const std::uint8_t> raw = r.bytes(2);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0], 5);
  EXPECT_EQ(raw.data(), b.data() + 4) << "a view, not a copy";

  EXPECT_FALSE(r.sub(2).ok()) << "only one byte left";
  EXPECT_FALSE(r.ok());

  ByteReader whole(b);
  // Positions in the new reader count from its own start: at(2, 3) covers the values 3, 4 and 5,
  // and seek(3) is its end, not index 3 of b. Without a length, at(4) runs to the end of the
  // input.
  ByteReader mid = whole.at(2, 3);
  EXPECT_EQ(mid.u16(), 0x0403u);
  mid.seek(3);
  EXPECT_TRUE(mid.ok() && mid.atEnd());
  EXPECT_EQ(mid.u8(), 0u);
  ByteReader tail = whole.at(4);
  EXPECT_EQ(tail.u16(), 0x0605u);
  EXPECT_TRUE(tail.atEnd());
  EXPECT_EQ(whole.pos(), 0u) << "at() does not move";
}

}  // namespace

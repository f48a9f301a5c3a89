// What CheckSignature makes of a file before any signer is checked: no
// image, no table, a table that cannot be, and a file that cannot be read
// to its end. The same on both builds.
#include "os/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/pe_builder.h"

namespace {

using pebuild::Bytes;

// A file's content in memory; a read past failAt fails, and the state may
// claim a size other than the bytes there are.
class memoryContent final : public os::FileContent {
 public:
  explicit memoryContent(Bytes bytes) : bytes_(std::move(bytes)), size_(static_cast<std::int64_t>(bytes_.size())) {}
  base::Result<os::ContentState> State() override {
    if (stateFails) return base::NewError("state: I/O error");
    os::ContentState s;
    s.regular = true;
    s.size = claimedSize ? *claimedSize : size_;
    return s;
  }
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (pos_ >= failAt) return base::NewError("read: I/O error");
    const std::size_t n = std::min({buf.size(), bytes_.size() - pos_, failAt - pos_});
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  bool stateFails = false;
  std::optional<std::int64_t> claimedSize;
  std::size_t failAt = SIZE_MAX;

 private:
  Bytes bytes_;
  std::int64_t size_;
  std::size_t pos_ = 0;
};

Bytes image() { return pebuild::ImageWithBlock(pebuild::UsualBlock(u"1.0", u"1.0")); }

// The image with its certificate directory entry set.
Bytes withDirectory(std::uint32_t offset, std::uint32_t size, std::size_t extra = 0) {
  pebuild::Layout lay;
  Bytes b = pebuild::ImageWithBlock(pebuild::UsualBlock(u"1.0", u"1.0"), false, &lay);
  pebuild::put32(b, lay.optOffset + 96 + 32, offset);
  pebuild::put32(b, lay.optOffset + 96 + 36, size);
  b.resize(b.size() + extra, 0);
  return b;
}

TEST(CheckSignature, WhatIsDecidedBeforeTheSigner) {
  const std::size_t end = image().size();
  struct Case {
    const char* name;
    Bytes bytes;
    void (*damage)(memoryContent&);
    os::SignatureStatus status;
    const char* error;  // empty: none
  };
  const Case cases[] = {
      {"no image", Bytes{'M', 'Z', 1, 2}, nullptr, os::SignatureStatus::kNotImage, ""},
      {"empty", Bytes{}, nullptr, os::SignatureStatus::kNotImage, ""},
      {"no table", image(), nullptr, os::SignatureStatus::kUnsigned, ""},
      {"table past the end", withDirectory(static_cast<std::uint32_t>(end), 64, 32), nullptr,
       os::SignatureStatus::kMalformed, "certificate table: runs past the end of the file"},
      // Read whole: zeros are no entry.
      {"table without entries", withDirectory(static_cast<std::uint32_t>(end), 16, 16), nullptr,
       os::SignatureStatus::kMalformed, "certificate table: entry 0 shorter than its header"},
      {"state fails", image(), [](memoryContent& c) { c.stateFails = true; }, os::SignatureStatus::kUnreadable,
       "state: I/O error"},
      {"read fails in the head", image(), [](memoryContent& c) { c.failAt = 100; }, os::SignatureStatus::kUnreadable,
       "read: I/O error"},
      {"shrank before the head was read", image(),
       [](memoryContent& c) { c.claimedSize = 1 << 20; }, os::SignatureStatus::kUnreadable,
       "file shrank while read"},
      // The head is read whole; the table, past 64 KiB, is not there.
      {"shrank before the table", withDirectory(static_cast<std::uint32_t>(end + 70000), 16, 70000),
       [](memoryContent& c) { c.claimedSize = static_cast<std::int64_t>(image().size()) + 70016; },
       os::SignatureStatus::kUnreadable, "file shrank while read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memoryContent content(c.bytes);
    if (c.damage) c.damage(content);
    os::SignatureFacts f = os::CheckSignature(content, {});
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.trust, os::SignatureTrust::kNone);
    EXPECT_EQ(f.error ? f.error.Text() : "", c.error);
  }
}

}  // namespace

// The digests of the running system's implementation (libcrypto on Linux,
// CNG on Windows) against published and independently computed vectors.
#include "os/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::DigestAlgorithm;
using platform::DigestBit;
using platform::DigestSet;
using platform::DigestTexts;

constexpr DigestSet kAll = DigestBit(DigestAlgorithm::kSha256) | DigestBit(DigestAlgorithm::kSha1) |
                           DigestBit(DigestAlgorithm::kMd5);

struct Vector {
  const char* name;
  std::string input;
  const char* sha256;
  const char* sha1;
  const char* md5;
};

// Lengths around the 64-byte block of all three: 55 is the last that leaves
// room for the length in its block, 56 the first that needs a second block.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> v{
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
      {"55 bytes", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
       "c1c8bbdc22796e28c0e15163d20899b65621d65a", "ef1772b6dff9a122358552954ad0df65"},
      {"56 bytes", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
       "c2db330f6083854c99d4b5bfb6e8f29f201be699", "3b0c8ac703f828b04c6c197006d17218"},
      {"one block", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
       "0098ba824b5c16427bd7a1122a5a442a25ec644d", "014842d480b571495a4a0363793f7367"},
      {"one block and a byte", std::string(65, 'a'),
       "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0",
       "11655326c708d70319be2610e8a57d9a5b959d3b", "c743a45e0d2e6a95cb859adae0248435"},
      {"a million", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21"},
  };
  return v;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Feeds input in pieces of growing, uneven lengths, so that pieces end
// inside and across blocks.
DigestTexts digest(DigestSet set, std::string_view input) {
  auto [d, err] = platform::NewDigester(set);
  EXPECT_FALSE(err) << err.Text();
  if (err) return {};
  EXPECT_FALSE(d->Begin());
  std::size_t piece = 1;
  for (std::size_t at = 0; at < input.size(); at += piece, piece = piece * 3 + 1) {
    EXPECT_FALSE(d->Update(bytes(input.substr(at, piece))));
  }
  auto [out, ferr] = d->Finish();
  EXPECT_FALSE(ferr) << ferr.Text();
  return out;
}

TEST(Digest, KnownAnswersEachAlgorithmAloneAndAllTogether) {
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    DigestTexts all = digest(kAll, v.input);
    EXPECT_EQ(all[0], v.sha256);
    EXPECT_EQ(all[1], v.sha1);
    EXPECT_EQ(all[2], v.md5);
    const char* alone[] = {v.sha256, v.sha1, v.md5};
    for (DigestAlgorithm a : platform::kAllDigests) {
      DigestTexts one = digest(DigestBit(a), v.input);
      for (std::size_t i = 0; i < platform::kDigestAlgorithms; ++i) {
        // Only the algorithm asked for has a text.
        EXPECT_EQ(one[i], i == static_cast<std::size_t>(a) ? alone[i] : "") << platform::DigestName(a);
      }
    }
  }
}

TEST(Digest, BeginStartsAFreshInputAfterAFinishedOrAbandonedOne) {
  auto [d, err] = platform::NewDigester(kAll);
  ASSERT_FALSE(err);
  ASSERT_FALSE(d->Begin());
  ASSERT_FALSE(d->Update(bytes("abc")));
  (void)d->Finish();
  // An input abandoned half-way (a file that changed while read).
  ASSERT_FALSE(d->Begin());
  ASSERT_FALSE(d->Update(bytes("half of something")));
  ASSERT_FALSE(d->Begin());
  ASSERT_FALSE(d->Update(bytes("abc")));
  auto [out, ferr] = d->Finish();
  ASSERT_FALSE(ferr);
  EXPECT_EQ(out[0], vectors()[1].sha256);
  EXPECT_EQ(out[1], vectors()[1].sha1);
  EXPECT_EQ(out[2], vectors()[1].md5);
}

TEST(Digest, ParseDigestSet) {
  struct Case {
    const char* list;
    DigestSet want;
    const char* error;  // empty: no error
  };
  const Case cases[] = {
      {"", 0, ""},
      {"sha256", DigestBit(DigestAlgorithm::kSha256), ""},
      {"sha256,sha1,md5", kAll, ""},
      {" MD5 , Sha1 ", DigestBit(DigestAlgorithm::kMd5) | DigestBit(DigestAlgorithm::kSha1), ""},
      {"sha256,,sha256,", DigestBit(DigestAlgorithm::kSha256), ""},
      {",", 0, ""},
      {"sha512", 0, "unknown hash algorithm \"sha512\" (known: sha256, sha1, md5)"},
      {"sha256,sha-1", 0, "unknown hash algorithm \"sha-1\" (known: sha256, sha1, md5)"},
      {"sha256 md5", 0, "unknown hash algorithm \"sha256 md5\" (known: sha256, sha1, md5)"},
      {"s\nx", 0, "unknown hash algorithm \"s?x\" (known: sha256, sha1, md5)"},
  };
  for (const Case& c : cases) {
    auto [set, err] = platform::ParseDigestSet(c.list);
    EXPECT_EQ(err.Text(), c.error) << c.list;
    if (!err) {
      EXPECT_EQ(set, c.want) << c.list;
    }
  }
}

TEST(Digest, HexOf) {
  const std::uint8_t b[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(platform::HexOf(b), "000fa0ff");
  EXPECT_EQ(platform::HexOf({}), "");
}

}  // namespace

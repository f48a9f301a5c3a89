// The digests of the running system's implementation (libcrypto on Linux,
// CNG on Windows) against published and independently computed vectors,
// and the parsing of algorithm lists.
#include "os/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "unit/os/digest_vectors.h"

namespace {

using os::DigestSet;

using os::DigestAlgorithm;
using os::DigestBit;

// A view without a copy: the text must outlive the call that uses it.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view expectedDigest(const fsa_test::DigestVector& v, DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::kSha256:
      return v.sha256;
    case DigestAlgorithm::kSha1:
      return v.sha1;
    case DigestAlgorithm::kMd5:
      return v.md5;
  }
  return {};
}

// A failure is recorded but does not stop the test, since ASSERT cannot be used in a function that
// returns a value. Callers therefore check for null before they use the result.
std::unique_ptr<os::Digester> newDigester(os::DigestSet set) {
  auto [d, err] = os::NewDigester(set);
  EXPECT_FALSE(err) << err.Text();
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied.
  return std::move(d);
}

// Every vector through one digester: each Begin after a Finish must start
// from nothing. `feed` hands the input over.
template <class Feed>
void checkVectors(os::Digester& d, os::DigestSet set, Feed feed) {
  for (const fsa_test::DigestVector& v : fsa_test::kDigestVectors) {
    const std::string input = fsa_test::DigestInput(v);
    // Guards the table itself: an empty pattern with a length above zero would give an input that
    // is too short.
    ASSERT_EQ(input.size(), v.length);
    ASSERT_FALSE(d.Begin()) << v.what;
    feed(d, input);
    auto [out, err] = d.Finish();
    ASSERT_FALSE(err) << v.what << ": " << err.Text();
    for (DigestAlgorithm a : os::kAllDigests) {
      const bool asked = (set & DigestBit(a)) != 0;
      // The result has a slot for each algorithm, indexed by its enum value. Slots not asked for
      // must stay empty, so a digest computed needlessly or put in the wrong slot fails as well.
      EXPECT_EQ(out[static_cast<std::size_t>(a)], asked ? expectedDigest(v, a) : "")
          << v.what << ", " << os::DigestName(a);
    }
  }
}

void feedWhole(os::Digester& d, const std::string& input) {
  ASSERT_FALSE(d.Update(bytesOf(input)));
}

// Pieces of uneven sizes that start and end off the 64-byte blocks, with an
// empty one among them.
void feedUnevenly(os::Digester& d, const std::string& input) {
  static constexpr std::size_t kSizes[] = {1, 0, 63, 64, 65, 7, 4093, 100'003};
  std::string_view rest = input;
  // The index moves on even when the piece is empty, so the 0 cannot stall the loop. A 65-byte
  // input goes in as 1, 0, 63 and 1. For the empty vector Update is not called at all, while
  // feedWhole calls it once with no bytes; both must give the same digest.
  for (std::size_t i = 0; !rest.empty(); ++i) {
    std::size_t n = std::min(kSizes[i % std::size(kSizes)], rest.size());
    ASSERT_FALSE(d.Update(bytesOf(rest.substr(0, n))));
    rest.remove_prefix(n);
  }
}

TEST(Digest, KnownAnswersOfEachAlgorithmAlone) {
  for (DigestAlgorithm a : os::kAllDigests) {
    SCOPED_TRACE(os::DigestName(a));
    auto d = newDigester(DigestBit(a));
    ASSERT_NE(d, nullptr);
    checkVectors(*d, DigestBit(a), feedWhole);
    // Goes on with the same digester, so it takes 14 inputs in a row, seven vectors fed each way.
    checkVectors(*d, DigestBit(a), feedUnevenly);
  }
}

TEST(Digest, AllAtOnceGiveWhatEachGivesAlone) {
  const os::DigestSet all = DigestBit(DigestAlgorithm::kSha256) | DigestBit(DigestAlgorithm::kSha1) |
                                  DigestBit(DigestAlgorithm::kMd5);
  auto d = newDigester(all);
  ASSERT_NE(d, nullptr);
  checkVectors(*d, all, feedUnevenly);
  // Two of three.
  const os::DigestSet two = DigestBit(DigestAlgorithm::kSha1) | DigestBit(DigestAlgorithm::kMd5);
  // Leaves out the first algorithm, which shows that the others keep their own slots instead of
  // moving up.
  auto d2 = newDigester(two);
  ASSERT_NE(d2, nullptr);
  checkVectors(*d2, two, feedWhole);
}

TEST(Digest, BeginDropsAnUnfinishedInput) {
  auto d = newDigester(DigestBit(DigestAlgorithm::kSha256) | DigestBit(DigestAlgorithm::kMd5));
  ASSERT_NE(d, nullptr);
  ASSERT_FALSE(d->Begin());
  ASSERT_FALSE(d->Update(bytesOf("left over from a file that failed to read")));
  ASSERT_FALSE(d->Begin());
  ASSERT_FALSE(d->Update(bytesOf("abc")));
  auto [out, err] = d->Finish();
  ASSERT_FALSE(err) << err.Text();
  // Vector 1 is "abc" alone; had the dropped text leaked in, both digests would differ. Slots 0
  // and 2 are sha256 and md5.
  EXPECT_EQ(out[0], fsa_test::kDigestVectors[1].sha256);
  EXPECT_EQ(out[2], fsa_test::kDigestVectors[1].md5);
}

TEST(Digest, UpdateOrFinishOutsideAnInputFail) {
  auto d = newDigester(DigestBit(DigestAlgorithm::kSha1));
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->Update(bytesOf("abc"))) << "before any Begin";
  EXPECT_TRUE(d->Finish().error()) << "before any Begin";
  ASSERT_FALSE(d->Begin());
  // Begin followed directly by Finish is valid, being the empty input. It also closes the input,
  // so the two calls below must fail.
  ASSERT_FALSE(d->Finish().error());
  EXPECT_TRUE(d->Update(bytesOf("abc"))) << "after Finish";
  EXPECT_TRUE(d->Finish().error()) << "twice";
  // Still usable.
  checkVectors(*d, DigestBit(DigestAlgorithm::kSha1), feedWhole);
}

TEST(Digest, ParseDigestSet) {
  struct Case {
    const char* list;
    DigestSet want;
    const char* error;  // empty: no error
  };
  // Names are split at commas alone, trimmed and matched without regard to case; empty entries are
  // skipped and repeats merge. So " MD5 , Sha1 " gives two bits, but "sha256 md5" is one unknown
  // name. One bad name fails the whole list, and a control character is shown as '?' to keep the
  // message on one line.
  const Case cases[] = {
      {"", 0, ""},
      {"sha256", DigestBit(DigestAlgorithm::kSha256), ""},
      {"sha256,sha1,md5", DigestBit(DigestAlgorithm::kSha256) | DigestBit(DigestAlgorithm::kSha1) | DigestBit(DigestAlgorithm::kMd5), ""},
      {" MD5 , Sha1 ", DigestBit(DigestAlgorithm::kMd5) | DigestBit(DigestAlgorithm::kSha1), ""},
      {"sha256,,sha256,", DigestBit(DigestAlgorithm::kSha256), ""},
      {",", 0, ""},
      {"sha512", 0, "unknown hash algorithm \"sha512\" (known: sha256, sha1, md5)"},
      {"sha256,sha-1", 0, "unknown hash algorithm \"sha-1\" (known: sha256, sha1, md5)"},
      {"sha256 md5", 0, "unknown hash algorithm \"sha256 md5\" (known: sha256, sha1, md5)"},
      {"s\nx", 0, "unknown hash algorithm \"s?x\" (known: sha256, sha1, md5)"},
  };
  for (const Case& c : cases) {
    auto [set, err] = os::ParseDigestSet(c.list);
    EXPECT_EQ(err.Text(), c.error) << c.list;
    // The set is compared on success alone, so the 0 in the failing rows is not checked.
    if (!err) {
      EXPECT_EQ(set, c.want) << c.list;
    }
  }
}

TEST(Digest, HexOf) {
  // 0x00 and 0x0f show that each byte gives two digits, leading zeros included; 0xa0 and 0xff that
  // letters are lower case.
  const std::uint8_t b[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(os::HexOf(b), "000fa0ff");
  EXPECT_EQ(os::HexOf({}), "");
}

}  // namespace

#pragma once
// Known answers of sha256, sha1 and md5, shared by the digest tests of both
// systems. An input is `length` bytes of `pattern` repeated, so the long ones
// need no literal of their size. The lengths sit at the edges of the
// 64-byte block the three algorithms share: 55 bytes is the longest input
// whose padding fits its own block, 56 the shortest that needs another.
#include <cstddef>
#include <string>
#include <string_view>

namespace fsa_test {

struct DigestVector {
  const char* what;
  std::string_view pattern;
  std::size_t length;
  std::string_view sha256, sha1, md5;
};

inline constexpr DigestVector kDigestVectors[] = {
    {"empty", "", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
    {"55 bytes", "0123456789abcdef", 55, "72fa96f64bf2dd082aafb08cf80ed17f5b3d2c6cd527c4b138b69506f5e5c173",
     "accfa188bccab15065e9feaf805d00217e958ec0", "d8ea71eb4d2af27f59a5316c971065e6"},
    {"56 bytes, two-block padding", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 56,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
    {"64 bytes, one whole block", "0123456789abcdef", 64,
     "a8ae6e6ee929abea3afcfc5258c8ccd6f85273e0d4626d26c7279f3250f77c8e",
     "ce4303f6b22257d9c9cf314ef1dee4707c6e1c13", "fe3a1ff59f3b89b2ad3d33f08984874b"},
    {"65 bytes, one past a block", "0123456789abcdef", 65,
     "2a6ad82f3620d3ebe9d678c812ae12312699d673240d5be8fac0910a70000d93",
     "98b35fe4c45011220f509ebb5546d3889b55a891", "5bb51689804d3fd9e3d1f619fd4f397d"},
    {"a million 'a'", "a", 1'000'000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21"},
};

// The input of a vector.
inline std::string DigestInput(const DigestVector& v) {
  std::string s;
  s.reserve(v.length);
  while (!v.pattern.empty() && s.size() < v.length) {
    s.append(v.pattern.substr(0, v.length - s.size()));
  }
  return s;
}

}  // namespace fsa_test

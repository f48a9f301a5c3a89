#include "base/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 30 03 02 01 01: a SEQUENCE holding the INTEGER 1, the smallest DER that
// passes for a certificate block.
constexpr const char* kSeq = "MAMCAQE=";
const std::string kSeqDer("\x30\x03\x02\x01\x01", 5);

std::string block(const std::string& label, const std::string& body) {
  return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----\n";
}

TEST(PemCertificates, TakesCertificateBlocksInOrderAndSkipsTheRest) {
  // Bundle files carry labels, comments, CRLF line ends and other blocks.
  const std::string text = "# root one\r\n" + block("CERTIFICATE", kSeq) + block("PRIVATE KEY", "not base64 !") +
                           "label\n" + block("CERTIFICATE", "MAQC\r\nAgEC");
  auto [certs, err] = base::PemCertificates(text);
  ASSERT_EQ(err, nullptr) << err.Text();
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(certs[0], kSeqDer);
  EXPECT_EQ(certs[1], std::string("\x30\x04\x02\x02\x01\x02", 6));
}

TEST(PemCertificates, RefusesWhatIsNoCertificate) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "no certificate"},
      {"just text\n", "no certificate"},
      {block("PUBLIC KEY", kSeq), "no certificate"},
      {"-----BEGIN CERTIFICATE-----\n" + std::string(kSeq) + "\n", "a block has no end line"},
      {"-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END X509 CRL-----\n",
       "line 3: end line does not match its begin line"},
      {block("CERTIFICATE", "MAMC*QE="), "line 3: certificate: invalid Base64"},
      // A length that claims more or less than the block holds.
      {block("CERTIFICATE", "MAQCAQE="), "line 3: certificate is no DER sequence"},
      {block("CERTIFICATE", "MAICAQE="), "line 3: certificate is no DER sequence"},
      {block("CERTIFICATE", "AgEB"), "line 3: certificate is no DER sequence"},  // an INTEGER
      {block("CERTIFICATE", "MIAA"), "line 3: certificate is no DER sequence"},  // indefinite length
  };
  for (const auto& [text, want] : cases) {
    auto [certs, err] = base::PemCertificates(text);
    ASSERT_NE(err, nullptr) << text;
    EXPECT_EQ(err.Text(), want) << text;
    EXPECT_TRUE(certs.empty());
  }
}

}  // namespace

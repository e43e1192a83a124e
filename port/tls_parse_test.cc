#include "port/tls_parse.h"

#include <string>

#include "gtest/gtest.h"

namespace vexa::port {
namespace {

TEST(TlsParseTest, RecordLengthFramesRecordsAndRefusesWhatIsNotTls) {
  struct Case {
    std::string bytes;
    long expected;
  } cases[] = {
      {"", 0},
      {"\x16", 0},  // a handshake record, header incomplete
      {std::string("\x16\x03\x03\x00", 4), 0},
      {std::string("\x16\x03\x03\x00\x10", 5), 21},
      {std::string("\x17\x03\x03\x40\x11", 5), 5 + 16401},
      {std::string("\x14\x03\x01\x00\x01", 5), 6},   // change_cipher_spec
      {std::string("\x17\x03\x03\x48\x01", 5), -1},  // longer than any record
      {std::string("\x18\x03\x03\x00\x01", 5), -1},  // unknown content type
      {std::string("\x16\x02\x00", 3), -1},          // SSL 2 style version
      {"HTTP/1.1 400 Bad Request\r\n", -1},          // a plain server's answer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, TlsRecordLength(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                          c.bytes.size()))
        << testing::PrintToString(c.bytes);
  }
}

TEST(TlsParseTest, DottedIpv4IsStrict) {
  uint8_t ip[4] = {};
  ASSERT_TRUE(ParseDottedIpv4("127.0.0.1", ip));
  EXPECT_EQ(127, ip[0]);
  EXPECT_EQ(1, ip[3]);
  ASSERT_TRUE(ParseDottedIpv4("255.255.0.10", ip));
  EXPECT_EQ(10, ip[3]);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4", "1.2.3.4 ", "1..3.4",
                          "a.b.c.d", "1.2.3.-4", "1234.1.1.1", "localhost"}) {
    EXPECT_FALSE(ParseDottedIpv4(bad, ip)) << bad;
  }
}

TEST(TlsParseTest, CertificateNamesMatchLikeBrowsers) {
  struct Case {
    const char* pattern;
    const char* host;
    bool matches;
  } cases[] = {
      {"upload.example.com", "upload.example.com", true},
      {"Upload.Example.COM", "upload.example.com", true},
      {"upload.example.com.", "upload.example.com", true},
      {"upload.example.com", "other.example.com", false},
      {"*.example.com", "a.example.com", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", "a.b.example.com", false},
      {"*.example.com", ".example.com", false},
      {"*.com", "example.com", false},              // not a whole registrable name
      {"a*.example.com", "ab.example.com", false},  // partial wildcards are not honoured
      {"*.*.example.com", "a.b.example.com", false},
      {"127.0.0.1", "127.0.0.1", false},  // addresses only match address entries
      {"*.0.0.1", "127.0.0.1", false},
      {"", "example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.matches, CertificateNameMatches(c.pattern, c.host))
        << c.pattern << " vs " << c.host;
  }
}

TEST(TlsParseTest, PemBlocksAreFoundWithTheirMarkers) {
  const std::string one = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
  const std::string two = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----";
  const std::string text = "Bag Attributes\n" + one + "\n# comment\n" + two + "\n";
  const std::vector<std::string_view> blocks = PemCertificateBlocks(text);
  ASSERT_EQ(2u, blocks.size());
  EXPECT_EQ(one, blocks[0]);
  EXPECT_EQ(two, blocks[1]);
  // A cut-off block is skipped, not merged with the next one.
  EXPECT_EQ(std::vector<std::string_view>{two},
            PemCertificateBlocks("-----BEGIN CERTIFICATE-----\nCCC\n" + two));
  EXPECT_TRUE(PemCertificateBlocks("-----BEGIN CERTIFICATE-----\nDDDD\n").empty());
  EXPECT_TRUE(PemCertificateBlocks("-----BEGIN PRIVATE KEY-----\nEEEE\n-----END PRIVATE KEY-----\n")
                  .empty());
}

}  // namespace
}  // namespace vexa::port

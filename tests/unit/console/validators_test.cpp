/*
 * Pins down which strings the console accepts as a host name, an IP address or either, and the
 * error text for each refusal. It also covers the canonical spelling of addresses and the wrapper
 * that makes a validator accept an empty answer.
 */
#include "console/validators.h"

#include <gtest/gtest.h>

#include <string>

namespace sitekit::console {
namespace {

TEST(Validators, HostIPAndEither) {
  // A DNS label may have at most 63 characters, so these two lie on either side of the limit.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  struct Case {
    std::string val;
    bool host, ip;
  };
  const Case cases[] = {
      {"a.b", true, false},
      {"a", true, false},
      {"ntp-1.example.net", true, false},
      {"1.2.3.4", true, true},
      {"010.1.1.1", true, true},
      {"255.255.255.255", true, true},
      {"256.1.1.1", true, false},  // a name of digits, but no address
      {"1.2.3", true, false},
      {"1.2.3.4.5", true, false},
      {"1..2.3", false, false},
      {"1.2.3.", false, false},
      {"under_score.net", false, false},
      {"-lead.net", false, false},
      {"trail-.net", false, false},
      {"a..b", false, false},
      {"a.b.", false, false},
      {label63 + ".net", true, false},
      {label64 + ".net", false, false},
      {"", false, false},
      {"a.b\n", false, false},
      {"ex ample.net", false, false},
      {"fe80::1", false, true},
      {"::", false, true},
      {"2001:db8::0:1", false, true},
      {"::ffff:10.1.2.3", false, true},
      {"64:ff9b::198.51.100.33", false, true},
      {"fe80::1%en0", false, false},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"[::1]", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostValidator(c.val).ok(), c.host) << c.val;
    EXPECT_EQ(IPValidator(c.val).ok(), c.ip) << c.val;
    // The combined validator must accept exactly what at least one of the two accepts: "fe80::1"
    // passes as an address alone, "a..b" as neither.
    EXPECT_EQ(HostOrIPValidator(c.val).ok(), c.host || c.ip) << c.val;
  }
  EXPECT_EQ(HostValidator("a_b").error().text(), "Invalid hostname");
  EXPECT_EQ(IPValidator("a_b").error().text(), "Invalid IP address");
  EXPECT_EQ(HostOrIPValidator("a_b").error().text(), "Invalid hostname or IP");
}

// Some parsers take a leading zero as octal, which would turn 010 into 8; here it must stay 10.
// The 20-digit part exceeds 64 bits and must give nullopt, not a wrapped number.
TEST(Validators, CanonicalIPReadsLeadingZerosAsDecimal) {
  EXPECT_EQ(canonicalIP("010.001.000.009"), "10.1.0.9");
  EXPECT_EQ(canonicalIP("0000000255.0.0.0"), "255.0.0.0");
  EXPECT_EQ(canonicalIP("2001:DB8:0:0:0:0:0:1"), "2001:db8::1");
  EXPECT_EQ(canonicalIP("99999999999999999999.1.1.1"), std::nullopt);
}

// The wrapper itself lets "" through, as IPValidator refuses it; other input keeps the inner
// validator's verdict and message.
TEST(Validators, OptionalAcceptsEmptyAndDelegatesTheRest) {
  Validator v = optionalValidator(IPValidator);
  EXPECT_TRUE(v("").ok());
  EXPECT_TRUE(v("10.0.0.1").ok());
  EXPECT_EQ(v("nope").error().text(), "Invalid IP address");
  EXPECT_FALSE(IPValidator("").ok());
}

}  // namespace
}  // namespace sitekit::console

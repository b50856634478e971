#include "sitetest/dns.h"

#include <gtest/gtest.h>

#include "net/dns_test_wire.h"

namespace sitekit::sitetest {
namespace {

using net::dns::testing::Wire;

TEST(DNSTest, IsValidIPComparesText) {
  const std::vector<std::string> valid = {"198.51.100.10", "198.51.100.20"};
  EXPECT_TRUE(isValidIP("198.51.100.20", valid));
  EXPECT_FALSE(isValidIP("198.51.100.2", valid));
  EXPECT_FALSE(isValidIP("198.051.100.10", valid));
  EXPECT_FALSE(isValidIP("198.51.100.10", {}));
}

TEST(DNSTest, AnswerAddressesSkipOtherRecords) {
  // An A record of class CH and an AAAA record are no IPv4 addresses of the name.
  auto reply = Wire{}.header(7, 0x8180, 1, 4, 0, 0).name("h.example.net").u16(1).u16(1);
  reply.ptr(12).rr(1, 3, 60, 4).raw({10, 0, 0, 1});
  reply.ptr(12).rr(28, 1, 60, 16).raw({0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  reply.ptr(12).rr(1, 1, 60, 4).raw({198, 51, 100, 10});
  reply.ptr(12).rr(1, 1, 60, 4).raw({198, 51, 100, 20});
  auto got = readAnswerAddresses(reply.b, 7);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, (std::vector<std::string>{"198.51.100.10", "198.51.100.20"}));

  EXPECT_FALSE(readAnswerAddresses(reply.b, 8).ok());
  EXPECT_FALSE(readAnswerAddresses(std::span(reply.b).first(11), 7).ok());
}

}  // namespace
}  // namespace sitekit::sitetest

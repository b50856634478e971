// The system's forms of reading its interface list (this binary's:
// SITEKIT_FORMS_UNDER_TEST).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "net/interfaces.h"

namespace sitekit::net {
namespace {

TEST(InterfaceForms, LoopbackListedWithItsAddress) {
  auto ifs = listInterfaces();
  ASSERT_TRUE(ifs.ok()) << ifs.error().text();
  auto lo = std::find_if(ifs->begin(), ifs->end(), [](const auto& i) { return i.loopback; });
  ASSERT_NE(lo, ifs->end()) << interfacesText(*ifs);
  EXPECT_GT(lo->index, 0);
  EXPECT_TRUE(lo->up);
  EXPECT_TRUE(std::any_of(lo->addresses.begin(), lo->addresses.end(), [](const IfAddress& a) {
    return a.ip == "127.0.0.1" && a.prefixLen == 8;
  })) << lo->str();
}

// The kernel's form of a link-local address: interface index 4 in bytes 2
// and 3. The BSD-derived systems show it; Linux never does, and reads the
// address as it is.
TEST(InterfaceForms, EmbeddedInterfaceIndex) {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  ASSERT_EQ(::inet_pton(AF_INET6, "fe80:4::baa4:4fff:fe1a:21", &sa.sin6_addr), 1);
  const std::string forms = SITEKIT_FORMS_UNDER_TEST;
  EXPECT_EQ(interfaceIP(reinterpret_cast<const sockaddr*>(&sa)),
            forms == "linux" ? "fe80:4::baa4:4fff:fe1a:21" : "fe80::baa4:4fff:fe1a:21");
  ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8:4::21", &sa.sin6_addr), 1);
  EXPECT_EQ(interfaceIP(reinterpret_cast<const sockaddr*>(&sa)), "2001:db8:4::21");
}

// A link entry as the BSD-derived systems list it: a sockaddr_dl (length
// 20, AF_LINK 18, index 4, Ethernet, name "en0", six-byte address).
TEST(InterfaceForms, LinkEntry) {
  alignas(sockaddr) std::uint8_t dl[20] = {20,  18,  4,    0,    6,    3,    6,    0,   'e',
                                           'n', '0', 0xb8, 0xa4, 0x4f, 0x1a, 0x00, 0x21};
  const std::string forms = SITEKIT_FORMS_UNDER_TEST;
  EXPECT_EQ(hardwareAddress(reinterpret_cast<const sockaddr*>(dl)),
            forms == "linux" ? "" : "b8:a4:4f:1a:00:21");
}

}  // namespace
}  // namespace sitekit::net

// The system's forms of opening sockets (this binary's: SITEKIT_FORMS_UNDER_TEST).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "net/socket.h"

namespace sitekit::net {
namespace {

TEST(SocketForms, EverySocketIsCloseOnExec) {
  for (auto [domain, type] : {std::pair{AF_INET, SOCK_DGRAM}, {AF_INET6, SOCK_STREAM}}) {
    auto fd = openSocket(domain, type, 0);
    ASSERT_TRUE(fd.ok()) << fd.error().text();
    EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0) << SITEKIT_FORMS_UNDER_TEST;
  }
  auto bad = openSocket(-1, SOCK_DGRAM, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("socket: ", 0), 0u) << bad.error().text();
}

// The BSD socket addresses begin with their own length; Linux's have none.
struct BsdSockaddrIn {
  std::uint8_t sin_len = 0;
  std::uint8_t sin_family = 0;
  std::uint8_t rest[14] = {};
};
struct BsdSockaddrIn6 {
  std::uint8_t sin6_len = 0;
  std::uint8_t sin6_family = 0;
  std::uint8_t rest[26] = {};
};

template <typename T>
constexpr bool hasSinLen = requires(T t) {
  t.sin_len;
};

TEST(SocketForms, LengthByteSetWhereTheAddressHasOne) {
  BsdSockaddrIn in;
  BsdSockaddrIn6 in6;
  setSockaddrLength(in);
  setSockaddrLength(in6);
  EXPECT_EQ(in.sin_len, 16);
  EXPECT_EQ(in6.sin6_len, 28);
  // The system's own: its length byte where it has one (the first byte),
  // nothing touched where not.
  sockaddr_in host{};
  setSockaddrLength(host);
  const sockaddr_in zero{};
  if constexpr (hasSinLen<sockaddr_in>) {
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&host)[0], sizeof host);
  } else {
    EXPECT_EQ(std::memcmp(&host, &zero, sizeof host), 0);
  }
}

}  // namespace
}  // namespace sitekit::net

// The system's forms of opening sockets (this binary's: SITEKIT_FORMS_UNDER_TEST).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A discovery socket's buffer takes a burst of answers: the size asked for
// where the system allows it (root passes Linux's limit), and never less than
// the system's default. The form for other systems halves down to what is
// taken.
TEST(SocketForms, DiscoverySocketsHoldABurst) {
  auto fd = openSocket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_TRUE(fd.ok()) << fd.error().text();
  int before = 0;
  socklen_t len = sizeof before;
  ASSERT_EQ(::getsockopt(fd->get(), SOL_SOCKET, SO_RCVBUF, &before, &len), 0);
  widenReceiveBuffer(fd->get(), discoveryReceiveBuffer);
  int after = 0;
  ASSERT_EQ(::getsockopt(fd->get(), SOL_SOCKET, SO_RCVBUF, &after, &len), 0);
  EXPECT_GE(after, before);
  // Linux reports twice the size set (its bookkeeping), root passes the limit.
  if (::geteuid() == 0 && std::strcmp(SITEKIT_FORMS_UNDER_TEST, "linux") == 0) {
    EXPECT_GE(after, discoveryReceiveBuffer) << SITEKIT_FORMS_UNDER_TEST;
  }
}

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

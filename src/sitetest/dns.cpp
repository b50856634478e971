#include "sitetest/dns.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/log.h"
#include "net/address.h"
#include "net/deadline.h"
#include "net/dns_message.h"
#include "net/random.h"
#include "net/socket.h"

namespace sitekit::sitetest {
namespace {

using Steady = std::chrono::steady_clock;

// Sends query to server:53 and returns the one reply datagram.
Result<std::vector<std::uint8_t>> exchange(const std::string& server, const std::string& target,
                                           std::span<const std::uint8_t> query) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // Numeric only: the server under test is given by address, and nothing
  // may be resolved through another server.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(server.c_str(), "53", &hints, &res); rc != 0) {
    return makeError("DNS server address {}: {}", target, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(res, ::freeaddrinfo);
  auto sock = net::openSocket(res->ai_family, SOCK_DGRAM, 0);
  SITEKIT_TRY(sock);
  if (::connect(sock->get(), res->ai_addr, res->ai_addrlen) < 0) {
    return makeError("connect {}: {}", target, net::errnoText(errno));
  }

  auto writable = net::waitUntil(sock->get(), POLLOUT, Steady::now() + dnsStepTimeout);
  SITEKIT_TRY(writable);
  if (!*writable) return makeError("write to {}: i/o timeout", target);
  ssize_t sent;
  do {
    sent = ::send(sock->get(), query.data(), query.size(), MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return makeError("write to {}: {}", target, net::errnoText(errno));

  std::vector<std::uint8_t> reply(dnsMaxReplySize);
  auto n = net::recvUntil(sock->get(), reply, Steady::now() + dnsStepTimeout);
  if (!n) return makeError("{}: {}", target, n.error().text());
  if (!*n) return makeError("read from {}: i/o timeout", target);
  reply.resize(**n);
  return reply;
}

}  // namespace

bool isValidIP(const std::string& ip, const std::vector<std::string>& validIPs) {
  return std::find(validIPs.begin(), validIPs.end(), ip) != validIPs.end();
}

Result<std::vector<std::string>> readAnswerAddresses(std::span<const std::uint8_t> reply,
                                                     std::uint16_t id) {
  auto msg = net::dns::decodeMessage(reply);
  SITEKIT_TRY(msg);
  if (msg->header.id != id) {
    return makeError("DNS reply has ID {}, the query had {}", msg->header.id, id);
  }
  std::vector<std::string> addrs;
  for (const auto& rr : msg->answers) {
    const auto* a = rr.as<net::dns::AData>();
    if (rr.type == net::dns::TypeA && rr.cls == net::dns::ClassIN && a != nullptr) {
      addrs.push_back(a->str());
    }
  }
  return addrs;
}

Status testDNS(const std::string& dnsServer, const std::string& host,
               const std::vector<std::string>& validIPs) {
  const std::string target = net::joinHostPort(dnsServer, 53);
  const std::uint16_t id = net::secureRandom16();
  // Recursion desired, one question, no EDNS0 record; the codec adds the
  // final dot that makes the name fully qualified.
  auto query = net::dns::buildQuery(id, net::dns::FlagRD, host, net::dns::TypeA, net::dns::ClassIN);
  LOG_INFO("Querying DNS server '{}' for A records for host '{}'", target, host);

  Result<std::vector<std::string>> addrs = Error("");
  if (!query) {
    addrs = query.error();
  } else if (auto reply = exchange(dnsServer, target, *query); !reply) {
    addrs = reply.error();
  } else {
    addrs = readAnswerAddresses(*reply, id);
  }
  if (!addrs) {
    LOG_ERROR("{}", addrs.error().text());
    return makeError("error sending DNS query");
  }
  // A CNAME without A records names no address either.
  if (addrs->empty()) return makeError("DNS server returned no IPs for '{}'", host);
  for (const std::string& ip : *addrs) {
    LOG_INFO("Received A record '{}'", ip);
    if (!isValidIP(ip, validIPs)) return makeError("'{}' resolved to an invalid IP '{}'", host, ip);
  }
  return {};
}

}  // namespace sitekit::sitetest

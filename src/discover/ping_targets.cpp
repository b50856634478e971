#include "discover/ping_targets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/log.h"
#include "discover/search_interface.h"
#include "net/arp_frame.h"
#include "net/interfaces.h"
#include "net/socket.h"

namespace sitekit::discover {
namespace {

// Where a route is looked for. The second, link-local, one still gives an
// address to a host that has no default route but a 169.254/16 address.
struct Probe {
  const char* ip;
  std::uint16_t port;
};
constexpr Probe defaultRouteProbes[] = {{"8.8.8.8", 53}, {"169.254.1.1", 53}};

IPv4 fromSockaddr(const sockaddr* sa) {
  IPv4 ip{};
  std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  return ip;
}

// The local address of a UDP socket connected to probe. connect() on a UDP
// socket only picks the route and the source address; no packet leaves.
Result<IPv4> localAddressTowards(const Probe& probe) {
  std::string dest = fmt::format("{}:{}", probe.ip, probe.port);
  auto fd = net::openSocket(AF_INET, SOCK_DGRAM, 0);
  if (!fd) return makeError("UDP socket for {}: {}", dest, fd.error().text());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(probe.port);
  ::inet_pton(AF_INET, probe.ip, &to.sin_addr);
  if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return makeError("connecting UDP socket to {}: {}", dest, net::errnoText(errno));
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return makeError("local address of UDP socket to {}: {}", dest, net::errnoText(errno));
  }
  return fromSockaddr(reinterpret_cast<const sockaddr*>(&local));
}

}  // namespace

bool IPv4Net::contains(const IPv4& a) const {
  for (int i = 0; i < 4; ++i) {
    if ((a[i] & mask[i]) != (ip[i] & mask[i])) return false;
  }
  return true;
}

std::string ipv4Text(const IPv4& ip) {
  return net::ipv4String(ip);
}

void incrementIP(IPv4& ip) {
  for (int i = 3; i >= 0; --i) {
    if (++ip[i] != 0) return;
  }
}

IPList getAllIPs(const IPv4Net& network, int maxIPs) {
  IPList out;
  IPv4 cur = network.ip;
  long count = 0;
  while (network.contains(cur)) {
    ++count;
    if (maxIPs > 0 && count > maxIPs) {
      out.truncated = true;
      return out;
    }
    out.ips.push_back(cur);
    incrementIP(cur);
    // Past 255.255.255.255: every address has been listed once (a /0).
    if (cur == IPv4{}) break;
  }
  return out;
}

std::optional<IPv4Net> getNetwork(const IPv4& ip) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    LOG_WARN("Error retrieving network interfaces: {}", net::errnoText(errno));
    return std::nullopt;
  }
  std::optional<IPv4Net> found;
  for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr) continue;
    if (a->ifa_addr->sa_family != AF_INET) continue;
    IPv4Net net{fromSockaddr(a->ifa_addr), fromSockaddr(a->ifa_netmask)};
    if (!net.contains(ip)) continue;
    for (int i = 0; i < 4; ++i) net.ip[i] &= net.mask[i];
    found = net;
  }
  ::freeifaddrs(list);
  return found;
}

Result<IPv4> getDefaultIPV4() {
  std::optional<Error> last;
  for (const Probe& probe : defaultRouteProbes) {
    auto ip = localAddressTowards(probe);
    if (ip) return ip;
    LOG_WARN("Error creating fake UDP connection: {}", ip.error().text());
    last = ip.error();
  }
  return *last;
}

namespace {

// The network of the first IPv4 address of the interface that the run is
// limited to (--interface): the default route may lead to another network.
Result<IPv4Net> chosenInterfaceNetwork(const std::string& name, IPv4& own) {
  auto ifs = net::listInterfaces();
  SITEKIT_TRY(ifs);
  auto itf = checkSearchInterface(name, *ifs);
  SITEKIT_TRY(itf);
  net::IfAddress a = *firstIPv4(*itf);
  IPv4Net network{};
  ::inet_pton(AF_INET, a.ip.c_str(), network.ip.data());
  own = network.ip;
  for (int bit = 0; bit < std::clamp(a.prefixLen, 0, 32); ++bit) {
    network.mask[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  }
  for (int i = 0; i < 4; ++i) network.ip[i] &= network.mask[i];
  LOG_INFO("Sweeping {}/{} on interface {} (its first IPv4 address {}), as --interface asks "
           "instead of the default route's network",
           ipv4Text(network.ip), a.prefixLen, name, a.ip);
  return network;
}

}  // namespace

Result<IPList> getAllLocalNetIPs(int maxIPs, const SearchScope& scope) {
  if (const std::string& only = scope.interface; !only.empty()) {
    IPv4 own{};
    auto network = chosenInterfaceNetwork(only, own);
    if (!network) return makeError("failed to get network of interface {}: {}", only, network.error().text());
    IPList list = getAllIPs(*network, maxIPs);
    list.network = *network;
    list.own = own;
    return list;
  }
  auto ip = getDefaultIPV4();
  if (!ip) return makeError("failed to get default IP");
  std::string text = ipv4Text(*ip);
  LOG_INFO("Using default IP address: {}\n", text);
  auto network = getNetwork(*ip);
  if (!network) return makeError("failed to get network for default IP {}", text);
  IPList list = getAllIPs(*network, maxIPs);
  list.network = *network;
  list.own = *ip;
  return list;
}

EchoSchedule::EchoSchedule(int maxRequests, Clock::duration answerTime)
    : maxRequests_(maxRequests), answerTime_(answerTime) {}

void EchoSchedule::start(std::vector<IPv4> ips, Clock::time_point end) {
  std::lock_guard lock(mu_);
  targets_.clear();
  targets_.reserve(ips.size());
  for (const IPv4& ip : ips) targets_.push_back({ip, State::queued, 0, {}});
  end_ = end;
}

EchoSchedule::Target* EchoSchedule::find(const IPv4& ip) {
  auto it = std::lower_bound(targets_.begin(), targets_.end(), ip,
                             [](const Target& t, const IPv4& a) { return t.ip < a; });
  return it != targets_.end() && it->ip == ip ? &*it : nullptr;
}

bool EchoSchedule::leavesTimeToAnswer(Clock::time_point t) const {
  return t + answerTime_ <= end_;
}

void EchoSchedule::answered(const IPv4& ip) {
  std::lock_guard lock(mu_);
  if (Target* t = find(ip)) t->state = State::answered;
}

bool EchoSchedule::claim(const IPv4& ip, Clock::time_point sendAt) {
  std::lock_guard lock(mu_);
  Target* t = find(ip);
  if (t == nullptr) return true;
  if (t->requests > 0) {
    if (t->state == State::answered) return false;
    if (!leavesTimeToAnswer(sendAt)) {
      t->state = State::done;
      return false;
    }
  }
  if (t->state != State::answered) t->state = State::sending;
  return true;
}

void EchoSchedule::sent(const IPv4& ip, Clock::time_point at) {
  std::lock_guard lock(mu_);
  Target* t = find(ip);
  if (t == nullptr) return;
  ++t->requests;
  t->last = at;
  // The answer may already be in: a reply from the host itself comes back
  // before the sender is done.
  if (t->state != State::answered) {
    t->state = t->requests < maxRequests_ ? State::waiting : State::done;
  }
}

void EchoSchedule::refused(const IPv4& ip) {
  std::lock_guard lock(mu_);
  Target* t = find(ip);
  if (t != nullptr && t->state != State::answered) t->state = State::done;
}

std::vector<IPv4> EchoSchedule::due(Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::vector<IPv4> out;
  if (!leavesTimeToAnswer(now)) return out;
  for (Target& t : targets_) {
    if (t.state == State::waiting && t.last + answerTime_ <= now) {
      t.state = State::queued;
      out.push_back(t.ip);
    }
  }
  return out;
}

bool EchoSchedule::finished(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!leavesTimeToAnswer(now)) return true;
  return std::none_of(targets_.begin(), targets_.end(), [](const Target& t) {
    return t.state == State::queued || t.state == State::sending || t.state == State::waiting;
  });
}

int EchoSchedule::requests(const IPv4& ip) {
  std::lock_guard lock(mu_);
  const Target* t = find(ip);
  return t == nullptr ? 0 : t->requests;
}

}  // namespace sitekit::discover

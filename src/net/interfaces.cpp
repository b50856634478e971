#include "net/interfaces.h"

#include <sys/socket.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "net/address.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

// Leading one bits of a netmask; 0 when there is none.
int prefixLength(const sockaddr* mask) {
  const unsigned char* b = nullptr;
  std::size_t n = 0;
  if (mask == nullptr) return 0;
  if (mask->sa_family == AF_INET) {
    b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    b = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    n = 16;
  }
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 7; k >= 0; --k) {
      if ((b[i] >> k & 1) == 0) return bits;
      ++bits;
    }
  }
  return bits;
}

}  // namespace

std::string NetInterface::str() const {
  std::string flags;
  for (auto [on, word] : {std::pair{up, "up"}, {broadcast, "broadcast"}, {loopback, "loopback"},
                          {multicast, "multicast"}, {running, "running"}}) {
    if (!on) continue;
    if (!flags.empty()) flags += '|';
    flags += word;
  }
  return fmt::format("{{{} {} {} {}}}", index, name, hardwareAddr, flags);
}

Result<std::vector<NetInterface>> listInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return makeError("getifaddrs: {}", errnoText(errno));
  }
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
  // getifaddrs gives one entry per address; an interface appears in several.
  std::vector<NetInterface> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    std::string name = a->ifa_name;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& i) { return i.name == name; });
    if (it == out.end()) {
      NetInterface itf;
      itf.index = static_cast<int>(::if_nametoindex(a->ifa_name));
      if (itf.index == 0) continue;  // gone since the list was taken
      itf.name = std::move(name);
      unsigned f = a->ifa_flags;
      itf.up = f & IFF_UP;
      itf.loopback = f & IFF_LOOPBACK;
      itf.multicast = f & IFF_MULTICAST;
      itf.broadcast = f & IFF_BROADCAST;
      itf.running = f & IFF_RUNNING;
      out.push_back(std::move(itf));
      it = out.end() - 1;
    }
    if (a->ifa_addr != nullptr && it->hardwareAddr.empty()) {
      it->hardwareAddr = hardwareAddress(a->ifa_addr);
    }
    if (a->ifa_addr != nullptr) {
      if (std::string ip = interfaceIP(a->ifa_addr); !ip.empty()) {
        it->addresses.push_back(IfAddress{std::move(ip), prefixLength(a->ifa_netmask)});
      }
    }
  }
  return out;
}

std::string interfacesText(const std::vector<NetInterface>& ifs) {
  std::string out = "[";
  for (const auto& i : ifs) {
    if (out.size() > 1) out += ' ';
    out += i.str();
  }
  return out + "]";
}

}  // namespace sitekit::net

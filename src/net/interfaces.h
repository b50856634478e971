#pragma once
// The host's network interfaces as the system lists them.
#include <string>
#include <vector>

#include "base/result.h"

struct sockaddr;

namespace sitekit::net {

// An IPv4 or IPv6 address of an interface with its network's prefix length.
struct IfAddress {
  std::string ip;
  int prefixLen = 0;
};

struct NetInterface {
  int index = 0;             // positive; names the interface in socket options
  std::string name;
  std::string hardwareAddr;  // aa:bb:cc:dd:ee:ff, empty when there is none
  bool up = false;
  bool loopback = false;
  bool multicast = false;
  bool broadcast = false;
  bool running = false;
  std::vector<IfAddress> addresses;  // in the system's order

  // {index name hardwareAddr flags}, flags joined by '|' ("up|multicast").
  std::string str() const;
};

// The interface an answer arrived on, as the system named it then.
struct InterfaceRef {
  int index = 0;     // 0: not known
  std::string name;  // empty when not known
  bool operator==(const InterfaceRef&) const = default;
};

// Every interface once, in the order the system lists them.
Result<std::vector<NetInterface>> listInterfaces();

// [{...} {...}]
std::string interfacesText(const std::vector<NetInterface>& ifs);

// How one entry of the system's list reads (interfaces_linux.cpp,
// interfaces_other.cpp):
// the link-layer address of a link entry, aa:bb:cc:dd:ee:ff; empty for
// any other entry;
std::string hardwareAddress(const sockaddr* sa);
// the IP address of an address entry as text (no zone); empty for others.
std::string interfaceIP(const sockaddr* sa);

}  // namespace sitekit::net

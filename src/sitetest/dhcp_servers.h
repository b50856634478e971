#pragma once
// The DHCP-servers check: one more DHCPDISCOVER with a fresh xid, and every
// DHCPOFFER for it collected for a while, so that a second server on the
// network (a router someone plugged in) shows up.
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "sitetest/finding.h"

namespace sitekit::sitetest {

inline constexpr std::chrono::seconds dhcpOfferWindow{3};
inline constexpr std::size_t dhcpServersShown = 4;       // servers named in the reason
inline constexpr std::size_t dhcpServersTracked = 1024;  // distinct servers remembered

// One server that answered: its identity (option 54, else the sender's
// address) and the address it offered (yiaddr).
struct DHCPServerOffer {
  std::string server;
  std::string offered;
  bool fromOption54 = false;
};

// ok for one server, warn naming them (at most dhcpServersShown, then how
// many were left out) for several, fail for none. pastBound: yet another
// server answered once offers held dhcpServersTracked ("more than 1024").
Finding judgeOffers(const std::vector<DHCPServerOffer>& offers, bool pastBound = false);

// Sends a DHCPDISCOVER from fd to `to` and collects the offers for it until
// window has passed.
Finding surveyDHCPServersOn(int fd, const sockaddr_in& to, std::chrono::milliseconds window);

// surveyDHCPServersOn over the client socket kept by DHCPSocket::OpenEarly,
// to the limited broadcast address.
Finding surveyDHCPServers();

}  // namespace sitekit::sitetest

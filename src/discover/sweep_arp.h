#pragma once
// The sweep's questions by ARP (RFC 826) on an Ethernet link: no host that
// wants to be reached can ignore them, so a host that drops ICMP echo still
// answers. The endpoint is opened with root rights and bound to the swept
// interface once the sweep knows it; every reply is read after the drop.
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/sync.h"
#include "discover/arp_sightings.h"
#include "discover/ping_targets.h"
#include "net/arp_socket.h"
#include "net/interfaces.h"

namespace sitekit::discover {

// The name of the interface that holds own, when its link is Ethernet (a
// MAC address and broadcast, not loopback); nullopt for any other link.
std::optional<std::string> ethernetInterfaceOf(const IPv4& own);

class SweepArp {
 public:
  // Opens the endpoint (needs root); the error when the system has none.
  static Result<std::unique_ptr<SweepArp>> open();
  // Binds it to the Ethernet link of the swept network; false (logged)
  // when that link is not Ethernet or can't be bound: the sweep then asks
  // by ICMP alone.
  bool bind(const IPList& swept);
  // Sends one request for ip (failures logged at debug).
  void ask(const IPv4& ip) const;
  // Takes in every reply from the swept network until cancel is raised.
  void listen(const OneShot& cancel);
  // What was heard; read once the listener has ended.
  const ArpSightings& sightings() const { return sightings_; }
  // The interface its replies arrive on once bound (index 0 before).
  const net::InterfaceRef& link() const { return link_; }

 private:
  explicit SweepArp(net::ArpDevice dev) : dev_(std::move(dev)) {}

  net::ArpDevice dev_;
  std::optional<net::ArpSocket> socket_;  // once bound
  IPv4Net network_{};
  IPv4 own_{};
  ArpSightings sightings_;  // the listener's alone while it runs
  net::InterfaceRef link_;
};

}  // namespace sitekit::discover

#include "discover/sweep_arp.h"

#include <chrono>

#include <net/if.h>

#include "base/log.h"
#include "net/interfaces.h"
#include "net/neighbours.h"

namespace sitekit::discover {
namespace {

// How long one wait for replies lasts before the listener looks again.
constexpr std::chrono::milliseconds listenSlice{500};

}  // namespace

std::optional<std::string> ethernetInterfaceOf(const IPv4& own) {
  auto ifs = net::listInterfaces();
  if (!ifs) return std::nullopt;
  const std::string ip = ipv4Text(own);
  for (const auto& i : *ifs) {
    for (const auto& a : i.addresses) {
      if (a.ip != ip) continue;
      if (i.loopback || !i.broadcast || !net::parseMac(i.hardwareAddr)) return std::nullopt;
      return i.name;
    }
  }
  return std::nullopt;
}

Result<std::unique_ptr<SweepArp>> SweepArp::open() {
  auto dev = net::openArpDevice(net::ArpFilter::replies);
  if (!dev) return dev.error();
  return std::unique_ptr<SweepArp>(new SweepArp(std::move(*dev)));
}

bool SweepArp::bind(const IPList& swept) {
  sightings_ = {};
  auto name = ethernetInterfaceOf(swept.own);
  if (!name) {
    LOG_INFO("Not asking by ARP: {} is on no Ethernet link", ipv4Text(swept.own));
    return false;
  }
  if (socket_) {
    // Bound by an earlier sweep (a watch keeps its endpoint, and root is
    // gone): the same link only. Replies to that sweep are not this one's.
    if (*name != link_.name) {
      LOG_INFO("Not asking by ARP: the endpoint is bound to {}, not {}", link_.name, *name);
      return false;
    }
    for (int reads = 0; reads < 1000; ++reads) {  // a flood can't hold the sweep
      auto stale = socket_->receive(-1, std::chrono::milliseconds(0));
      if (!stale || stale->empty()) break;
    }
    network_ = swept.network;
    own_ = swept.own;
    return true;
  }
  if (Status st = net::bindArpDevice(dev_, *name); !st) {
    LOG_WARN("Not asking by ARP: {}", st.error().text());
    return false;
  }
  LOG_INFO("Asking by ARP too on {}", *name);
  network_ = swept.network;
  own_ = swept.own;
  link_ = {static_cast<int>(::if_nametoindex(name->c_str())), *name};
  socket_.emplace(std::move(dev_));
  return true;
}

void SweepArp::ask(const IPv4& ip) const {
  if (!socket_ || ip == own_) return;
  if (Status st = socket_->send(net::arpRequestFrame(socket_->mac(), own_, ip)); !st) {
    LOG_DEBUG("Error sending ARP request for {}: {}", ipv4Text(ip), st.error().text());
  }
}

void SweepArp::listen(const OneShot& cancel) {
  if (!socket_) return;
  while (!cancel.raised()) {
    auto got = socket_->receive(cancel.fd(), listenSlice);
    if (!got) {
      LOG_WARN("Error reading ARP frames: {}", got.error().text());
      if (cancel.waitFor(listenSlice)) return;
      continue;
    }
    for (const net::ArpPacket& p : *got) {
      // A reply from the swept network, by another host than this one.
      if (p.op != net::arpReply || p.senderMac == socket_->mac()) continue;
      if (p.senderIP == IPv4{} || !network_.contains(p.senderIP)) continue;
      std::string mac = net::macText(p.senderMac.data());
      LOG_DEBUG("ARP reply from {} at {}", ipv4Text(p.senderIP), mac);
      sightings_.heard(p.senderIP, mac);
    }
  }
}

}  // namespace sitekit::discover

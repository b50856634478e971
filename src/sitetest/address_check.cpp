#include "sitetest/address_check.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "net/default_route.h"
#include "net/interfaces.h"
#include "net/neighbours.h"
#include "net/oui_registry.h"
#include "sitetest/conflict_probe.h"

namespace sitekit::sitetest {
namespace {

using Clock = ConflictProbe::Clock;

// The endpoint openAddressCheckEarly opened, until checkAddress takes it.
// The test sequence runs on the main task alone.
std::optional<Result<net::ArpDevice>>& arpOpenedEarly() {
  static std::optional<Result<net::ArpDevice>> opened;
  return opened;
}

Finding fail(std::string reason) { return Finding{Verdict::fail, std::move(reason), {}}; }

std::optional<net::IPv4Bytes> firstIPv4Of(const std::string& ifName) {
  auto ifs = net::listInterfaces();
  if (!ifs) return std::nullopt;
  for (const auto& i : *ifs) {
    if (i.name != ifName) continue;
    for (const auto& a : i.addresses) {
      net::IPv4Bytes ip{};
      if (::inet_pton(AF_INET, a.ip.c_str(), ip.data()) == 1) return ip;
    }
  }
  return std::nullopt;
}

}  // namespace

void openAddressCheckEarly() { arpOpenedEarly() = net::openArpDevice(net::ArpFilter::repliesAndRequests); }

Finding checkAddress() {
  Result<net::ArpDevice> dev = arpOpenedEarly() ? std::move(*arpOpenedEarly())
                                             : net::openArpDevice(net::ArpFilter::repliesAndRequests);
  arpOpenedEarly().reset();
  if (!dev) {
    LOG_ERROR("{}", dev.error().text());
    return fail("no ARP socket");
  }
  auto route = net::defaultRoute();
  if (!route) {
    // No gateway, and no interface known to probe on.
    LOG_INFO("Testing address: {}", route.error().text());
    return Finding{Verdict::warn, "no gateway answers", {}};
  }
  auto own = firstIPv4Of(route->ifName);
  if (!own) return fail(fmt::format("{} has no IPv4 address", terminalSafe(route->ifName)));
  if (Status st = net::bindArpDevice(*dev, route->ifName); !st) {
    LOG_ERROR("{}", st.error().text());
    return fail(fmt::format("no ARP on {}", terminalSafe(route->ifName)));
  }
  net::ArpSocket socket(std::move(*dev));
  AddressProbeInputs in{&socket, *own, route->gateway, [](const std::string& mac) {
                          return net::ieeeRegistry().makerOf(mac);
                        }};
  return probeAddress(in);
}

Finding probeAddress(const AddressProbeInputs& in) {
  const net::ArpSocket& s = *in.socket;
  // The address is the laptop's already, set by hand: no host is booting
  // with it at the same moment, so PROBE_WAIT is not waited, and the probes
  // go PROBE_MIN apart (the low end of the RFC's range), which keeps the
  // whole check within PROBE_MIN * (PROBE_NUM - 1) + ANNOUNCE_WAIT.
  ConflictProbe probe(in.own, s.mac(), Clock::duration::zero(), rfc5227::PROBE_MIN);
  const std::string ownText = net::ipv4String(in.own);
  LOG_INFO("Probing for {} (RFC 5227)", ownText);
  bool gatewayAnswered = false;
  probe.start(Clock::now());
  while (!probe.finished()) {
    auto now = Clock::now();
    if (now >= probe.nextTimer()) {
      if (probe.timer(now)) {
        if (Status st = s.send(net::arpProbeFrame(s.mac(), in.own)); !st) {
          LOG_WARN("Error sending ARP probe: {}", st.error().text());
        }
        // The gateway is asked beside each probe until it answers.
        if (in.gateway && !gatewayAnswered) {
          if (Status st = s.send(net::arpRequestFrame(s.mac(), in.own, *in.gateway)); !st) {
            LOG_WARN("Error asking the gateway by ARP: {}", st.error().text());
          }
        }
      }
      continue;
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(probe.nextTimer() - now);
    auto got = s.receive(-1, wait);
    if (!got) {
      LOG_WARN("Error reading ARP frames: {}", got.error().text());
      std::this_thread::sleep_for(wait);
      continue;
    }
    for (const net::ArpPacket& p : *got) {
      if (in.gateway && p.op == net::arpReply && p.senderIP == *in.gateway) gatewayAnswered = true;
      probe.packet(p);
    }
  }
  if (probe.state() == ConflictProbe::State::IN_USE) {
    std::string mac = net::macText(probe.holder()->data());
    std::string maker = in.makerOf ? in.makerOf(mac) : std::string();
    LOG_INFO("{} is in use by {}", ownText, mac);
    return fail(maker.empty() ? fmt::format("{} is in use by {}", ownText, mac)
                              : fmt::format("{} is in use by {} ({})", ownText, mac,
                                            terminalSafe(maker)));
  }
  if (!gatewayAnswered) return Finding{Verdict::warn, "no gateway answers", {}};
  return Finding{};
}

}  // namespace sitekit::sitetest

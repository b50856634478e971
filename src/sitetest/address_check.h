#pragma once
// "Testing address...": on a static network, whether the laptop's own
// address (the sensor's planned one) is free, by RFC 5227 probes, and
// whether the default gateway answers ARP.
#include <functional>
#include <optional>
#include <string>

#include "net/arp_socket.h"
#include "sitetest/finding.h"

namespace sitekit::sitetest {

// Opens the ARP endpoint while the process still has root rights; the
// check takes it (or the reason it could not be opened).
void openAddressCheckEarly();

// The check as the test sequence runs it: the interface of the default
// route, its first IPv4 address, its gateway.
Finding checkAddress();

// What the probe needs: the socket bound to the tested interface, the
// address, the gateway (none when there is no default route), and the
// maker of a MAC.
struct AddressProbeInputs {
  const net::ArpSocket* socket = nullptr;
  net::IPv4Bytes own{};
  std::optional<net::IPv4Bytes> gateway;
  std::function<std::string(const std::string& mac)> makerOf;
};

// FAIL "(<own> is in use by <mac> (<maker>))" when another host claims
// the address; else WARN "(no gateway answers)" when the gateway is silent
// or absent; else OK.
Finding probeAddress(const AddressProbeInputs& in);

}  // namespace sitekit::sitetest

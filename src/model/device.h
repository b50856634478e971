#pragma once
// The device record: what a discovery run learnt of one device. Discovery
// yields it; the reports show it and the site check compares it.
#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace sitekit::model {

// A MAC address that answered ARP for a device's address, with the maker
// the IEEE registry gives for it (empty until the reports add makers).
struct MacClaim {
  std::string mac;
  std::string maker;
  auto operator<=>(const MacClaim&) const = default;
};

// An identified device; an empty text means the value was not learnt.
struct Device {
  std::string ip;
  std::vector<std::string> otherIPs;
  std::string vendor;
  std::string model;
  std::string serial;
  // What the device itself says of its software and hardware (ONVIF's
  // FirmwareVersion and HardwareId), for the documents.
  std::string firmware{};
  std::string hardwareId{};
  // For reports: what found the device and told its vendor, and its link
  // layer address with the maker the IEEE registry gives for it.
  // "dnssd", "upnp", "onvif", "sadp", "dahua", "ping", in that order
  std::vector<std::string> foundBy{};
  std::string identifiedBy{};        // the identification step that made the record
  std::string mac{};                 // aa:bb:cc:dd:ee:ff
  std::string macVendor{};
  // Two or more MACs answered ARP for ip during the search: an address
  // conflict. Which host answered identification is the switch's choice,
  // so mac stays empty rather than name one of them.
  std::vector<MacClaim> conflict{};
  // What a camera maker's search says of the device's own network settings
  // (dotted mask, gateway, DHCP) and whether it has been given its first
  // password; empty or nullopt when it did not say.
  std::string netmask{};
  std::string gateway{};
  std::optional<bool> dhcp{};
  std::optional<bool> activated{};
  // Whether the primary address lies in a network of the interfaces
  // searched (discover/network_marks.h); nullopt when not looked at.
  std::optional<bool> onNetwork{};
  // Addresses that a discovery answer only listed (ONVIF XAddrs, DNS-SD
  // address records) on the network it arrived on: shown among the other
  // addresses, but a claim, not the device's own. They join no records,
  // never become ip, match no expected line and hide no host.
  std::vector<std::string> listedIPs{};

  // The identity records merge under: the vendor and the serial number as
  // text_key.h compares them when the serial number is known, else ip. Two
  // makers' devices with one placeholder serial number stay apart.
  std::string getID() const;
  // Takes o in: the addresses become the union of both records', with the
  // better of the two primary addresses (addressBefore) as ip and the others
  // in addressBefore order, so neither record's addresses are lost and the
  // primary does not depend on which record came first. Every other empty
  // field (firmware, hardwareId and the network settings too) takes o's value; a field already set
  // never changes. foundBy takes
  // the union of both; an empty conflict takes o's.
  void merge(const Device& o);
  // Takes o in like merge, but ip stays: a record folded into a row never
  // changes the row's primary address.
  void fold(const Device& o);
  // What the documents show as the other addresses: otherIPs, then listed
  // addresses that are none of the record's own, in addressBefore order
  // when both kinds are present.
  std::vector<std::string> shownOtherIPs() const;
  // Adds the methods not yet in foundBy, keeping its order.
  void addFoundBy(const std::vector<std::string>& methods);
  // {ip:... otherIPs:[...] vendor:... model:... serial:...}, otherIPs as shown
  std::string describe() const;
  // Every field alike.
  bool operator==(const Device&) const = default;
};

// True when address a makes the better primary address than b: a routable
// IPv4 address, then a routable IPv6 one, then a link-local one (reached only
// with its zone), then a text that is no address, then the empty text;
// the lower address first within a kind.
bool addressBefore(const std::string& a, const std::string& b);

}  // namespace sitekit::model
